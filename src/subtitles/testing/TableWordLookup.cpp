#include "subtitles/testing/TableWordLookup.h"

#include "language/NormalizeWord.h"

namespace tessarine::testing {

void TableWordLookup::add(const std::string& word, std::vector<std::string> glosses) {
    LexiconEntry entry;
    entry.glosses = std::move(glosses);
    entries_[normalizeWord(word)] = std::move(entry);
}

std::size_t TableWordLookup::release() {
    auto held = std::exchange(held_, {});
    for (auto& give : held) give();
    return held.size();
}

Async<std::optional<LexiconEntry>> TableWordLookup::lookupWord(std::string word, Language, Language) {
    lookups_.push_back(word);
    std::optional<LexiconEntry> answer;
    if (const auto found = entries_.find(normalizeWord(word)); found != entries_.end()) answer = found->second;
    Signal<std::optional<LexiconEntry>> signal;
    auto give = [this, signal, answer] { mainQueue_.post([signal, answer]() mutable { signal.set(answer); }); };
    if (holdCount_ > 0) {
        --holdCount_;
        held_.push_back(give);
    } else {
        give();
    }
    co_return co_await signal.wait();
}

}  // namespace tessarine::testing
