/*
 * Posts results as blocks on the main queue and settles only when a block runs who receives it. A
 * block refers to the shared state weakly, so a pending one neither prolongs that state nor
 * touches a dead owner. The session calls change the same state under the same mutex, which is how
 * starting a session affects blocks already queued.
 */
#include "speech/ResultDelivery.h"

#include <mutex>

namespace tessarine {

struct ResultDelivery::Shared {
    mutable std::mutex mutex;
    ASREngine::TranscriptionCallback onTranscription;
    TimedASREngine::WordsCallback onWords;
    std::optional<SessionId> current;
    SessionId lastIssued = 0;
};

ResultDelivery::ResultDelivery(MainQueue& mainQueue) : mainQueue_(mainQueue), shared_(std::make_shared<Shared>()) {}

ResultDelivery::~ResultDelivery() = default;

void ResultDelivery::setOnTranscription(ASREngine::TranscriptionCallback callback) {
    std::lock_guard lock(shared_->mutex);
    shared_->onTranscription = std::move(callback);
}

void ResultDelivery::setOnWords(TimedASREngine::WordsCallback callback) {
    std::lock_guard lock(shared_->mutex);
    shared_->onWords = std::move(callback);
}

ResultDelivery::SessionId ResultDelivery::beginSession() {
    std::lock_guard lock(shared_->mutex);
    // Identities start at 1, and endSession() leaves lastIssued alone: begin, end, begin gives 1
    // and then 2, so a late result of 1 cannot pass for the new session's.
    shared_->current = ++shared_->lastIssued;
    return *shared_->current;
}

void ResultDelivery::endSession() {
    std::lock_guard lock(shared_->mutex);
    shared_->current.reset();
}

std::optional<ResultDelivery::SessionId> ResultDelivery::currentSession() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->current;
}

std::string ResultDelivery::joinedText(const TimedWordDelta& delta) {
    std::string text;
    auto add = [&text](const std::vector<TimedWord>& words) {
        for (const TimedWord& word : words) {
            if (!text.empty()) text += ' ';
            text += word.text;
        }
    };
    add(delta.newlyCommitted);
    add(delta.volatileTail);
    return text;
}

void ResultDelivery::postWords(SessionId producer, TimedWordDelta delta, bool isFinal) {
    std::weak_ptr<Shared> weak = shared_;
    mainQueue_.post([weak, producer, delta = std::move(delta), isFinal] {
        const auto shared = weak.lock();
        if (!shared) return;
        TimedASREngine::WordsCallback onWords;
        ASREngine::TranscriptionCallback onTranscription;
        {
            std::lock_guard lock(shared->mutex);
            // With producer 1, the block goes on when the current session is 1 or none, and stops
            // when it is 2.
            if (shared->current && *shared->current != producer) return;
            // Copies are taken so that both listeners run with the mutex free; one that calls back
            // into this object would otherwise deadlock.
            onWords = shared->onWords;
            onTranscription = shared->onTranscription;
        }
        if (onWords) onWords(delta);
        const std::string text = joinedText(delta);
        if (!text.empty() && onTranscription) onTranscription(text, isFinal);
    });
}

// No producer is passed, so a session change does not stop a text; unlike in postWords(), an empty
// text is delivered too.
void ResultDelivery::postText(std::string text, bool isFinal) {
    std::weak_ptr<Shared> weak = shared_;
    mainQueue_.post([weak, text = std::move(text), isFinal] {
        const auto shared = weak.lock();
        if (!shared) return;
        ASREngine::TranscriptionCallback onTranscription;
        {
            std::lock_guard lock(shared->mutex);
            onTranscription = shared->onTranscription;
        }
        if (onTranscription) onTranscription(text, isFinal);
    });
}

}  // namespace tessarine
