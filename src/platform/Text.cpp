#include "platform/Text.h"

#include "platform/Unicode.h"

namespace tessarine::text {

std::u32string_view trimmedUnicodeWhitespace(std::u32string_view text) {
    return trimmedIf(text, [](char32_t c) { return unicode::isWhitespace(c); });
}

std::string trimmedUnicodeWhitespace(std::string_view text) {
    // In ASCII the Unicode white space is exactly the ASCII white space.
    if (isAscii(text)) return std::string(trimmed(text));
    const std::u32string scalars = unicode::decode(text);
    return unicode::encode(trimmedUnicodeWhitespace(std::u32string_view(scalars)));
}

}  // namespace tessarine::text
