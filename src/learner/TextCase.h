#pragma once
// Lower-casing of words as the learner stores compare them: full Unicode
// lower case, with a fast path for plain ASCII. Pure and thread-safe.

#include "platform/Unicode.h"

#include <string>
#include <string_view>

namespace tessarine {

inline std::string lowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return unicode::toLower(text);
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + ('a' - 'A'));
    }
    return out;
}

}  // namespace tessarine
