#pragma once
// The one front through which the live subtitles, the subtitle history, the
// end of a capture and the definition card get translations. It asks the
// system translation service under a time limit (5 s for a live line, 10 s
// otherwise) and, when the service fails, runs out of time or answers
// nothing, falls back on the dictionary, word by word, or on a small
// built-in phrase table. No operation fails: each gives a text in every
// case; failures show only as console lines.
//
// Word lookups go through an injected function (the dictionary loader's
// lookup in the program) that gives a word's glosses, none when the
// dictionary does not know it.
//
// Main thread only: every operation runs on the main queue and resumes its
// caller there. The service's wait is the only thing it leaves the main
// thread for (the service's worker runs the batch). A caller that gives up
// destroys its operation; a system request it was waiting for is withdrawn.

#include "platform/ThreadChecker.h"
#include "language/AppleTranslationService.h"
#include "language/RecentCache.h"
#include "language/Translator.h"
#include "model/Language.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The glosses of a word from the source to the target language, most
// common sense first; empty when there are none. Resumes on the main queue.
using WordGlossLookup =
    std::function<Async<std::vector<std::string>>(std::string word, Language source, Language target)>;

// Thrown when a time limit passes before the operation it guards has ended.
class TimeoutError : public std::exception {
public:
    const char* what() const noexcept override { return "Translation timed out"; }
};

class TranslationEngine final : public Translator {
public:
    static constexpr Duration kLiveTimeLimit = seconds(5);
    static constexpr Duration kTimeLimit = seconds(10);
    static constexpr std::size_t kCacheCapacity = 10000;

    TranslationEngine(AppleTranslationService& service, WordGlossLookup lookup, MainQueue& mainQueue, Log& log);

    // A line: the system's translation, else word by word. Never cached.
    Async<std::string> translateLive(std::string text, Language source, Language target) override;
    // A finished segment: the system's translation, else the phrase table's
    // (or the text itself). Cached by the text as passed; a fallback that
    // is only the text itself is not cached, so the system is asked again.
    Async<std::string> translate(std::string text, Language source, Language target) override;
    // A paused segment or a history window: the system's translation and
    // its words, else word by word.
    Async<AlignedTranslation> translateAligned(std::string text, Language source, Language target) override;
    // Each space-separated piece by the first gloss of its dictionary entry,
    // or unchanged; no time limit.
    Async<std::string> translateWordByWord(std::string text, Language source, Language target);
    Async<AlignedTranslation> translateWordByWordAligned(std::string text, Language source, Language target);
    void clearCache() override;

    // The built-in phrase table's translation of the whole text into
    // `target` (exact match), none when it has none.
    static std::optional<std::string> phraseTableTranslation(const std::string& text, Language target);
    // The phrase table's translation, else the text itself.
    static std::string mockTranslation(const std::string& text, Language target);

    std::size_t cachedCount() const { return translationCache_.size(); }

private:
    // The operation's value, or its error; TimeoutError when `limit` passes
    // first, the operation then destroyed where it waits.
    template <typename T>
    Async<T> withTimeout(Duration limit, Async<T> operation);

    AppleTranslationService& service_;
    WordGlossLookup lookup_;
    MainQueue& mainQueue_;
    Log& log_;
    RecentCache<std::string> translationCache_{kCacheCapacity};
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
