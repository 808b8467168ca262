#pragma once
// The refinement of ASREngine for engines that deliver timed words. The live
// coordinator builds timed cues from its word deltas when the current engine
// is one (std::dynamic_pointer_cast<TimedASREngine>), a rolling line from the
// texts otherwise.
//
// Threading: append() runs on the capture thread once per converted buffer
// and only copies the samples into the session's ring buffer and voice
// detector; the clock and speech queries may be called from any thread and
// never block for long.

#include "audio/CapturedAudio.h"
#include "model/TimedWord.h"
#include "speech/ASREngine.h"

#include <functional>
#include <optional>

namespace tessarine {

class TimedASREngine : public ASREngine {
public:
    using WordsCallback = std::function<void(const TimedWordDelta& delta)>;

    // The listener for timed words, called on the main queue before the text
    // listener of the same step. An empty function clears it.
    virtual void setOnWords(WordsCallback callback) = 0;

    // One captured buffer (gap silence included). The engines take the
    // buffer's first channel; its start index and gap flag are not used.
    // Ignored without a session. Capture thread.
    virtual void append(const CapturedAudio& audio) = 0;

    // Samples received in the current session / 16,000; 0 without a session.
    virtual double audioTime() const = 0;

    // True when the session's voice detector has marked a sample as speech
    // and (samples received − that sample's index) / 16,000 < `withinSeconds`.
    // False without a session or before any speech.
    virtual bool hasRecentSpeech(double withinSeconds) const = 0;

    // Index of the last sample marked as speech / 16,000; none without a
    // session, before any speech, or when that index is not below the number
    // of samples received.
    virtual std::optional<double> lastSpeechTime() const = 0;
};

}  // namespace tessarine
