/*
 * Plays a test's prepared word deltas against a count of received samples. Each append() in an
 * open session advances that count and takes from the script whatever has fallen due, while a stop
 * or a finalize turns the pending words into one final delta. The state outside the delivery
 * object is guarded by one mutex; methods that post words gather them under the lock and post
 * after releasing it. A session needs loadModel() or setLoaded(true) first, then
 * startRecognition(); audio appended outside a session is dropped.
 */
#include "speech/testing/ScriptedTimedASREngine.h"

#include <algorithm>
#include <utility>

namespace tessarine::testing {

namespace {
// Also the rate given to the voice detector in startRecognition(). A buffer's own rate is not
// consulted: 48000 frames count as 3 s whatever the buffer says.
constexpr double kScriptSampleRate = 16000.0;
}

ScriptedTimedASREngine::ScriptedTimedASREngine(MainQueue& mainQueue) : delivery_(mainQueue) {}

void ScriptedTimedASREngine::setOnTranscription(TranscriptionCallback callback) {
    delivery_.setOnTranscription(std::move(callback));
}

void ScriptedTimedASREngine::setOnWords(WordsCallback callback) { delivery_.setOnWords(std::move(callback)); }

void ScriptedTimedASREngine::loadModel(std::stop_token) {
    std::lock_guard lock(mutex_);
    ++loadCount_;
    // The standing error is tested first, so a one-time failure set by failNextLoad() stays armed
    // until a load gets past this line. Failed loads are counted too, and neither failure clears
    // loaded_.
    if (cannotLoad_) throw *cannotLoad_;
    if (loadFailure_) {
        ASREngineError error = *loadFailure_;
        loadFailure_.reset();
        throw error;
    }
    loaded_ = true;
}

void ScriptedTimedASREngine::startRecognition(Language language) {
    std::lock_guard lock(mutex_);
    if (!loaded_) throw ASREngineError::engineNotLoaded();
    ++startCount_;
    // A start during an open session is counted but changes nothing else: clock, detector and
    // language list stay as they are.
    if (session_) return;
    const auto id = delivery_.beginSession();
    // The sample count restarts at 0 but script_ is kept, so a step set for 2 s and not reached in
    // a session stopped at 1 s plays 2 s into the next one.
    session_.emplace(Session{id, 0, EnergyVAD(16000, EnergyVAD::Configuration::speechEngines()), -1});
    lastSession_ = id;
    languages_.push_back(language);
    samplesReceived_ = 0;
    appended_.clear();
}

void ScriptedTimedASREngine::stopRecognition() {
    std::vector<TimedWord> pending;
    ResultDelivery::SessionId id = 0;
    double time = 0;
    {
        std::lock_guard lock(mutex_);
        if (!session_) return;
        ++stopCount_;
        id = session_->id;
        time = static_cast<double>(session_->samples) / kScriptSampleRate;
        session_.reset();
        // Emptying the list here means that words already delivered by a finalize are not
        // delivered again by the stop.
        pending = std::exchange(pending_, {});
    }
    delivery_.endSession();
    if (!pending.empty()) delivery_.postWords(id, TimedWordDelta{std::move(pending), {}, time}, true);
}

void ScriptedTimedASREngine::processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>&) {
    std::lock_guard lock(mutex_);
    ++plainBuffers_;
}

void ScriptedTimedASREngine::finalizeCurrentUtterance() {
    std::vector<TimedWord> pending;
    ResultDelivery::SessionId id = 0;
    double time = 0;
    {
        std::lock_guard lock(mutex_);
        ++finalizeCount_;
        if (!session_) return;
        id = session_->id;
        time = static_cast<double>(session_->samples) / kScriptSampleRate;
        pending = std::exchange(pending_, {});
    }
    if (!pending.empty()) delivery_.postWords(id, TimedWordDelta{std::move(pending), {}, time}, true);
}

void ScriptedTimedASREngine::append(const CapturedAudio& audio) {
    std::vector<Scripted> due;
    ResultDelivery::SessionId id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || !audio.buffer) return;
        const AudioPCMBuffer& buffer = *audio.buffer;
        // Samples are interleaved and only the first channel is kept: with 2 channels, frame 3 is
        // read from samples[6]. The minimum of 1 keeps a count of 0 from reading sample 0 for
        // every frame.
        const std::uint32_t channels = std::max<std::uint32_t>(1, buffer.format().channelCount);
        std::vector<float> first(buffer.frameLength());
        const auto samples = buffer.samples();
        for (std::size_t i = 0; i < first.size(); ++i) first[i] = samples[i * channels];

        // The detector needs the position of the buffer's first sample, so this runs before the
        // count grows: a second buffer of 1600 frames is processed at 1600, and the count then
        // becomes 3200.
        session_->vad.process(first, session_->samples);
        session_->samples += static_cast<std::int64_t>(first.size());
        samplesReceived_ = session_->samples;
        appended_.push_back(audio);
        id = session_->id;
        // Looking only at the front works because scriptDelta() keeps the steps sorted. A step at
        // 0.5 s is due once the count reaches exactly 8000.
        while (!script_.empty() && script_.front().atSample <= session_->samples) {
            due.push_back(std::move(script_.front()));
            script_.pop_front();
        }
    }
    for (Scripted& s : due) delivery_.postWords(id, std::move(s.delta), s.isFinal);
}

