/*
 * Writes a number with a fixed count of decimals in the manner of the given locale, and falls back
 * to plain digits when ICU fails.
 */
#include "platform/NumberFormat.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <charconv>
#include <string>

namespace tessarine {

std::string formatDecimal(double value, int fractionDigits, std::string_view locale) {
    using namespace icu::number;
    // ICU rejects a negative number of decimals, so it becomes zero.
    if (fractionDigits < 0) fractionDigits = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Ties go to the even digit: 2.5 with no decimals gives 2, and 3.5 gives 4.
    icu::UnicodeString text = NumberFormatter::withLocale(icu::Locale(std::string(locale).c_str()))
                                  .precision(Precision::fixedFraction(fractionDigits))
                                  .roundingMode(UNUM_ROUND_HALFEVEN)
                                  .formatDouble(value, status)
                                  .toString(status);
    if (U_FAILURE(status)) {
        // Only without ICU data; the plain form is better than nothing.
        char buffer[64];
        // A number too long for the buffer, such as 1e70, makes the conversion fail, and the
        // result is then empty.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, fractionDigits);
        return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace tessarine
