/*
 * Stands in for a recogniser by replaying texts against a count of received samples. A session
 * needs loaded_ to be set, by loadModel() or setLoaded(), before startRecognition(); audio outside
 * a session is ignored. One mutex guards the script, the flags and the counters, and texts are
 * taken out under it but posted through delivery_ after it is released.
 */
#include "speech/testing/ScriptedASREngine.h"

namespace tessarine::testing {

ScriptedASREngine::ScriptedASREngine(MainQueue& mainQueue) : delivery_(mainQueue) {}

void ScriptedASREngine::setOnTranscription(TranscriptionCallback callback) {
    delivery_.setOnTranscription(std::move(callback));
}

void ScriptedASREngine::checkCanLoad() {
    std::lock_guard lock(mutex_);
    if (cannotLoad_) throw *cannotLoad_;
}

void ScriptedASREngine::setCannotLoad(std::optional<ASREngineError> error) {
    std::lock_guard lock(mutex_);
    cannotLoad_ = std::move(error);
}

void ScriptedASREngine::loadModel(std::stop_token) {
    std::lock_guard lock(mutex_);
    // Counted before the checks, so failed attempts show in loadCount() too.
    ++loadCount_;
    // This lasting error comes first, so a failure set by failNextLoad() is not used up while it
    // is in force.
    if (cannotLoad_) throw *cannotLoad_;
    if (loadFailure_) {
        ASREngineError error = *loadFailure_;
        loadFailure_.reset();
        throw error;
    }
    loaded_ = true;
}

void ScriptedASREngine::startRecognition(Language language) {
    std::lock_guard lock(mutex_);
    if (!loaded_) throw ASREngineError::engineNotLoaded();
    ++startCount_;
    // A second start during a session is counted but leaves the languages and the audio counts as
    // they are.
    if (recognizing_) return;
    recognizing_ = true;
    languages_.push_back(language);
    // Script times count from here. script_ is not cleared, so entries the last session did not
    // reach wait for the same position in this one.
    samples_ = 0;
    buffers_ = 0;
}

void ScriptedASREngine::stopRecognition() {
    std::string pending;
    {
        std::lock_guard lock(mutex_);
        if (!recognizing_) return;
        ++stopCount_;
        recognizing_ = false;
        // Emptying the text here means that a finalize followed by a stop delivers it only once.
        pending = std::exchange(pendingText_, {});
    }
    if (!pending.empty()) delivery_.postText(std::move(pending), true);
}

void ScriptedASREngine::processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) {
    std::vector<Scripted> due;
    {
        std::lock_guard lock(mutex_);
        if (!recognizing_ || !buffer) return;
        ++buffers_;
        samples_ += buffer->frameLength();
        // The script is sorted by time, so looking at the front is enough. One buffer can release
        // several texts: entries at 8000 and 12000 both fall due, in that order, when the count
        // goes from 4000 to 12000.
        while (!script_.empty() && script_.front().atSample <= samples_) {
            due.push_back(std::move(script_.front()));
            script_.pop_front();
        }
    }
    for (Scripted& s : due) delivery_.postText(std::move(s.text), s.isFinal);
}

void ScriptedASREngine::finalizeCurrentUtterance() {
    std::string pending;
    {
        std::lock_guard lock(mutex_);
        // Counted even without a session, unlike stopCount_, which rises only when a session
        // really ends.
        ++finalizeCount_;
        if (!recognizing_) return;
        pending = std::exchange(pendingText_, {});
    }
    if (!pending.empty()) delivery_.postText(std::move(pending), true);
}

void ScriptedASREngine::scriptText(double atSeconds, std::string text, bool isFinal) {
    std::lock_guard lock(mutex_);
    const auto at = static_cast<std::int64_t>(atSeconds * 16000.0);
    auto it = script_.begin();
    while (it != script_.end() && it->atSample <= at) ++it;
    // Inserted after entries with the same position, so texts scripted for one moment keep the
    // order of the calls.
    script_.insert(it, Scripted{at, std::move(text), isFinal});
}

void ScriptedASREngine::emitText(std::string text, bool isFinal) { delivery_.postText(std::move(text), isFinal); }

void ScriptedASREngine::setPendingText(std::string text) {
    std::lock_guard lock(mutex_);
    pendingText_ = std::move(text);
}

void ScriptedASREngine::failNextLoad(ASREngineError error) {
    std::lock_guard lock(mutex_);
    loadFailure_ = std::move(error);
}

void ScriptedASREngine::setLoaded(bool loaded) {
    std::lock_guard lock(mutex_);
    // Changes the flag alone: loadCount_ stays as it is, and a running session goes on even when
    // this is set to false.
    loaded_ = loaded;
}

bool ScriptedASREngine::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}
bool ScriptedASREngine::isRecognizing() const {
    std::lock_guard lock(mutex_);
    return recognizing_;
}
int ScriptedASREngine::loadCount() const {
    std::lock_guard lock(mutex_);
    return loadCount_;
}
int ScriptedASREngine::startCount() const {
    std::lock_guard lock(mutex_);
    return startCount_;
}
int ScriptedASREngine::stopCount() const {
    std::lock_guard lock(mutex_);
    return stopCount_;
}
int ScriptedASREngine::finalizeCount() const {
    std::lock_guard lock(mutex_);
    return finalizeCount_;
}
std::vector<Language> ScriptedASREngine::startedLanguages() const {
    std::lock_guard lock(mutex_);
    return languages_;
}
std::int64_t ScriptedASREngine::samplesReceived() const {
    std::lock_guard lock(mutex_);
    return samples_;
}
int ScriptedASREngine::buffersReceived() const {
    std::lock_guard lock(mutex_);
    return buffers_;
}

}  // namespace tessarine::testing
