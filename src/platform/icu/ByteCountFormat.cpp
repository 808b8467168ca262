/*
 * Turns a byte count into a short localized text in decimal units, from bytes to terabytes. A
 * table pairs each unit with its size and decimals. The code first picks the unit by the number as
 * it will read after rounding, then hands the unrounded quotient to ICU, and last adjusts the
 * kilobyte symbol. The rounding used for the choice and ICU's own must agree, or a text such as
 * "1000 MB" could appear.
 */
#include "platform/ByteCountFormat.h"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

namespace tessarine {

std::string formatByteCount(std::int64_t bytes, std::string_view locale) {
    using namespace icu::number;
    // A negative count is shown as zero bytes.
    if (bytes < 0) bytes = 0;

    struct Step {
        double size;
        icu::MeasureUnit unit;
        int fractionDigits;
    };
    const Step steps[] = {
        {1, icu::MeasureUnit::getByte(), 0},        {1e3, icu::MeasureUnit::getKilobyte(), 0},
        {1e6, icu::MeasureUnit::getMegabyte(), 1},  {1e9, icu::MeasureUnit::getGigabyte(), 2},
        {1e12, icu::MeasureUnit::getTerabyte(), 2},
    };
    // Rounds as the text will: 999 999 999 bytes in megabytes give 999.999999, times 10 rounds to
    // 10000, over 10 is 1000, so the loop moves on to gigabytes.
    const auto shown = [bytes](const Step& step) {
        const double shift = std::pow(10.0, step.fractionDigits);
        return std::round(static_cast<double>(bytes) / step.size * shift) / shift;
    };
    // The unit the count reaches, moved up while the number as it will be
    // shown reaches 1000 (999 999 999 bytes read as 1 GB, not 1000 MB).
    std::size_t chosen = 0;
    // The bound is tested first, so the last row is never passed: 1e15 bytes stay in terabytes.
    while (chosen + 1 < std::size(steps) &&
           (static_cast<double>(bytes) >= steps[chosen + 1].size || shown(steps[chosen]) >= 1000))
        ++chosen;
    const Step& step = steps[chosen];
    const double value = static_cast<double>(bytes) / step.size;
    const icu::MeasureUnit unit = step.unit;
    const int fractionDigits = step.fractionDigits;

    const icu::Locale icuLocale = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    // With no minimum of decimals, trailing zeros go: 2 000 000 bytes give 2, and 1 500 000 give
    // 1.5. ICU calls do nothing once the status holds an error, so one test after the chain is
    // enough.
    const icu::UnicodeString text = NumberFormatter::withLocale(icuLocale)
                                        .unit(unit)
                                        .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                                        .precision(Precision::minMaxFraction(0, fractionDigits))
                                        .roundingMode(UNUM_ROUND_HALFUP)
                                        .formatDouble(value, status)
                                        .toString(status);
    if (U_FAILURE(status)) return std::to_string(bytes) + " B";  // only without ICU data
    std::string out;
    text.toUTF8String(out);
    // ICU writes the SI "kB" and "ko"; file managers write "KB" and "Ko",
    // like their "MB", "Mo", "GB" and "Go".
    if (chosen == 1) {
        // Just the end of the text is compared, so a locale that writes the unit otherwise, or
        // puts it first, keeps ICU's text.
        for (const std::string_view kilo : {std::string_view("kB"), std::string_view("ko")}) {
            if (out.size() >= kilo.size() && std::string_view(out).substr(out.size() - kilo.size()) == kilo) {
                out[out.size() - kilo.size()] = 'K';
                break;
            }
        }
    }
    return out;
}

}  // namespace tessarine
