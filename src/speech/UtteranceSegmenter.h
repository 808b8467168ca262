#pragma once
// Cuts a session's sample stream into utterances for engines that transcribe
// a whole stretch of sound at a time, and spreads a transcription's words
// over the speech it covers.
//
// The segmenter follows the voice detector's last speech position and the
// session's running sample count: it opens an utterance when speech begins
// (reaching back by a pre-roll), asks for a provisional transcription of the
// open utterance at a fixed interval, and closes it after a pause or when it
// has grown too long. It does no I/O and reads no clock.
//
// Threading: a plain value owned by one inference loop; not thread-safe.
// splitWords() and estimateWordTimings() are pure and thread-safe.

#include "model/TimedWord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class WordJoiner;

class UtteranceSegmenter {
public:
    struct Configuration {
        int sampleRate = 16000;
        double partialInterval = 1.0;  // seconds between provisional windows
        double endSilence = 0.6;       // seconds without speech that close an utterance
        double maxUtterance = 6.0;     // longest utterance, pre-roll included
        double preRoll = 0.5;          // sound kept before the detected speech
    };

    // Samples [start, end) are transcribed; the words are timed over
    // [speechStart, speechEnd]. start <= speechStart <= speechEnd <= end.
    struct Window {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t speechStart = 0;
        std::int64_t speechEnd = 0;
        bool operator==(const Window&) const = default;
    };

    struct Decision {
        enum class Kind { nothing, partial, final };
        Kind kind = Kind::nothing;
        Window window;  // meaningful for partial and final

        static Decision nothing() { return {}; }
        static Decision partial(Window w) { return {Kind::partial, w}; }
        static Decision final(Window w) { return {Kind::final, w}; }
        bool operator==(const Decision&) const = default;
    };

    explicit UtteranceSegmenter(Configuration config);

    // One step, given the session's total of samples received and the
    // detector's last speech position (-1 before any speech).
    Decision update(std::int64_t current, std::int64_t lastSpeech);
    // Closes the open utterance at once (on pause); final or nothing.
    Decision finalizeNow(std::int64_t current, std::int64_t lastSpeech);

    // The words of a transcription. For "ja", "zh", "yue" and "th" the text is
    // cut with the dictionary word breaker and the characters between word
    // tokens stay glued to the word before them; other languages (or none,
    // given as an empty code) split at white space. With a joiner, the
    // pieces of a Japanese text are joined into its listed words.
    static std::vector<std::string> splitWords(std::string_view text, std::string_view languageCode,
                                               const WordJoiner* japaneseWords = nullptr);
    // The words of `text` spread over [start, end] seconds in proportion to
    // their length in characters, at least 0.08 s per word on average;
    // confidence 1.0.
    static std::vector<TimedWord> estimateWordTimings(std::string_view text, std::string_view languageCode,
                                                      double start, double end,
                                                      const WordJoiner* japaneseWords = nullptr);

    const Configuration& config() const { return config_; }
    std::optional<std::int64_t> utteranceStart() const { return utteranceStart_; }
    std::int64_t committedUntil() const { return committedUntil_; }
    std::int64_t speechOnset() const { return speechOnset_; }
    std::int64_t lastPartialEnd() const { return lastPartialEnd_; }

private:
    std::int64_t samples(double seconds) const;
    Window window(std::int64_t start, std::int64_t end, std::int64_t lastSpeech) const;
    Decision close(Window w);

    Configuration config_;
    std::optional<std::int64_t> utteranceStart_;
    std::int64_t committedUntil_ = 0;
    std::int64_t speechOnset_ = 0;
    std::int64_t lastPartialEnd_ = 0;
};

}  // namespace tessarine
