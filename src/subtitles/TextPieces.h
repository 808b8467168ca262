#pragma once

// Small text helpers the subtitle files share: ASCII checks and trimming of
// ASCII white space.

#include <string>
#include <string_view>

namespace tessarine::subtitletext {

inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

inline bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The text without leading and trailing ASCII white space.
inline std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace tessarine::subtitletext
