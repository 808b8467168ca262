#include "platform/DateFormat.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace tessarine {

namespace {

std::string formatDateTime(Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                           std::string_view locale, std::string_view timeZone) {
    const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, loc));
    if (!format) return date.iso8601();
    if (!timeZone.empty()) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(
            icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    }
    icu::UnicodeString text;
    format->format(date.unixSeconds() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string formatShortDateTime(Date date, std::string_view locale, std::string_view timeZone) {
    return formatDateTime(date, icu::DateFormat::kShort, icu::DateFormat::kShort, locale, timeZone);
}

std::string formatAbbreviatedDateShortTime(Date date, std::string_view locale, std::string_view timeZone) {
    return formatDateTime(date, icu::DateFormat::kMedium, icu::DateFormat::kShort, locale, timeZone);
}

}  // namespace tessarine
