#pragma once
// The one interface of every speech engine. The live-subtitle coordinator
// drives an engine only through it (and TimedASREngine for engines that
// deliver timed words): it sets the text listener, starts and stops
// recognition, feeds audio on the capture thread and asks for the open
// utterance to be closed on pause.
//
// Threading: processAudioBuffer() runs on the capture thread and must return
// quickly; every other call may come from the main thread or from the engine
// manager's background thread, concurrently with the audio. Engines guard
// their state with their own mutex. Results are produced off the main thread
// and delivered by posting to the main queue (see ResultDelivery); the
// listener is read when the posted work runs, not when it is posted.

#include "model/Language.h"
#include "platform/AudioBuffer.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace tessarine {

class ASREngine {
public:
    // Text results: the text so far and whether it is final.
    using TranscriptionCallback = std::function<void(const std::string& text, bool isFinal)>;

    virtual ~ASREngine() = default;

    // The listener for text results; the engine keeps its own copy. An empty
    // function clears it.
    virtual void setOnTranscription(TranscriptionCallback callback) = 0;

    // Prepares the engine (downloads and loads models, or checks the remote
    // key); returns at once when it is already prepared. Blocks until done,
    // so call it off the main thread. Throws ASREngineError. Once `stop` is
    // stopped the call gives up soon (a download within a second) and throws;
    // files already complete on disk are left as they were.
    virtual void loadModel(std::stop_token stop = {}) = 0;

    // Throws the ASREngineError that loadModel() would throw for a reason
    // known without loading anything (the remote engine without a key, a
    // model that is not on disk); does nothing otherwise. It touches no
    // session, so the engine manager asks it before it lets the engine in
    // use go. Off the main thread, like loadModel().
    virtual void checkCanLoad() {}

    // Starts a recognition session for the learner's language. Throws
    // ASREngineError::engineNotLoaded() when the engine is not prepared; while
    // a session runs, a further call leaves it running and succeeds.
    virtual void startRecognition(Language language) = 0;

    // Ends the session: no audio is taken any more; a timed engine delivers
    // its pending words as final. Without a session it does nothing.
    virtual void stopRecognition() = 0;

    // One converted capture buffer (16 kHz mono float samples) for an engine
    // that is not timed; timed engines ignore it. The engine may keep the
    // shared buffer itself. Capture thread.
    virtual void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) = 0;

    // Closes the open utterance (at once or at the engine's next inference
    // step) and delivers it as final, without ending the session.
    virtual void finalizeCurrentUtterance() = 0;
};

}  // namespace tessarine
