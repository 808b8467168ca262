#pragma once
// Cuts the committed words of a timed speech engine into subtitle cues.
//
// The builder keeps the committed words not yet in a cue and, after each
// append, closes cues while a rule says so: the text ends a sentence, a good
// break is found once the text reaches its target length, the text or the
// word count overflows, the speaker falls silent, no new words come for a
// while, or the words span too much time. A cue cut by force does not end on
// a function word if that can be helped. Text shorter than the shortest cue
// waits for more words, except after the idle delay in silence (a lone
// "Thank you." is shown rather than held back). Each cue gets display times (a
// little before its first word to a little after its last, long enough to be
// read, at most 5 s, never overlapping the previous cue) and a two-line split
// from LineBalancer.
//
// Breaks are always scored with the English lexicon, whatever the language
// heard; the overlay splits lines again with the lexicon of the shown
// segment's language.
//
// Not thread-safe: one instance lives with the live-session coordinator and
// is used on the main thread only.

#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "platform/ThreadChecker.h"
#include "model/TimedWord.h"
#include "subtitles/BreakLexicon.h"
#include "subtitles/LineBalancer.h"
#include "subtitles/SubtitleCue.h"

namespace tessarine {

class CueBuilder {
public:
    // Cut and timing thresholds. Times are seconds of audio time; lengths are
    // characters as LineBalancer::lineLength counts them.
    struct Metrics {
        // Length at which a cue looks for a break; centre of the length
        // penalty of break scores.
        int targetCharacters = 40;
        // Pending text of at least this length overflows.
        int hardMaxCharacters = 88;
        // Shortest cue that a sentence end, a silence or an idle pause may
        // close; shortest first part of a break.
        int minimumCharacters = 22;
        // Pending words of at least this count overflow.
        int maximumWords = 16;
        // Gap between words that makes a fair break.
        double weakPause = 0.28;
        // Gap between words that makes a strong break.
        double strongPause = 0.45;
        // Shortest display time.
        double minimumDuration = 1.0;
        // Longest display time; longest time span of pending words.
        double maximumDuration = 5.0;
        // Comfortable reading speed; no rule reads it.
        double idealCharactersPerSecond = 17;
        // Reading speed that sets the least display time.
        double maximumCharactersPerSecond = 25;
        // A cue starts this long before its first word.
        double preRoll = 0.15;
        // A cue lasts at least this long after its last word.
        double postRoll = 0.3;
        // Least gap after the previous cue's end.
        double interCueGap = 0.12;
        // Audio time after the last word's end that counts as idle.
        double idleFlush = 1.2;
        // Silence after the last detected speech that closes a cue.
        double silenceFlush = 0.45;
        // The last detected speech counts only when it is no earlier than the
        // last word's end minus this.
        double silenceLookback = 0.1;
    };

    CueBuilder();

    const Metrics& metrics() const { return metrics_; }
    const BreakLexicon& lexicon() const { return *lexicon_; }
    const LineBalancer::Metrics& lineMetrics() const { return lineMetrics_; }

    // Adds committed words (possibly none) after the pending ones, then closes
    // cues until no rule applies. `lastSpeechTime` is the engine's last
    // detected speech (none when it has detected none), `audioTimeNow` the
    // engine's audio time. Appending no words asks for cuts after time has
    // passed without new words. Always ends: every cut removes a word.
    std::vector<SubtitleCue> append(std::span<const TimedWord> words, std::optional<double> lastSpeechTime,
                                    double audioTimeNow);

    // The next cue the rules close from the pending words, removing its words
    // from `pending`; none when no rule applies.
    std::optional<SubtitleCue> nextBreak(std::optional<double> lastSpeechTime, double audioTimeNow);

    // Score of ending a cue after the first k pending words (1 to
    // pending().size() - 1); none when such a cue may not end there (on a
    // function word, or shorter than minimumCharacters).
    std::optional<int> breakScore(int k) const;

    // A cue of these words (not empty) with display times after the last
    // cue's end and its line split; moves lastCueEnd to the new cue's end.
    // Throws std::invalid_argument for no words.
    SubtitleCue makeCue(std::vector<TimedWord> words, CueFlushReason reason);

    // Committed words not yet in a cue, in spoken order.
    const std::vector<TimedWord>& pending() const { return pending_; }
    void setPending(std::vector<TimedWord> words);
    // The pending words, leaving none.
    std::vector<TimedWord> takePending();

    // End of the last cue made; minus infinity before the first.
    double lastCueEnd() const { return lastCueEnd_; }
    void setLastCueEnd(double end) { lastCueEnd_ = end; }

private:
    // What the rules read of a pending word, worked out once when it arrives.
    struct WordFacts {
        int characters = 0;
        bool endsSentence = false;
        bool endsClause = false;
        bool endsColonOrSemicolon = false;
        bool noTrailing = false;
        bool opensClause = false;
    };

    WordFacts factsOf(const TimedWord& word) const;
    // lengths[k] = line length of the first k pending words.
    void prefixLengths(std::vector<int>& lengths) const;
    std::optional<int> scoreAt(int k, int firstLength) const;
    int trimmedCount(const std::vector<int>& lengths) const;
    SubtitleCue cut(int count, CueFlushReason reason);
    SubtitleCue makeCue(std::vector<TimedWord> words, std::span<const int> characterCounts, CueFlushReason reason);

    Metrics metrics_;
    const BreakLexicon* lexicon_;
    LineBalancer::Metrics lineMetrics_;
    std::vector<TimedWord> pending_;
    std::vector<WordFacts> facts_;  // facts_[i] describes pending_[i]
    double lastCueEnd_ = -std::numeric_limits<double>::infinity();
    // The pending words are only those a trimmed cut held back (no new word
    // came since).
    bool heldBack_ = false;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
