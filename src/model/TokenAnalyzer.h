#pragma once
// The word normaliser: one canonical form of a spoken or displayed word so
// that words from different engines, overlapping hypotheses and the subtitle
// view compare equal, plus the punctuation that ends sentences and clauses.
//
// Pure functions over UTF-8 text; thread-safe. normalize() runs for every
// word of every hypothesis, so it avoids ICU round trips for plain ASCII
// words. The punctuation sets are built once on first use.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tessarine {

class TokenAnalyzer {
public:
    TokenAnalyzer() = delete;

    // Hashes std::string and std::string_view alike, so that the sets can be
    // asked about a string_view without building a string.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // A set of single characters, each one extended grapheme cluster in UTF-8.
    using CharacterSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

    // Lower case; U+2019 → '; diacritics folded (en_US); only letters, marks,
    // numbers and apostrophes kept; apostrophes trimmed at both ends. May be
    // empty ("…", an emoji).
    static std::string normalize(std::string_view text);

    // The text without its run of trailing marks from either set below. Only
    // whole characters count: a mark followed by a combining character, or by
    // a space, ends the run.
    static std::string stripTrailingPunctuation(std::string_view text);

    // . ! ? … 。 ！ ？
    static const CharacterSet& sentenceEndingPunctuation();
    // , ; : — – 、 ， ； ：
    static const CharacterSet& clausePunctuation();

    // normalize() computed step by step through the Unicode library, without
    // the fast paths; normalize() must always give the same result.
    static std::string normalizeReference(std::string_view text);
};

}  // namespace tessarine
