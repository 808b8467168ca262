/*
 * Writes dates as text through ICU: in fixed styles, by a caller's pattern, or as a distance from
 * another moment. The four style functions differ only in the styles they pass to one shared
 * helper, while the pattern and relative forms build their own formatter. An empty time zone
 * leaves ICU's default in place, and when a formatter cannot be made the result falls back to the
 * ISO 8601 form.
 */
#include "platform/DateFormat.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tessarine {

namespace {

// A time style of kNone selects a date-only formatter; other values give date and time. An empty
// locale means ICU's default one.
std::string formatDateTime(Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                           std::string_view locale, std::string_view timeZone) {
    const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    std::unique_ptr<icu::DateFormat> format(timeStyle == icu::DateFormat::kNone
                                                ? icu::DateFormat::createDateInstance(dateStyle, loc)
                                                : icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, loc));
    if (!format) return date.iso8601();
    if (!timeZone.empty()) {
        // The formatter takes ownership of the zone, so it must not be deleted here. ICU answers
        // an unknown zone name with a zone that behaves as GMT, not with null.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(
            icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    }
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, hence the factor of 1000.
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

std::string formatAbbreviatedDate(Date date, std::string_view locale, std::string_view timeZone) {
    return formatDateTime(date, icu::DateFormat::kMedium, icu::DateFormat::kNone, locale, timeZone);
}

std::string formatLongDate(Date date, std::string_view locale, std::string_view timeZone) {
    return formatDateTime(date, icu::DateFormat::kLong, icu::DateFormat::kNone, locale, timeZone);
}

// The pattern uses ICU's date letters, and names of months or days come out in the default locale,
// since no locale is passed. A pattern ICU refuses gives the ISO form.
std::string formatDatePattern(Date date, std::string_view pattern, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return date.iso8601();
    if (!timeZone.empty()) {
        format.adoptTimeZone(icu::TimeZone::createTimeZone(
            icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    }
    icu::UnicodeString text;
    format.format(date.unixSeconds() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string formatRelative(Date date, Date now, std::string_view locale) {
    const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    // Positive when the date lies ahead of `now`, negative when it is past; the size picks the
    // unit and the sign picks the direction.
    const double difference = date - now;
    const double magnitude = std::fabs(difference);
    struct Unit {
        double seconds;
        UDateRelativeUnit unit;
    };
    // Must stay sorted from largest to smallest, because the search takes the first unit that
    // fits. Months count as 30 days and years as 365, whatever the calendar says.
    static constexpr Unit kUnits[] = {{86400.0 * 365, UDAT_RELATIVE_YEARS}, {86400.0 * 30, UDAT_RELATIVE_MONTHS},
                                      {86400.0 * 7, UDAT_RELATIVE_WEEKS},   {86400.0, UDAT_RELATIVE_DAYS},
                                      {3600.0, UDAT_RELATIVE_HOURS},        {60.0, UDAT_RELATIVE_MINUTES},
                                      {1.0, UDAT_RELATIVE_SECONDS}};
    // The moments between scheduling a date and showing it must not turn
    // "in 3 days" into "in 2 days", nor "in 1 week" into "in 6 days".
    constexpr double kReach = 0.99;
    // Used when no unit fits, that is below 0.99 seconds.
    Unit chosen = kUnits[6];
    for (const auto& unit : kUnits) {
        // Three days less 10 seconds is 259190 s: short of 0.99 week (598752 s) but above 0.99 day
        // (85536 s), so days are chosen and 2.9999 rounds to 3.
        if (magnitude >= unit.seconds * kReach) {
            chosen = unit;
            break;
        }
    }
    // Rounds to the nearest whole unit: 90 minutes are 1.5 hours and become 2 hours.
    const double count = std::round(magnitude / chosen.seconds);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(loc, status);
    if (U_FAILURE(status)) return date.iso8601();
    icu::UnicodeString text;
    // The count is never negative; the direction alone tells past from future. A difference of
    // exactly zero counts as future.
    formatter.format(count, difference < 0 ? UDAT_DIRECTION_LAST : UDAT_DIRECTION_NEXT, chosen.unit, text, status);
    if (U_FAILURE(status)) return date.iso8601();
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace tessarine
