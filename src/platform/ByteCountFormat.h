#pragma once
// A size on disk written the way file managers write it, in the conventions
// of a locale, backed by ICU's measure formatting: decimal units (1 KB is
// 1000 bytes), the unit's short name in that locale ("1,6 Go" in French,
// "1.6 GB" in English). Pure and thread-safe.
//
// A size inside a sentence of the program's own is written in that
// sentence's language, not in the process's: a French sentence gets
// kFrenchSentence ("Libère 1,6 Go."), an English one kEnglishSentence.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessarine {

// The locales of the program's own sentences.
inline constexpr std::string_view kFrenchSentence = "fr_FR";
inline constexpr std::string_view kEnglishSentence = "en_US";

// `bytes` in the largest decimal unit it reaches (bytes, kilo-, mega-,
// giga-, terabytes): whole kilobytes, up to one fraction digit for
// megabytes, up to two from gigabytes up (trailing zeros dropped).
// `locale` is an ICU locale name ("fr_FR"); empty means the process's
// locale. Kilobytes are "KB" ("Ko" in French), as file managers write
// them. A negative count is written as 0 bytes.
std::string formatByteCount(std::int64_t bytes, std::string_view locale = "");

}  // namespace tessarine
