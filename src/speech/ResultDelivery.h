#pragma once
// How an engine hands its results to the listeners: one block per result,
// posted to the main queue. A timed engine's block calls the word listener
// with the step's delta and then the text listener with the words' texts
// joined by single spaces and the final flag (an empty text is not
// delivered). The listeners are read when the block runs, not when it is
// posted, so a listener cleared in between receives nothing.
//
// A timed result belongs to the session that produced it: when its block runs
// and another session has become current it is dropped; when no session is
// current (the producer was stopped) it is still delivered, so the last words
// of a stopped session reach the listener.
//
// An engine owns one ResultDelivery, which holds the listeners and the
// identity of the current session behind its own mutex. Every member may be
// called from any thread; no listener ever runs under the mutex. Blocks that
// run after the ResultDelivery is destroyed do nothing.

#include "model/TimedWord.h"
#include "platform/MainQueue.h"
#include "speech/ASREngine.h"
#include "speech/TimedASREngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class ResultDelivery {
public:
    using SessionId = std::uint64_t;

    explicit ResultDelivery(MainQueue& mainQueue);
    ~ResultDelivery();
    ResultDelivery(const ResultDelivery&) = delete;
    ResultDelivery& operator=(const ResultDelivery&) = delete;

    void setOnTranscription(ASREngine::TranscriptionCallback callback);
    void setOnWords(TimedASREngine::WordsCallback callback);

    // Makes a new session current and returns its identity (never reused).
    SessionId beginSession();
    // Leaves no session current.
    void endSession();
    std::optional<SessionId> currentSession() const;

    // A timed engine's step: the word delta, then its text with `isFinal`.
    void postWords(SessionId producer, TimedWordDelta delta, bool isFinal);
    // A text result of an engine without timed words.
    void postText(std::string text, bool isFinal);

    // The texts of the committed words followed by those of the tail, joined
    // by single spaces.
    static std::string joinedText(const TimedWordDelta& delta);

private:
    struct Shared;
    MainQueue& mainQueue_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tessarine
