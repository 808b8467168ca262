/*
 * Cuts a text at spaces and copies out the non-empty pieces: "a  b" gives "a" and "b", and spaces
 * alone give an empty list.
 */
#include "language/TranslationText.h"

namespace tessarine {

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find(' ', start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

}  // namespace tessarine
