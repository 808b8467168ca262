/*
 * Makes test buffers and links a factory, its engines and the inputs a test drives. An engine
 * stores its handlers and state in a ScriptedAudioInput that it shares with the factory, and the
 * test delivers buffers and events through that same input. Handlers are copied under the input's
 * mutex and called after it is released. Engines keep a reference to their factory and consult it
 * in start() and stop(), so the factory must outlive them.
 */
#include "platform/testing/ScriptedAudioEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace tessarine::testing {

AudioPCMBuffer constantBuffer(AudioFormat format, std::uint32_t frames, float value) {
    AudioPCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    std::fill(buffer.samples().begin(), buffer.samples().end(), value);
    return buffer;
}

AudioPCMBuffer sineBuffer(AudioFormat format, std::uint32_t frames, double frequency, double amplitude,
                          std::int64_t startFrame) {
    AudioPCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    auto samples = buffer.samples();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Time counts from startFrame, which keeps the phase running across buffers: at 48000 Hz,
        // frame 0 of a buffer with startFrame 480 lies at 0.01 s.
        const double t = static_cast<double>(startFrame + i) / format.sampleRate;
        const auto value = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t));
        // Samples are interleaved, so frame 3 of a stereo buffer fills samples 6 and 7.
        for (std::uint32_t c = 0; c < format.channelCount; ++c) samples[i * format.channelCount + c] = value;
    }
    return buffer;
}

std::vector<ScriptedBuffer> tapsFromAudio(const WavAudio& audio, std::uint32_t bufferSize,
                                          std::int64_t firstSampleTime) {
    std::vector<ScriptedBuffer> taps;
    const std::size_t channels = audio.format.channelCount;
    const std::size_t frames = audio.frameCount();
    // Needs a bufferSize above zero, since start moves on by it; audio without frames gives no
    // taps.
    for (std::size_t start = 0; start < frames; start += bufferSize) {
        // With 1000 frames and a bufferSize of 400 the lengths are 400, 400 and 200, stamped
        // firstSampleTime plus 0, 400 and 800.
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(bufferSize, frames - start));
        AudioPCMBuffer buffer(audio.format, length);
        buffer.setFrameLength(length);
        // Offsets count samples, not frames: in stereo, a tap starting at frame 400 copies from
        // sample 800.
        std::copy_n(audio.samples.begin() + static_cast<std::ptrdiff_t>(start * channels), length * channels,
                    buffer.samples().begin());
        taps.push_back(ScriptedBuffer{std::move(buffer), firstSampleTime + static_cast<std::int64_t>(start)});
    }
    return taps;
}

// ---- ScriptedAudioInput ----------------------------------------------------

bool ScriptedAudioInput::deliver(const AudioPCMBuffer& buffer, std::int64_t sampleTime) {
    // The shared copy keeps the handler alive if removeTap() or the engine's destructor drops it
    // during the call. Calling it without the lock lets the handler use the engine or this input
    // without deadlock.
    std::shared_ptr<AudioEngine::TapHandler> handler;
    {
        std::lock_guard guard(mutex_);
        handler = handler_;
    }
    if (!handler) return false;
    (*handler)(buffer, AudioTimeStamp{sampleTime});
    return true;
}

std::size_t ScriptedAudioInput::deliver(const std::vector<ScriptedBuffer>& script) {
    std::size_t delivered = 0;
    // The tap is looked up afresh for each buffer, so if a handler removes it part way, the
    // remaining buffers are not counted.
    for (const auto& item : script)
        if (deliver(item.buffer, item.sampleTime)) ++delivered;
    return delivered;
}

bool ScriptedAudioInput::report(const AudioEngineEvent& event) {
    std::shared_ptr<AudioEngine::EventHandler> handler;
    {
        std::lock_guard guard(mutex_);
        // State and handler are read under one lock, so an event that arrives after stop() has set
        // the state is refused. Events before the first successful start are refused as well.
        if (state_ != State::running && state_ != State::paused) return false;
        handler = eventHandler_;
    }
    if (!handler || !*handler) return false;
    (*handler)(event);
    return true;
}

ScriptedAudioInput::State ScriptedAudioInput::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

bool ScriptedAudioInput::hasTap() const {
    std::lock_guard guard(mutex_);
    return handler_ != nullptr;
}

std::uint32_t ScriptedAudioInput::tapBufferSize() const {
    std::lock_guard guard(mutex_);
    return bufferSize_;
}

std::optional<AudioFormat> ScriptedAudioInput::tapFormat() const {
    std::lock_guard guard(mutex_);
    return format_;
}

int ScriptedAudioInput::startCount() const {
    std::lock_guard guard(mutex_);
    return starts_;
}

std::vector<std::pair<std::string, std::thread::id>> ScriptedAudioInput::controlCalls() const {
    std::lock_guard guard(mutex_);
    return controlCalls_;
}

bool ScriptedAudioInput::isAlive() const {
    std::lock_guard guard(mutex_);
    return alive_;
}

// ---- Factory ---------------------------------------------------------------

void ScriptedAudioEngineFactory::setInputFormat(std::optional<AudioFormat> format) {
    std::lock_guard guard(mutex_);
    inputFormat_ = format;
}

void ScriptedAudioEngineFactory::setInputDeviceUID(std::optional<std::string> uid) {
    std::lock_guard guard(mutex_);
    inputDeviceUID_ = std::move(uid);
}

