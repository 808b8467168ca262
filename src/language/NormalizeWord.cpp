/*
 * Brings a word to the spelling used as a lookup key. ASCII words take a short path of trimming
 * and lower-casing; others are composed, have their quotes and dashes unified, are lower-cased and
 * then trimmed. Both paths share the same set of edge characters.
 */
#include "language/NormalizeWord.h"

#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

// The characters trimmed from both ends, sorted for a binary search.
constexpr std::array<char32_t, 29> kEdgeSet = [] {
    std::array<char32_t, 29> set{
        U' ',      U'\t',     U'\n', U'.',      U',',      U'!',      U'?',      U';',      U':',      U'"',
        U'\u00AB', U'\u00BB', U'(',  U')',      U'[',      U']',      U'{',      U'}',      U'\u2026', U'\u2014',
        U'\u2013', U'-',      U'\'', U'\u201C', U'\u201D', U'\u2018', U'\u2019', U'\u00BF', U'\u00A1',
    };
    // isEdge uses a binary search, which needs this order; the literals above may therefore be
    // listed in any order.
    std::sort(set.begin(), set.end());
    return set;
}();

bool isEdge(char32_t c) { return std::binary_search(kEdgeSet.begin(), kEdgeSet.end(), c); }

char32_t replacement(char32_t c) {
    switch (c) {
        case U'\u00B4':
        case U'\u02BC':
        case U'\u2018':
        case U'\u2019': return U'\'';
        case U'\u2010':
        case U'\u2011':
        case U'\u2012':
        case U'\u2013':
        case U'\u2014':
        case U'\u2212': return U'-';
        default: return c;
    }
}

}  // namespace

// "L’Été!" takes the long path: the quote becomes "'", lower-casing gives "l'été!", and trimming
// leaves "l'été". A word made only of edge characters gives an empty string.
std::string normalizeWord(std::string_view word) {
    // Plain ASCII is its own canonical composition and needs no table.
    if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text::trimmedIf(word, [](char c) { return isEdge(static_cast<unsigned char>(c)); }));
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }
    // Composition comes first, so that a letter followed by a combining accent and its
    // single-character form give the same key.
    std::u32string scalars = unicode::decode(unicode::composeCanonical(word));
    for (char32_t& c : scalars) c = replacement(c);
    std::u32string lowered = unicode::decode(unicode::toLower(unicode::encode(scalars)));
    return unicode::encode(text::trimmedIf(std::u32string_view(lowered), isEdge));
}

}  // namespace tessarine
