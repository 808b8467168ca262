#pragma once
// Turns a stream of overlapping window hypotheses into committed timed words
// and a provisional tail.
//
// Each hypothesis holds the words of the latest recognised window with times
// on the session's audio time line; it repeats most of the previous one and
// may still change its last words. The merger finds where the hypothesis goes
// past what was committed, commits the words that are old enough and stable
// (or old enough to be forced), keeps the newest words as the provisional
// tail, discards words the recogniser was unsure of, and commits the tail on
// flush(). Words are identified by their normalised form and start time.
//
// Threading: not thread-safe; one merger per recognition session, and its
// owner serialises every call (the engine keeps it behind a mutex of its own).

#include "model/TimedWord.h"

#include <cstddef>
#include <vector>

namespace tessarine {

class StreamingWordMerger {
public:
    struct Configuration {
        double commitHorizon = 0.32;              // s; later-ending words are never committed by a hypothesis
        double forcedCommitHorizon = 0.8;         // s; age at which an unstable word is committed anyway
        int joinSearchDepth = 16;                 // newest committed words searched by the join
        int minimumJoinLength = 2;                // shortest run of words that may join
        double joinTolerance = 1.0;               // s; start difference allowed for a joined run
        double punctuationAmendmentWindow = 1.5;  // s; committed words that may still take new punctuation
        float minimumConfidence = 0.35f;          // words below it are never committed
    };

    // Two words are the same word when their normalised forms are equal and
    // their starts lie at most this far apart.
    static constexpr double kSameWordTolerance = 0.24;
    // The join's time fallback takes words that start at most this long
    // before the end of the last committed word.
    static constexpr double kFallbackMargin = 0.04;

    StreamingWordMerger();  // the transducer engine's configuration
    explicit StreamingWordMerger(Configuration config);

    // Merges one hypothesis (words in time order) recognised up to `audioTime`.
    TimedWordDelta ingest(const std::vector<TimedWord>& hypothesis, double audioTime);
    // Commits the provisional words that are confident enough and returns them.
    std::vector<TimedWord> flush();

    // The first word of `hypothesis` that is not already committed.
    std::size_t joinIndex(const std::vector<TimedWord>& hypothesis) const;
    // Lets committed words that ended at `cutoff` or later take the trailing
    // punctuation the hypothesis now gives them.
    void amendPunctuation(const std::vector<TimedWord>& hypothesis, double cutoff);

    static bool isSameWord(const TimedWord& a, const TimedWord& b);

    const Configuration& config() const { return config_; }
    const std::vector<TimedWord>& committed() const { return committed_; }
    const std::vector<TimedWord>& volatileTail() const { return volatileTail_; }
    const std::vector<TimedWord>& previousHypothesis() const { return previousHypothesis_; }
    double lastCommittedEnd() const { return lastCommittedEnd_; }

private:
    bool isStable(const TimedWord& word) const;

    Configuration config_;
    std::vector<TimedWord> committed_;
    std::vector<TimedWord> volatileTail_;
    std::vector<TimedWord> previousHypothesis_;
    double lastCommittedEnd_;
};

}  // namespace tessarine
