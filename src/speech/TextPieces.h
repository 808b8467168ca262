#pragma once
// White-space helpers shared by the word splitting of the speech engines.
// Pure; thread-safe. White space is the Unicode White_Space property, line
// breaks included.

#include "platform/Unicode.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessarine::textpieces {

// The pieces between runs of white space, empty pieces dropped.
inline std::vector<std::string> splitAtWhitespace(std::u32string_view text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && unicode::isWhitespace(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !unicode::isWhitespace(text[i])) ++i;
        if (i > begin) pieces.push_back(unicode::encode(text.substr(begin, i - begin)));
    }
    return pieces;
}

inline std::vector<std::string> splitAtWhitespace(std::string_view text) {
    return splitAtWhitespace(std::u32string_view(unicode::decode(text)));
}

}  // namespace tessarine::textpieces
