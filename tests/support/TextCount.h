#pragma once
// How often a part occurs in a text (a program's output, a log): the tests
// that wait for one more line of a kind count them.

#include <cstddef>
#include <string>

namespace tessarine::testsupport {

// Occurrences of `part` in `text` from `from` on, none overlapping.
inline std::size_t occurrences(const std::string& text, const std::string& part, std::size_t from = 0) {
    if (part.empty()) return 0;
    std::size_t count = 0;
    for (auto at = text.find(part, from); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace tessarine::testsupport