void ScriptedAudioEngineFactory::setFailToMake(bool fail) {
    std::lock_guard guard(mutex_);
    failToMake_ = fail;
}

void ScriptedAudioEngineFactory::setStartError(std::optional<std::string> message) {
    std::lock_guard guard(mutex_);
    startError_ = std::move(message);
}

void ScriptedAudioEngineFactory::holdStops() {
    std::lock_guard guard(mutex_);
    stopsHeld_ = true;
}

void ScriptedAudioEngineFactory::releaseStops() {
    {
        std::lock_guard guard(mutex_);
        stopsHeld_ = false;
    }
    // Notified after the lock is released, so a woken stop() can take the mutex at once.
    stopsReleased_.notify_all();
}

void ScriptedAudioEngineFactory::waitWhileStopsHeld() {
    std::unique_lock lock(mutex_);
    // The condition guards against spurious wakeups and returns at once when stops aren't held.
    // The result is ignored: after five seconds the stop goes ahead, so a forgotten releaseStops()
    // can't hang a test.
    stopsReleased_.wait_for(lock, std::chrono::seconds(5), [this] { return !stopsHeld_; });
}

std::unique_ptr<AudioEngine> ScriptedAudioEngineFactory::makeEngine() {
    std::lock_guard guard(mutex_);
    // A refused request leaves madeCount() and latest() as they were.
    if (failToMake_) return nullptr;
    ++made_;
    latest_ = std::make_shared<ScriptedAudioInput>();
    // The engine gets copies of these settings, so later setters affect only engines made
    // afterwards. The start error and the holding of stops are different: engines ask the factory
    // for them at each call, so changes reach existing engines too.
    return std::make_unique<ScriptedAudioEngine>(*this, latest_, inputFormat_, inputDeviceUID_, deliversContinuously_);
}

void ScriptedAudioEngineFactory::setDeliversContinuously(bool continuously) {
    std::lock_guard guard(mutex_);
    deliversContinuously_ = continuously;
}

int ScriptedAudioEngineFactory::madeCount() const {
    std::lock_guard guard(mutex_);
    return made_;
}

std::shared_ptr<ScriptedAudioInput> ScriptedAudioEngineFactory::latest() const {
    std::lock_guard guard(mutex_);
    return latest_;
}

// ---- Engine ----------------------------------------------------------------

ScriptedAudioEngine::ScriptedAudioEngine(ScriptedAudioEngineFactory& factory, std::shared_ptr<ScriptedAudioInput> input,
                                         std::optional<AudioFormat> inputFormat,
                                         std::optional<std::string> inputDeviceUID, bool deliversContinuously)
    : factory_(factory),
      input_(std::move(input)),
      inputFormat_(inputFormat),
      inputDeviceUID_(std::move(inputDeviceUID)),
      deliversContinuously_(deliversContinuously) {}

// The input keeps its last state and its call log for the test to read. With both handlers gone,
// deliver() and report() return false even if that state is still running.
ScriptedAudioEngine::~ScriptedAudioEngine() {
    std::lock_guard guard(input_->mutex_);
    input_->handler_.reset();
    input_->eventHandler_.reset();
    input_->alive_ = false;
}

void ScriptedAudioEngine::installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler) {
    std::lock_guard guard(input_->mutex_);
    // Replaces an earlier tap; a delivery already under way finishes with the handler it copied.
    input_->handler_ = std::make_shared<TapHandler>(std::move(handler));
    input_->bufferSize_ = bufferSize;
    input_->format_ = format;
}

void ScriptedAudioEngine::setEventHandler(EventHandler handler) {
    std::lock_guard guard(input_->mutex_);
    input_->eventHandler_ = std::make_shared<EventHandler>(std::move(handler));
}

void ScriptedAudioEngine::removeTap() {
    std::lock_guard guard(input_->mutex_);
    // Buffer size and format stay, so tapBufferSize() and tapFormat() still describe the last tap
    // after its removal.
    input_->handler_.reset();
}

void ScriptedAudioEngine::start() {
    std::optional<std::string> error;
    {
        std::lock_guard guard(factory_.mutex_);
        // Copied out so that the factory's lock is released before the input's is taken; the two
        // are not held together here.
        error = factory_.startError_;
    }
    std::lock_guard guard(input_->mutex_);
    input_->controlCalls_.emplace_back("start", std::this_thread::get_id());
    // Logged and counted before the error is thrown, so failed starts show in startCount() and
    // controlCalls() while the state stays as it was.
    ++input_->starts_;
    if (error) throw AudioEngineError(*error);
    input_->state_ = ScriptedAudioInput::State::running;
}

void ScriptedAudioEngine::pause() {
    std::lock_guard guard(input_->mutex_);
    input_->controlCalls_.emplace_back("pause", std::this_thread::get_id());
    input_->state_ = ScriptedAudioInput::State::paused;
}

void ScriptedAudioEngine::stop() {
    // Waits before locking the input, so the test can still deliver buffers and read state during
    // a held stop. Until the wait ends, the state is the earlier one and "stop" is not yet in the
    // log.
    factory_.waitWhileStopsHeld();
    std::lock_guard guard(input_->mutex_);
    input_->controlCalls_.emplace_back("stop", std::this_thread::get_id());
    input_->state_ = ScriptedAudioInput::State::stopped;
}

}  // namespace tessarine::testing
