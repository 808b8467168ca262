#pragma once
// The dictionary lookup the timed cues make for each word: the entry of a
// word from the learner's target language into the native one, or none.
// DictionaryWordLookup answers from the translation engine's dictionary
// loader; tests give a table of their own.
//
// Threads: called on the main thread; answers there.

#include "language/LexiconEntry.h"
#include "model/Language.h"
#include "platform/Async.h"

#include <optional>
#include <string>

namespace tessarine {

class DictionaryLoader;

class WordLookup {
public:
    virtual ~WordLookup() = default;
    // Never fails: a word the dictionary does not know answers none.
    virtual Async<std::optional<LexiconEntry>> lookupWord(std::string word, Language source, Language target) = 0;
    // Gets ready for the lookups of a pair (the dictionary's first read
    // takes a while); returns at once. Nothing by default.
    virtual void prepare(Language /*source*/, Language /*target*/) {}
};

class DictionaryWordLookup final : public WordLookup {
public:
    explicit DictionaryWordLookup(DictionaryLoader& loader) : loader_(loader) {}
    Async<std::optional<LexiconEntry>> lookupWord(std::string word, Language source, Language target) override;
    void prepare(Language source, Language target) override;

private:
    DictionaryLoader& loader_;
};

}  // namespace tessarine
