#pragma once
// A word lookup over a table the test fills: the entry of a word's lookup
// key (normalizeWord), whatever the languages; none for other words. Counts
// the lookups it answers. Answers at once.
//
// Main thread only.

#include "subtitles/WordLookup.h"

#include <map>
#include <string>
#include <vector>

namespace tessarine::testing {

class TableWordLookup final : public WordLookup {
public:
    // Adds `word` with these glosses (none: an entry without a gloss).
    void add(const std::string& word, std::vector<std::string> glosses);

    Async<std::optional<LexiconEntry>> lookupWord(std::string word, Language source, Language target) override;

    // The words asked for, as given, in order.
    const std::vector<std::string>& lookups() const { return lookups_; }

private:
    std::map<std::string, LexiconEntry> entries_;
    std::vector<std::string> lookups_;
};

}  // namespace tessarine::testing
