#pragma once
// The English lemma table "lemma-en.tsv": inflected forms to their
// dictionary forms, read into memory.
//
// The file is decoded as UTF-8 as a whole (not valid: the table is empty),
// split at LF (empty lines dropped, CR not treated); a line starting with "#"
// is skipped; each line is split at its first two TABs into form (not
// empty), part-of-speech tag (as in lexicons) and lemma (not empty, keeps
// any further TAB). Each accepted line adds (part of speech, lemma) to its
// form's rows, in file order.
//
// Built once, by one thread, and only read after that.

#include "language/Lexicon.h"
#include "model/PartOfSpeech.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessarine {

struct LemmaTable {
    using Row = std::pair<PartOfSpeech, std::string>;
    using Rows = std::unordered_map<std::string, std::vector<Row>, StringKeyHash, std::equal_to<>>;

    // Forms are pre-sized for this many before a file is read.
    static constexpr std::size_t kExpectedForms = 96'000;

    Rows rows;

    // The lemma of the form's first row with that part of speech; else (also
    // with none, or unknown) of its first row; nothing when the form is
    // absent. The pointer lives as long as the table.
    const std::string* lemma(std::string_view form, std::optional<PartOfSpeech> partOfSpeech = std::nullopt) const;
    // Every lemma listed for the form, in file order, duplicates kept.
    std::vector<std::string> lemmas(std::string_view form) const;
    bool isEmpty() const { return rows.empty(); }
};

LemmaTable parseLemmaTable(std::string_view bytes);

}  // namespace tessarine
