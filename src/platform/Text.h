#pragma once
// Small text helpers every layer shares: trimming and ASCII checks. Pure and
// thread-safe. The ASCII forms work on bytes and take the set of characters
// to trim (ASCII white space unless told); the Unicode form trims the
// Unicode White_Space property, line breaks included.

#include <string>
#include <string_view>

namespace tessarine::text {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

// The text without the bytes of `characters` at either end.
constexpr std::string_view trimmed(std::string_view text, std::string_view characters = kAsciiWhitespace) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// The text without the bytes of `characters` at its end.
constexpr std::string_view trimmedEnd(std::string_view text, std::string_view characters = kAsciiWhitespace) {
    const auto last = text.find_last_not_of(characters);
    if (last == std::string_view::npos) return {};
    return text.substr(0, last + 1);
}

// The text without the characters for which `trims` is true at either end
// (bytes for a std::string_view, code points for a std::u32string_view).
template <typename Character, typename Predicate>
constexpr std::basic_string_view<Character> trimmedIf(std::basic_string_view<Character> text, Predicate trims) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && trims(text[begin])) ++begin;
    while (end > begin && trims(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The text without Unicode white space at either end. A UTF-8 text that is
// not all ASCII comes back as valid UTF-8: each bad sequence becomes U+FFFD,
// as unicode::decode reads it.
std::u32string_view trimmedUnicodeWhitespace(std::u32string_view text);
std::string trimmedUnicodeWhitespace(std::string_view text);

// A, …, Z, a, …, z, 0, …, 9 (the C locale's isalnum, whatever the locale).
constexpr bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when every byte is below 0x80.
constexpr bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace tessarine::text
