#pragma once
// The lines of a text, as the converter's readers take its inputs.

#include <string_view>
#include <vector>

namespace tessarine::dictionaries {

// The lines of `text` without their line feeds; a line feed at the end ends
// the last line (no empty line after it), an empty text has none.
inline std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace tessarine::dictionaries
