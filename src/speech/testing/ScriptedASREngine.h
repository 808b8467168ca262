#pragma once
// A speech engine without timed words whose results a test scripts: texts
// delivered through the main queue when the audio fed to it reaches a given
// time, or at once on request. It records how it was driven. For the layers
// above speech (engine manager, live coordinator) that need an engine of the
// remote kind.
//
// Threading: every member is thread-safe; results reach the listener on the
// main queue (a testing::ManualMainQueue runs them on runPending()/advance()).

#include "speech/ASREngine.h"
#include "speech/ASREngineError.h"
#include "speech/ResultDelivery.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <mutex>
#include <optional>
#include <vector>

namespace tessarine::testing {

class ScriptedASREngine : public ASREngine {
public:
    explicit ScriptedASREngine(MainQueue& mainQueue);

    // ASREngine
    void setOnTranscription(TranscriptionCallback callback) override;
    void loadModel(std::stop_token stop = {}) override;
    void checkCanLoad() override;
    void startRecognition(Language language) override;
    void stopRecognition() override;
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) override;
    void finalizeCurrentUtterance() override;

    // Script: the text is delivered once the session has received `atSeconds`
    // of audio through processAudioBuffer (16 kHz).
    void scriptText(double atSeconds, std::string text, bool isFinal);
    // Delivers a text now (posted to the main queue), session or not.
    void emitText(std::string text, bool isFinal);
    // The text finalizeCurrentUtterance() and stopRecognition() deliver as
    // final while a session runs; nothing when empty.
    void setPendingText(std::string text);

    // The next loadModel() throws this error (once).
    void failNextLoad(ASREngineError error);
    // While set, checkCanLoad() and loadModel() throw this error, as an
    // engine that can tell without loading (no key, no model on disk).
    void setCannotLoad(std::optional<ASREngineError> error);
    // Whether loadModel() has succeeded; startRecognition() needs it.
    void setLoaded(bool loaded);

    // What the engine was asked to do.
    bool isLoaded() const;
    bool isRecognizing() const;
    int loadCount() const;
    int startCount() const;
    int stopCount() const;
    int finalizeCount() const;
    std::vector<Language> startedLanguages() const;
    std::int64_t samplesReceived() const;  // in the current or last session
    int buffersReceived() const;

private:
    struct Scripted {
        std::int64_t atSample;
        std::string text;
        bool isFinal;
    };

    mutable std::mutex mutex_;
    ResultDelivery delivery_;
    bool loaded_ = false;
    bool recognizing_ = false;
    std::optional<ASREngineError> loadFailure_;
    std::optional<ASREngineError> cannotLoad_;
    int loadCount_ = 0, startCount_ = 0, stopCount_ = 0, finalizeCount_ = 0, buffers_ = 0;
    std::vector<Language> languages_;
    std::int64_t samples_ = 0;
    std::deque<Scripted> script_;
    std::string pendingText_;
};

}  // namespace tessarine::testing
