/*
 * Runs capture sessions from the virtual input device to the installed callbacks. A start checks
 * the devices, makes an engine and installs a tap; each tapped buffer is then converted, placed
 * after any silence its clock jump needs, counted and handed on. Control calls share one mutex,
 * while the tap thread works from atomics and a semaphore, so a stop clears the capturing flag
 * first, waits for the running callback and only then releases the engine and the converter. A
 * session number, changed by each start and stop, makes stall checks left from an earlier session
 * end by themselves.
 */
#include "audio/AudioCaptureEngine.h"

#include "audio/AudioCaptureError.h"
#include "audio/AudioDevice.h"
#include "audio/AudioRouter.h"
#include "platform/LatencyTrace.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string>

namespace tessarine {

namespace {

// A rate the way the console has always shown it: shortest round-trip
// digits, with ".0" for whole numbers ("48000.0").
std::string rateText(double value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, result.ptr);
    // A point, an exponent, "nan" and "inf" each contain one of these characters and stay as they
    // are: 44100.5 and 1e+20 are unchanged, while 48000 becomes "48000.0".
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

// Releases the tap semaphore however the callback body ends.
class SemaphoreHold {
public:
    SemaphoreHold(std::binary_semaphore& semaphore, std::atomic<bool>& processing)
        : semaphore_(semaphore), processing_(processing) {
        semaphore_.acquire();
        processing_.store(true);
    }
    ~SemaphoreHold() {
        // Cleared while the semaphore is still held: after the release, the next holder may
        // already have set the flag, and this store would wipe it.
        processing_.store(false);
        semaphore_.release();
    }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

private:
    std::binary_semaphore& semaphore_;
    std::atomic<bool>& processing_;
};

}  // namespace

// The services are kept as references, so they must outlive this object; its destructor still uses
// the log.
AudioCaptureEngine::AudioCaptureEngine(AudioSystem& audioSystem, AudioEngineFactory& engineFactory,
                                       SampleRateConverterFactory& converterFactory, AudioCapturePermission& permission,
                                       MainQueue& mainQueue, Log& log)
    : audioSystem_(audioSystem),
      engineFactory_(engineFactory),
      converterFactory_(converterFactory),
      permission_(permission),
      mainQueue_(mainQueue),
      log_(log) {}

AudioCaptureEngine::~AudioCaptureEngine() {
    // Before the mutex is taken, since the queued stops lock it themselves: waiting for them with
    // it held would deadlock.
    stopQueue_.sync([] {});  // the stops asked so far have run
    std::lock_guard guard(controlMutex_);
    stopLocked();
    // stopLocked does nothing when no session runs, but a start that threw may have left its
    // engine here.
    audioEngine_.reset();
}

void AudioCaptureEngine::requestPermission(std::function<void(bool granted)> completion) {
    permission_.request(std::move(completion));
}

void AudioCaptureEngine::start() {
    std::lock_guard guard(controlMutex_);
    if (isCapturing_.load()) return;

    if (!AudioRouter::isVirtualDevicePresent(audioSystem_)) throw AudioCaptureError::tessarineAudioNotInstalled();
    const auto virtualInput = findVirtualInputDevice(audioSystem_);
    if (!virtualInput) throw AudioCaptureError::tessarineAudioDeviceNotFound();

    // The virtual device must also be the default input, because that is what the engine records.
    // The name only has to contain the text. If no default input is reported, this check is passed
    // over.
    if (const auto defaultInput = audioSystem_.defaultDevice(AudioScope::input)) {
        const std::string name = audioDeviceName(audioSystem_, *defaultInput);
        if (name.find("Tessarine Audio") == std::string::npos) {
            log_.line("⚠️ AudioCaptureEngine: Default input is '" + name + "', not Tessarine Audio");
            throw AudioCaptureError::wrongInputDevice(name);
        }
    }

    audioEngine_ = engineFactory_.makeEngine();
    if (!audioEngine_) throw AudioCaptureError::engineInitializationFailed();

    const auto nativeFormat = audioEngine_->inputFormat();
    if (!nativeFormat) throw AudioCaptureError::invalidAudioFormat();
    // The engine records the default input as it is now: the virtual
    // device may have gone meanwhile (unloaded or the server restarted) and
    // the server chosen another default, which the recording would then
    // follow in silence, never told of the next loss.
    if (const auto recorded = audioEngine_->inputDeviceUID()) {
        const auto expected = audioSystem_.deviceUID(*virtualInput);
        // A device that no longer has a UID counts as a mismatch too.
        if (!expected || *recorded != *expected) {
            log_.line("⚠️ AudioCaptureEngine: The default input became '" + *recorded + "', not Tessarine Audio");
            audioEngine_.reset();
            throw AudioCaptureError::tessarineAudioDeviceNotFound();
        }
    }
    // Written as a negated comparison so that a NaN rate is refused as well; the rate is a divisor
    // in handleGap and convert.
    if (!(nativeFormat->sampleRate > 0.0) || nativeFormat->channelCount == 0) {
        log_.line("❌ AudioCaptureEngine: Invalid format - sampleRate: " + rateText(nativeFormat->sampleRate) +
                  ", channels: " + std::to_string(nativeFormat->channelCount));
        throw AudioCaptureError::invalidAudioFormat();
    }
    log_.line("📊 Native audio format: " + rateText(nativeFormat->sampleRate) + " Hz, " +
              std::to_string(nativeFormat->channelCount) + " channels");

    sessionSamples_.store(0);
    lastTapEndSampleTime_.reset();

    // The tap callback outlives this call, so it captures its own copy of the format.
    const AudioFormat format = *nativeFormat;
    audioEngine_->installTap(bufferSize, format, [this, format](const AudioPCMBuffer& buffer, AudioTimeStamp when) {
        handleTapBuffer(buffer, when, format);
    });
    audioEngine_->setEventHandler([this](const AudioEngineEvent& event) { handleEngineEvent(event); });
    // Set before the engine runs, so a stall is measured from this start and not from the last
    // buffer of an earlier session.
    lastDeliveryAt_.store(clockSeconds());
    const std::uint64_t session = ++sessionNumber_;
    // If this throws, isCapturing_ is still false: a stop has nothing to do, and the next start
    // puts a new engine in place of this one.
    audioEngine_->start();  // its error goes to the caller unchanged

    // Buffers tapped before this store are dropped by the check in handleTapBuffer.
    isCapturing_.store(true);
    if (stalledRecordingLimit_ && audioEngine_->deliversContinuously()) watchDeliveries(session);
    latencytrace::begin();
    latencytrace::mark("capture-started");
    log_.line("✅ AudioCaptureEngine: Started capturing from " + audioDeviceName(audioSystem_, *virtualInput));
}

void AudioCaptureEngine::stop() {
    std::lock_guard guard(controlMutex_);
    stopLocked();
}

// The caller holds controlMutex_. The flag must be cleared before the semaphore is waited for;
// otherwise a callback could enter after the wait and use the converter while it is being
// released.
void AudioCaptureEngine::stopLocked() {
    if (!isCapturing_.load()) return;
    // New tap callbacks drop their buffers from here on.
    isCapturing_.store(false);
    ++sessionNumber_;

    log_.line("⏳ AudioCaptureEngine: Waiting for callback completion...");
    // Taken only to wait for the callback in progress and given back at once: a late callback can
    // then get it, find the flag cleared and leave.
    callbackCompletionSemaphore_.acquire();
    callbackCompletionSemaphore_.release();
    log_.line("✅ AudioCaptureEngine: Callback completed");

    if (audioEngine_) {
        audioEngine_->removeTap();
        audioEngine_->stop();
        audioEngine_->reset();
    }
    audioEngine_.reset();
    isPaused_.store(false);
    isProcessingCallback_.store(false);
    audioConverter_.reset();
    lastInputFormat_.reset();
    lastTapEndSampleTime_.reset();
    log_.line("⏹️ AudioCaptureEngine: Stopped capturing");
}

// The completion is posted after the stop has returned, also when no session was running; an empty
// one is allowed.
void AudioCaptureEngine::stopCaptureAsync(std::function<void()> completion) {
    stopQueue_.post([this, completion = std::move(completion)]() mutable {
        stop();
        if (completion) mainQueue_.post(std::move(completion));
    });
}

void AudioCaptureEngine::pause() {
    std::lock_guard guard(controlMutex_);
    if (!isCapturing_.load() || isPaused_.load()) return;
    if (audioEngine_) audioEngine_->pause();
    isPaused_.store(true);
    log_.line("⏸️ AudioCaptureEngine: Paused");
}

void AudioCaptureEngine::resume() {
    std::lock_guard guard(controlMutex_);
    if (!isCapturing_.load() || !isPaused_.load()) return;
    if (audioEngine_) {
        try {
            audioEngine_->start();
        } catch (const std::exception& error) {
            log_.line(std::string("❌ AudioCaptureEngine: Failed to resume: ") + error.what());
            // The session stays paused, so resume can be called again.
            return;
        }
    }
    // Renewed before the pause flag is cleared, so a pause of a minute is not taken for a minute
    // without sound.
    lastDeliveryAt_.store(clockSeconds());
    isPaused_.store(false);
    log_.line("▶️ AudioCaptureEngine: Resumed");
}

// ---- A recording that stalls -------------------------------------------------

double AudioCaptureEngine::clockSeconds() const { return mainQueue_.clock().now().time_since_epoch().count(); }

// Arms a single check; checkDeliveries arms the next one, so one chain runs per session. The weak
// token keeps a check that comes due after this object is gone from touching it.
void AudioCaptureEngine::watchDeliveries(std::uint64_t session) {
    mainQueue_.postAfter(stallCheckInterval, [this, alive = alive_.weak(), session] {
        if (alive) checkDeliveries(session);
    });
}

void AudioCaptureEngine::checkDeliveries(std::uint64_t session) {
    if (session != sessionNumber_.load() || !isCapturing_.load()) return;
    const double silentFor = clockSeconds() - lastDeliveryAt_.load();
    // The limit is set here, because start begins watching only when it is. With a limit of 5 s, a
    // last delivery 4.2 s ago arms another check; at 5.3 s the end is reported with "5 s" and no
    // further check is armed.
    if (isPaused_.load() || silentFor < stalledRecordingLimit_->count()) {
        watchDeliveries(session);
        return;
    }
    // Once per session: the session's stop follows.
    handleEngineEvent(
        AudioEngineEvent{AudioEngineEvent::Kind::ended,
                         "the sound server has sent nothing for " + std::to_string(std::lround(silentFor)) + " s"});
}

// ---- Engine threads --------------------------------------------------------

void AudioCaptureEngine::handleEngineEvent(const AudioEngineEvent& event) {
    switch (event.kind) {
        case AudioEngineEvent::Kind::ended:
            log_.line("⚠️ AudioCaptureEngine: The recording has ended: " + event.detail);
            break;
        case AudioEngineEvent::Kind::defaultOutputChanged:
            log_.line("🔄 AudioCaptureEngine: The default output is now " + event.detail);
            break;
        // Not logged, but still passed to the callback below.
        case AudioEngineEvent::Kind::outputRemoved: break;
    }
    // load() gives a shared pointer, so the function stays alive through the call even if another
    // thread replaces it meanwhile.
    if (auto callback = onEngineEvent.load()) (*callback)(event);
}

void AudioCaptureEngine::handleTapBuffer(const AudioPCMBuffer& buffer, AudioTimeStamp when,
                                         const AudioFormat& nativeFormat) {
    // Stamped before the checks: an empty buffer, or one dropped during a pause, still shows that
    // the input delivers.
    lastDeliveryAt_.store(clockSeconds());
    if (!isCapturing_.load() || isPaused_.load() || buffer.frameLength() == 0) return;
    if (tapCheckedHook_) tapCheckedHook_();

    SemaphoreHold hold(callbackCompletionSemaphore_, isProcessingCallback_);
    // A callback that passed the check above just before stop cleared the
    // flag gets here only once stop has moved on to releasing the engine and
    // the converter: it must not touch either.
    if (!isCapturing_.load()) return;

    // Conversion comes before the gap check. A buffer that yields nothing leaves
    // lastTapEndSampleTime_ alone, so once a session has delivered sound, the next good buffer
    // sees the lost time as a gap: 4096 frames lost at 48 kHz become 1365 samples of silence.
    const auto converted = convert(buffer);
    if (!converted) return;

    const bool followedGap = handleGap(when, nativeFormat);
    // fetch_add returns the count before the addition, which is this buffer's first sample;
    // handleGap has already counted the silence ahead of it.
    const std::int64_t startSample = sessionSamples_.fetch_add(converted->frameLength());
    // In frames of the input clock, not in 16 kHz samples.
    lastTapEndSampleTime_ = when.sampleTime + static_cast<std::int64_t>(buffer.frameLength());

    const Buffer delivered = converted;
    if (auto callback = onAudioBuffer.load()) (*callback)(delivered);
    if (auto callback = onCapturedAudio.load()) (*callback)(CapturedAudio{delivered, startSample, followedGap});
}

// Compares the buffer's start with the end of the previous one, both in input frames, and returns
// true when the session's samples had to move on for a jump. At 48 kHz, a jump of 4800 frames is
// 1600 samples.
bool AudioCaptureEngine::handleGap(AudioTimeStamp when, const AudioFormat& nativeFormat) {
    if (!lastTapEndSampleTime_) return false;  // first buffer of the session
    const std::int64_t gap = when.sampleTime - *lastTapEndSampleTime_;
    if (gap <= 2) return false;  // jitter, overlaps and backward jumps
    const std::int64_t missing =
        std::llround(outputFormat.sampleRate / nativeFormat.sampleRate * static_cast<double>(gap));
    // At high input rates a small jump rounds to nothing: 3 frames at 192 kHz are 0.25 of a
    // sample.
    if (missing <= 0) return false;

    // A jump of 15 s is 240000 samples, of which 160000 are put in and counted.
    if (auto silence = makeSilenceBuffer(std::min(missing, maxGapFillSamples))) {
        const std::int64_t startSample = sessionSamples_.fetch_add(silence->frameLength());
        if (auto callback = onCapturedAudio.load()) (*callback)(CapturedAudio{silence, startSample, true});
    } else {
        // With no memory for the silence, the count still moves on, so later buffers do not take
        // the positions of the missing sound.
        sessionSamples_.fetch_add(missing);
    }
    log_.line("⚠️ AudioCaptureEngine: trou de " + std::to_string(missing) + " échantillons comblé par du silence");
    return true;
}

std::shared_ptr<AudioPCMBuffer> AudioCaptureEngine::makeSilenceBuffer(std::int64_t frameCount) {
    if (frameCount <= 0) return nullptr;
    try {
        auto silence = std::make_shared<AudioPCMBuffer>(outputFormat, static_cast<std::uint32_t>(frameCount));
        silence->setFrameLength(static_cast<std::uint32_t>(frameCount));
        return silence;  // zero-filled
    } catch (const std::bad_alloc&) {
        // Caught here so that a lack of memory does not throw through the tap callback; handleGap
        // handles the null.
        return nullptr;
    }
}

std::shared_ptr<AudioPCMBuffer> AudioCaptureEngine::convert(const AudioPCMBuffer& buffer) {
    if (buffer.frameLength() == 0) return nullptr;

    // The converter is kept from buffer to buffer and remade when the input format changes. After
    // a failed creation it is null, so the next buffer tries again.
    if (!audioConverter_ || !lastInputFormat_ || *lastInputFormat_ != buffer.format()) {
        audioConverter_ = converterFactory_.makeConverter(buffer.format(), outputFormat);
        lastInputFormat_ = buffer.format();
        if (!audioConverter_) {
            log_.line("❌ AudioCaptureEngine: Failed to create audio converter");
            return nullptr;
        }
    }

    // The expected length rounded up, plus 32 frames of room: 4096 frames at 48 kHz give 1366 + 32
    // = 1398.
    const auto capacity = static_cast<std::uint32_t>(
        std::ceil(outputFormat.sampleRate * buffer.frameLength() / buffer.format().sampleRate) + 32);
    std::shared_ptr<AudioPCMBuffer> output;
    try {
        output = std::make_shared<AudioPCMBuffer>(outputFormat, capacity);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!audioConverter_->convert(buffer, *output)) return nullptr;
    // A conversion that succeeds without producing a frame is treated like a failed one, so the
    // callbacks get no empty buffer.
    if (output->frameLength() == 0) return nullptr;
    return output;
}

}  // namespace tessarine
