#pragma once
// A bilingual lexicon "dict-<source>-<target>.tsv" read into memory, and the
// parsers of its format.
//
// The file: lines separated by LF (the last one needs none); an empty line,
// or one whose first byte is "#", is skipped; one CR just before the LF is
// dropped; a line that is not valid UTF-8 is skipped. A line has exactly six
// TAB-separated fields, none of them trimmed:
//   headword (not empty) · part-of-speech tag · glosses separated by "|"
//   (empty pieces dropped; at least one) · romanization · flags separated by
//   "," (exact tags, unknown ones ignored) · alternate script.
// Every accepted line adds one entry to its headword's list, in file order.
// Headwords are kept exactly as written: they are written in the form
// normalizeWord gives, which is how the loader looks them up.
//
// A lexicon is built once, by one thread, and only read after that.

#include "language/LexiconEntry.h"
#include "model/PartOfSpeech.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessarine {

// Hash of strings that also finds a key from a string_view.
struct StringKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Lexicon {
    using Table = std::unordered_map<std::string, std::vector<LexiconEntry>, StringKeyHash, std::equal_to<>>;

    // Headwords are pre-sized for this many before a file is read.
    static constexpr std::size_t kExpectedHeadwords = 48'000;

    Table table;             // headword -> its entries, in file order
    std::string sourceCode;  // language of the headwords ("fr")
    std::string targetCode;  // language of the glosses ("en")

    // The first entry of the headword whose part of speech is `partOfSpeech`;
    // else (also with none, or unknown) the headword's first entry; nothing
    // when the headword is absent. The pointer lives as long as the lexicon.
    const LexiconEntry* entry(std::string_view headword, std::optional<PartOfSpeech> partOfSpeech = std::nullopt) const;
};

// Tag of the part-of-speech field to its value: "n", "v", "adj", "adv",
// "pron", "prep", "conj", "intj", "det" (exact, case-sensitive); anything
// else, the empty field included, is unknown.
PartOfSpeech partOfSpeech(std::string_view tag);
// The flags field; see LexiconFlags for the tags.
LexiconFlags parseFlags(std::string_view field);
// One line (its CR already removed) to its headword and entry; nothing when
// the line is rejected.
std::optional<std::pair<std::string, LexiconEntry>> parseLexiconLine(std::string_view line);
// Adds every accepted line of `bytes` to `table`. Rejected lines are skipped
// silently. The loader passes '\n' and '#'.
void parseLexicon(std::string_view bytes, char lineSeparator, char commentByte, Lexicon::Table& table);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or scalars beyond U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace tessarine
