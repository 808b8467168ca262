#pragma once
// A timed speech engine whose results a test scripts. It keeps a session's
// audio clock from the buffers appended to it and runs a real voice detector
// over them (or takes a speech position from the test), and delivers word
// deltas through the main queue exactly as the real engines do: word delta
// first, then the joined text with its final flag; results of a replaced
// session dropped, those of a stopped one delivered. For the layers above
// speech (engine manager, live coordinator, cue pipeline).
//
// Threading: every member is thread-safe; append() may run on a capture
// thread. Results reach the listeners on the main queue (a
// testing::ManualMainQueue runs them on runPending()/advance()).

#include "speech/ASREngineError.h"
#include "speech/EnergyVAD.h"
#include "speech/ResultDelivery.h"
#include "speech/TimedASREngine.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tessarine::testing {

class ScriptedTimedASREngine : public TimedASREngine {
public:
    explicit ScriptedTimedASREngine(MainQueue& mainQueue);

    // ASREngine
    void setOnTranscription(TranscriptionCallback callback) override;
    void loadModel(std::stop_token stop = {}) override;
    void checkCanLoad() override;
    void startRecognition(Language language) override;
    void stopRecognition() override;
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) override;
    void finalizeCurrentUtterance() override;

    // TimedASREngine
    void setOnWords(WordsCallback callback) override;
    void append(const CapturedAudio& audio) override;
    double audioTime() const override;
    bool hasRecentSpeech(double withinSeconds) const override;
    std::optional<double> lastSpeechTime() const override;

    // Script: the step is delivered once the session has received
    // `atSeconds` of audio through append().
    void scriptDelta(double atSeconds, TimedWordDelta delta, bool isFinal = false);
    // Delivers a step now, for the current session (or the last one when
    // none runs).
    void emit(TimedWordDelta delta, bool isFinal);
    // Provisional words that finalizeCurrentUtterance() and stopRecognition()
    // deliver as committed and final (tail empty, audio time = audioTime()).
    void setPendingWords(std::vector<TimedWord> words);
    // Takes `sample` as the last speech position of the session, as if the
    // detector had marked it (the later of this and the detector's own).
    void markSpeech(std::int64_t sample);

    // The next loadModel() throws this error (once).
    void failNextLoad(ASREngineError error);
    // While set, checkCanLoad() and loadModel() throw this error, as an
    // engine that can tell without loading (no model on disk).
    void setCannotLoad(std::optional<ASREngineError> error);
    void setLoaded(bool loaded);

    // What the engine was asked to do.
    bool isLoaded() const;
    bool isRecognizing() const;
    int loadCount() const;
    int startCount() const;
    int stopCount() const;
    int finalizeCount() const;
    int plainBuffersReceived() const;  // processAudioBuffer calls (ignored)
    std::vector<Language> startedLanguages() const;
    std::int64_t samplesReceived() const;
    std::vector<CapturedAudio> appended() const;  // records of the current or last session

private:
    struct Scripted {
        std::int64_t atSample;
        TimedWordDelta delta;
        bool isFinal;
    };
    struct Session {
        ResultDelivery::SessionId id;
        std::int64_t samples = 0;
        EnergyVAD vad;
        std::int64_t markedSpeech = -1;
    };

    std::int64_t lastSpeechLocked() const;  // -1 without a session or speech

    mutable std::mutex mutex_;
    ResultDelivery delivery_;
    std::optional<Session> session_;
    std::optional<ResultDelivery::SessionId> lastSession_;
    bool loaded_ = false;
    std::optional<ASREngineError> loadFailure_;
    std::optional<ASREngineError> cannotLoad_;
    int loadCount_ = 0, startCount_ = 0, stopCount_ = 0, finalizeCount_ = 0, plainBuffers_ = 0;
    std::vector<Language> languages_;
    std::int64_t samplesReceived_ = 0;
    std::vector<CapturedAudio> appended_;
    std::deque<Scripted> script_;
    std::vector<TimedWord> pending_;
};

}  // namespace tessarine::testing
