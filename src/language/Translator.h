#pragma once
// What the live subtitles and the definition card ask of translation: a
// line, a paused segment or a history window translated from the learner's
// target language to their native one. The translation engine implements it;
// tests give a scripted one.
//
// Threads: called on the main thread; each result is delivered by resuming
// the awaiting coroutine on the main queue. None of the operations fails:
// when the system translation is missing, slow or broken, the answer is the
// dictionary's word-by-word text (or the text itself), never an exception.

#include "model/Language.h"
#include "platform/Async.h"

#include <string>
#include <vector>

namespace tessarine {

struct AlignedTranslation {
    std::string translation;                // the whole translated text
    std::vector<std::string> alignedWords;  // the translated words
};

class Translator {
public:
    virtual ~Translator() = default;

    // A growing line or a cue, under a short time limit.
    virtual Async<std::string> translateLive(std::string text, Language source, Language target) = 0;
    // A finished segment (cached), under a longer time limit.
    virtual Async<std::string> translate(std::string text, Language source, Language target) = 0;
    // A paused segment or a history window, with its words.
    virtual Async<AlignedTranslation> translateAligned(std::string text, Language source, Language target) = 0;
    // Forgets cached results (after a change of the learner's languages).
    virtual void clearCache() = 0;
};

}  // namespace tessarine
