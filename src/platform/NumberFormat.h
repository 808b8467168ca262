#pragma once
// Numbers written in the conventions of a locale, backed by ICU (the C
// library's locales may not be installed). Pure and thread-safe.

#include <string>
#include <string_view>

namespace tessarine {

// `value` with exactly `fractionDigits` fraction digits (rounded half to even)
// in the conventions of `locale`, such as "fr_FR": 4.85 with 2 digits gives
// "4,85". A negative digit count counts as 0.
std::string formatDecimal(double value, int fractionDigits, std::string_view locale);

}  // namespace tessarine
