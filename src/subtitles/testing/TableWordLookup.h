#pragma once
// A word lookup over a table the test fills: the entry of a word's lookup
// key (normalizeWord), whatever the languages; none for other words. Answers
// reach the waiting coroutine through the main queue, as the dictionary
// loader's do; the test can hold the next answers and give them later.
//
// Main thread only.

#include "platform/MainQueue.h"
#include "subtitles/WordLookup.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessarine::testing {

class TableWordLookup final : public WordLookup {
public:
    explicit TableWordLookup(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

    // Adds `word` with these glosses (none: an entry without a gloss).
    void add(const std::string& word, std::vector<std::string> glosses);
    // The next `count` lookups wait for release().
    void holdNext(std::size_t count) { holdCount_ += count; }
    // Gives every held answer; the number given.
    std::size_t release();

    Async<std::optional<LexiconEntry>> lookupWord(std::string word, Language source, Language target) override;
    void prepare(Language source, Language target) override { prepared_.emplace_back(source, target); }
    // The pairs prepare() was asked for, in order.
    const std::vector<std::pair<Language, Language>>& prepared() const { return prepared_; }

    // The words asked for, as given, in order.
    const std::vector<std::string>& lookups() const { return lookups_; }
    std::size_t heldCount() const { return held_.size(); }

private:
    MainQueue& mainQueue_;
    std::map<std::string, LexiconEntry> entries_;
    std::vector<std::string> lookups_;
    std::size_t holdCount_ = 0;
    std::vector<std::function<void()>> held_;
    std::vector<std::pair<Language, Language>> prepared_;
};

}  // namespace tessarine::testing
