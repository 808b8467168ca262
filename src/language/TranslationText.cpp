#include "language/TranslationText.h"

#include "platform/Unicode.h"

namespace tessarine {

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isAsciiWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    if (isAscii(text)) {
        std::size_t first = 0, last = text.size();
        while (first < last && isAsciiWhitespace(text[first])) ++first;
        while (last > first && isAsciiWhitespace(text[last - 1])) --last;
        return std::string(text.substr(first, last - first));
    }
    const std::u32string scalars = unicode::decode(text);
    std::size_t first = 0, last = scalars.size();
    while (first < last && unicode::isWhitespace(scalars[first])) ++first;
    while (last > first && unicode::isWhitespace(scalars[last - 1])) --last;
    return unicode::encode(std::u32string_view(scalars).substr(first, last - first));
}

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
