/*
 * Forwards each call to the dictionary loader; lookupWord() is no coroutine itself but hands back
 * the loader's own Async, with the word moved on.
 */
#include "subtitles/WordLookup.h"

#include "language/DictionaryLoader.h"

namespace tessarine {

Async<std::optional<LexiconEntry>> DictionaryWordLookup::lookupWord(std::string word, Language source,
                                                                    Language target) {
    return loader_.lookup(std::move(word), source, target, std::nullopt);
}

void DictionaryWordLookup::prepare(Language source, Language target) { loader_.prepare(source, target); }

}  // namespace tessarine
