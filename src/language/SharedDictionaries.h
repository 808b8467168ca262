#pragma once
// Single-word lookups in the companion player's dictionary packs (see
// platform/DictionaryPacks.h): the word is prepared (lower case, spaces and
// punctuation trimmed), looked up in the pair's pack or, for a pair without
// English and without a pack, through English (source-en, then en-target with
// the first translation found); the pack's translation list is cleaned of
// inflection notes and reordered by the definition before it is handed on.
//
// A row is bounded before it is refined, so that one huge row (a pack is
// another program's file) cannot hold up the cues: at most kMaxTranslations
// translations are read, each cut at kMaxTranslationBytes, and the
// definition is cut at kMaxDefinitionBytes; a console line says so. The
// refinement folds each text once.
//
// Threads: lookup() may be called from any thread, concurrently; it blocks
// while the packs are read. The static helpers depend only on their
// arguments.

#include "model/Language.h"
#include "platform/DictionaryPacks.h"
#include "platform/Log.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

struct DictionaryLookupResult {
    std::string word;  // as queried (prepared; for a result through English, the English word)
    std::optional<std::string> ipa;
    std::optional<std::string> partOfSpeech;  // the pack's label, unchanged
    std::optional<std::string> definition;
    std::vector<std::string> translations;  // refined; empty when the pack has none
    std::optional<std::string> example;
    bool isPrimaryConfirmed = false;  // the first translation is one of the definition's short phrases

    bool operator==(const DictionaryLookupResult&) const = default;
};

class SharedDictionaries {
public:
    static constexpr std::size_t kMaxTranslations = 64;
    static constexpr std::size_t kMaxTranslationBytes = 256;
    static constexpr std::size_t kMaxDefinitionBytes = 4096;

    // `log`, when given, gets a line for every row that had to be cut.
    explicit SharedDictionaries(DictionaryPacks& packs, Log* log = nullptr);

    // Nothing when the prepared word is empty (no pack is touched), or when
    // neither the pair's pack nor, for a pair without English, the way
    // through English has it. A row of the pair's own pack is returned even
    // with no translations.
    std::optional<DictionaryLookupResult> lookup(std::string_view word, Language source, Language target);

    // One query of a prepared word in a pack, its row turned into a result.
    std::optional<DictionaryLookupResult> query(std::string_view preparedWord, std::string_view pairKey);

    // Lower case, then whitespace and line breaks, then punctuation trimmed
    // from both ends.
    static std::string prepareWord(std::string_view word);
    // The comparison behind every "equals" of the refinement: both folded
    // without case and diacritics (French rules), trimmed of spaces and tabs.
    static bool equalsFolded(std::string_view a, std::string_view b);
    // The short phrases of a definition: its text before the first "(", split
    // at "," ";" ".", trimmed, those of fewer than four words.
    static std::vector<std::string> definitionPhrases(const std::optional<std::string>& definition);
    // At least two characters, no space, only upper-case letters, "." and
    // "-", at least one letter ("NATO", "U.S.").
    static bool isAbbreviation(std::string_view text);
    // Position of the translation to put first: among those equal to the
    // first phrase that equals any, the first one that is not an
    // abbreviation (else the first of them); nothing when no phrase matches.
    static std::optional<std::size_t> definitionMatchIndex(const std::vector<std::string>& translations,
                                                           const std::vector<std::string>& phrases);
    // Translations trimmed, empty ones and inflection notes ("pluriel de …",
    // "plural of …", …) dropped, unconfirmed abbreviations moved last, the
    // one the definition names moved first.
    static std::vector<std::string> refineTranslations(std::vector<std::string> translations,
                                                       const std::optional<std::string>& definition);

private:
    DictionaryPacks& packs_;
    Log* log_;
};

}  // namespace tessarine
