/*
 * Files glosses under the normalized word and finds them through the same normalization, so
 * spellings that normalize alike share one entry.
 */
#include "subtitles/testing/TableWordLookup.h"

#include "language/NormalizeWord.h"

namespace tessarine::testing {

void TableWordLookup::add(const std::string& word, std::vector<std::string> glosses) {
    LexiconEntry entry;
    entry.glosses = std::move(glosses);
    // Adding a word whose key exists replaces its earlier glosses.
    entries_[normalizeWord(word)] = std::move(entry);
}

Async<std::optional<LexiconEntry>> TableWordLookup::lookupWord(std::string word, Language, Language) {
    lookups_.push_back(word);
    const auto found = entries_.find(normalizeWord(word));
    if (found == entries_.end()) co_return std::nullopt;
    co_return found->second;
}

}  // namespace tessarine::testing
