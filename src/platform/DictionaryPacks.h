#pragma once
// Read-only access to the companion player's dictionary packs: one SQLite
// database per language pair, "<pair key>.sqlite" (pair key "de-en": source
// code, hyphen, target code) in the companion's "Dictionaries" folder, with a
// table `words` (text columns word, ipa, pos, def, tr, ex). This system only
// reads them; the companion may replace a file at any time.
//
// Threads: query() may be called from any thread, concurrently; it blocks the
// calling thread while SQLite runs.
//
// Implementations: SqliteDictionaryPacks (platform/sqlite/).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// One row of `words`; a NULL or empty column is absent. A pack is another
// program's file: a column longer than kMaxColumnBytes is cut there (the
// translations after their last "|" within the bound), with a console line,
// so that one huge row cannot hold up a lookup.
struct DictionaryPackRow {
    static constexpr std::size_t kMaxColumnBytes = 64 * 1024;

    std::optional<std::string> ipa;
    std::optional<std::string> partOfSpeech;  // column pos, free text
    std::optional<std::string> definition;    // column def
    std::optional<std::string> translations;  // column tr, joined with "|"
    std::optional<std::string> example;       // column ex

    bool operator==(const DictionaryPackRow&) const = default;
};

class DictionaryPacks {
public:
    virtual ~DictionaryPacks() = default;

    // The first row whose `word` equals `word` in the pack of `pairKey`;
    // nothing when the pack is missing or cannot be opened (remembered until
    // the next launch), or when the statement fails or finds no row.
    virtual std::optional<DictionaryPackRow> query(std::string_view word, std::string_view pairKey) = 0;
    // True when the pack of `pairKey` exists and opens (it is opened now if
    // it was not yet), whether or not it has a given word.
    virtual bool hasPack(std::string_view pairKey) = 0;
};

}  // namespace tessarine