// The caller must hold mutex_, which is not recursive. A result of 0 or more implies an open
// session, which is why callers may dereference session_ after ruling out negatives.
std::int64_t ScriptedTimedASREngine::lastSpeechLocked() const {
    if (!session_) return -1;
    return std::max(session_->vad.lastSpeechSample(), session_->markedSpeech);
}

double ScriptedTimedASREngine::audioTime() const {
    std::lock_guard lock(mutex_);
    return session_ ? static_cast<double>(session_->samples) / kScriptSampleRate : 0.0;
}

bool ScriptedTimedASREngine::hasRecentSpeech(double withinSeconds) const {
    std::lock_guard lock(mutex_);
    const std::int64_t last = lastSpeechLocked();
    if (last < 0) return false;
    return static_cast<double>(session_->samples - last) / kScriptSampleRate < withinSeconds;
}

std::optional<double> ScriptedTimedASREngine::lastSpeechTime() const {
    std::lock_guard lock(mutex_);
    const std::int64_t last = lastSpeechLocked();
    // A mark at or beyond the received audio gives no time until more audio passes it, though
    // hasRecentSpeech() already answers true for any positive window.
    if (last < 0 || last >= session_->samples) return std::nullopt;
    return static_cast<double>(last) / kScriptSampleRate;
}

void ScriptedTimedASREngine::scriptDelta(double atSeconds, TimedWordDelta delta, bool isFinal) {
    std::lock_guard lock(mutex_);
    const auto at = static_cast<std::int64_t>(atSeconds * kScriptSampleRate);
    auto it = script_.begin();
    while (it != script_.end() && it->atSample <= at) ++it;
    // Inserting after steps with the same sample keeps them in the order they were added.
    script_.insert(it, Scripted{at, std::move(delta), isFinal});
}

void ScriptedTimedASREngine::emit(TimedWordDelta delta, bool isFinal) {
    ResultDelivery::SessionId id = 0;
    {
        std::lock_guard lock(mutex_);
        if (session_)
            id = session_->id;
        else if (lastSession_)
            id = *lastSession_;
    }
    delivery_.postWords(id, std::move(delta), isFinal);
}

void ScriptedTimedASREngine::setPendingWords(std::vector<TimedWord> words) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(words);
}

void ScriptedTimedASREngine::markSpeech(std::int64_t sample) {
    std::lock_guard lock(mutex_);
    if (session_) session_->markedSpeech = std::max(session_->markedSpeech, sample);
}

void ScriptedTimedASREngine::checkCanLoad() {
    std::lock_guard lock(mutex_);
    // A failure armed by failNextLoad() is not reported here, so a test can pass this check and
    // still see the load fail.
    if (cannotLoad_) throw *cannotLoad_;
}

void ScriptedTimedASREngine::setCannotLoad(std::optional<ASREngineError> error) {
    std::lock_guard lock(mutex_);
    cannotLoad_ = std::move(error);
}

void ScriptedTimedASREngine::failNextLoad(ASREngineError error) {
    std::lock_guard lock(mutex_);
    loadFailure_ = std::move(error);
}

void ScriptedTimedASREngine::setLoaded(bool loaded) {
    std::lock_guard lock(mutex_);
    loaded_ = loaded;
}

bool ScriptedTimedASREngine::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}
bool ScriptedTimedASREngine::isRecognizing() const {
    std::lock_guard lock(mutex_);
    return session_.has_value();
}
int ScriptedTimedASREngine::loadCount() const {
    std::lock_guard lock(mutex_);
    return loadCount_;
}
int ScriptedTimedASREngine::startCount() const {
    std::lock_guard lock(mutex_);
    return startCount_;
}
int ScriptedTimedASREngine::stopCount() const {
    std::lock_guard lock(mutex_);
    return stopCount_;
}
int ScriptedTimedASREngine::finalizeCount() const {
    std::lock_guard lock(mutex_);
    return finalizeCount_;
}
int ScriptedTimedASREngine::plainBuffersReceived() const {
    std::lock_guard lock(mutex_);
    return plainBuffers_;
}
std::vector<Language> ScriptedTimedASREngine::startedLanguages() const {
    std::lock_guard lock(mutex_);
    return languages_;
}
std::int64_t ScriptedTimedASREngine::samplesReceived() const {
    std::lock_guard lock(mutex_);
    return samplesReceived_;
}
std::vector<CapturedAudio> ScriptedTimedASREngine::appended() const {
    std::lock_guard lock(mutex_);
    return appended_;
}

}  // namespace tessarine::testing
