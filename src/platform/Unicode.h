#pragma once
// Unicode text operations on UTF-8 strings, backed by ICU. Pure and
// thread-safe. Invalid UTF-8 is treated as U+FFFD.

#include <string>
#include <string_view>
#include <vector>

namespace tessarine::unicode {

// Full default (root-locale) lower-casing.
std::string toLower(std::string_view text);
// Upper-cases the first extended grapheme cluster, leaves the rest as is.
std::string capitalizeFirst(std::string_view text);
// Removes diacritics (é → e, ü → u, ç → c, ø stays a letter): canonical
// decomposition, drop non-spacing marks of Latin, Greek and Cyrillic letters,
// recompose. Marks that make a letter in other scripts (Devanagari vowel
// signs, Japanese voicing marks) are kept, as the system's diacritic-insensitive
// folding does. `locale` is accepted for the rules of a locale ("en_US").
std::string foldDiacritics(std::string_view text, std::string_view locale = "en_US");

// Canonical composition (NFC): "e" followed by U+0301 becomes "é".
std::string composeCanonical(std::string_view text);

// UTF-8 decoding and encoding.
std::u32string decode(std::string_view text);
// The text as valid UTF-8: itself when it is, else with each bad sequence
// replaced by U+FFFD (as decode() reads it).
std::string toValidUtf8(std::string_view text);
std::string encode(std::u32string_view text);
std::string encode(char32_t c);

// General categories.
bool isLetter(char32_t c);        // L*
bool isMark(char32_t c);          // M*
bool isNumber(char32_t c);        // N*
bool isAlphanumeric(char32_t c);  // L*, M*, N*
bool isWhitespace(char32_t c);
bool isPunctuation(char32_t c);  // P*

// The text split into extended grapheme clusters, in order.
std::vector<std::string> graphemes(std::string_view text);
// The last extended grapheme cluster (empty for empty text).
std::string_view lastGrapheme(std::string_view text);

// Word segments for languages written without spaces (ja, zh, yue, th):
// ICU's dictionary-based word break iterator, word-like segments only.
std::vector<std::string> words(std::string_view text, std::string_view locale);

// Name of a language (ISO 639 code) in the given display locale ("" means the
// process's default locale); empty when ICU has no name for it.
std::string languageDisplayName(std::string_view code, std::string_view displayLocale = "");
// The process's locale, as ICU reads it from LC_ALL / LC_MESSAGES / LANG.
std::string defaultLocale();

}  // namespace tessarine::unicode
