#pragma once
// A recognised word placed on a recognition session's audio time line, and
// the delta a timed speech engine hands to its listener after each step.
// Plain values, copied freely across threads (made on an engine's inference
// task, delivered on the main thread).
//
// A session's audio time line starts at 0 with the first sample the engine
// receives and advances by 1/16,000 s per sample, inserted gap silence
// included.

#include <string>
#include <vector>

namespace tessarine {

struct TimedWord {
    // The word as recognised, with the punctuation the recogniser attached to
    // it ("bonjour," or "?" alone), without surrounding white space.
    std::string text;
    // Start and end on the session's audio time line, in seconds.
    double start = 0;
    double end = 0;
    // The recogniser's confidence, 0 to 1.
    float confidence = 0;
    // TokenAnalyzer::normalize(text) when the word was made; may be empty for
    // a word made only of punctuation. Not recomputed when a later step amends
    // the text's trailing punctuation.
    std::string normalized;

    // A word whose normalised form is computed from `text`.
    static TimedWord make(std::string text, double start, double end, float confidence);

    // All five fields equal; times and confidence compared exactly.
    bool operator==(const TimedWord&) const = default;
};

struct TimedWordDelta {
    // Words that became final in this step, in time order; never revised or
    // withdrawn by a later delta.
    std::vector<TimedWord> newlyCommitted;
    // The current provisional words after the last committed one; each
    // delta's tail replaces the previous one as a whole.
    std::vector<TimedWord> volatileTail;
    // Audio time this step covers, in seconds: the end of the window or
    // utterance just recognised, or the session's whole audio time for a flush.
    double audioTime = 0;
};

}  // namespace tessarine
