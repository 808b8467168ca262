#pragma once
// Records the sound the computer plays. The virtual device "Tessarine Audio"
// returns the system output as the default input; this service taps that
// input in its native format, converts each tapped buffer to 16 kHz mono
// float, fills jumps of the input clock with silence (at most 10 s), counts
// the session's samples and hands every result, synchronously, to the two
// callbacks the live-session coordinator installs.
//
// Threads: start, stop, pause and resume come from the main thread (or, for
// stopCaptureAsync, the service's stop queue) and are serialised. The tap
// callback and both callbacks run on the audio engine's tap thread, so
// whatever the callbacks touch must be safe there; they must return quickly
// and never call stop() (stop waits for the callback that would call it).
// The capture flags are atomics read on the tap thread. A semaphore guards
// the body of the tap callback against stop: stop waits for a callback in
// progress, and a callback that obtains the semaphore after stop has begun
// drops its buffer without touching the converter.

#include "audio/CapturedAudio.h"
#include "platform/AliveToken.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioCapturePermission.h"
#include "platform/AudioEngine.h"
#include "platform/AudioSystem.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/SampleRateConverter.h"
#include "platform/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

namespace tessarine {

// A callback the tap thread reads while the main thread may replace it.
template <typename Argument>
class CaptureCallback {
public:
    using Function = std::function<void(const Argument&)>;

    CaptureCallback& operator=(Function function) {
        auto next = function ? std::make_shared<const Function>(std::move(function)) : nullptr;
        std::lock_guard guard(mutex_);
        function_ = std::move(next);
        return *this;
    }
    CaptureCallback& operator=(std::nullptr_t) { return *this = Function{}; }
    explicit operator bool() const { return load() != nullptr; }
    std::shared_ptr<const Function> load() const {
        std::lock_guard guard(mutex_);
        return function_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Function> function_;
};

class AudioCaptureEngine {
public:
    using Buffer = std::shared_ptr<const AudioPCMBuffer>;

    // Tap size, in input frames (about 85 ms at 48 kHz).
    static constexpr std::uint32_t bufferSize = 4096;
    // Every delivered buffer: 32-bit float, 16 kHz, one channel.
    static constexpr AudioFormat outputFormat{16000.0, 1};
    // Longest silence put in for one jump of the input clock (10 s).
    static constexpr std::int64_t maxGapFillSamples = 160000;
    // An input that delivers all the time (AudioEngine::deliversContinuously)
    // and has delivered nothing for this long while running has stalled:
    // the server still shows the recording, but no sound will come. Once
    // watched for (watchForStalls), that is told as the end of the
    // recording, and the session treats it as a loss. Looked at every
    // `stallCheckInterval` on the main queue.
    static constexpr Duration defaultStalledRecordingLimit = seconds(5);
    static constexpr Duration stallCheckInterval = seconds(1);

    AudioCaptureEngine(AudioSystem& audioSystem, AudioEngineFactory& engineFactory,
                       SampleRateConverterFactory& converterFactory, AudioCapturePermission& permission,
                       MainQueue& mainQueue, Log& log);
    ~AudioCaptureEngine();
    AudioCaptureEngine(const AudioCaptureEngine&) = delete;
    AudioCaptureEngine& operator=(const AudioCaptureEngine&) = delete;

    // Every converted tap buffer (never inserted silence).
    CaptureCallback<Buffer> onAudioBuffer;
    // Every converted tap buffer and every inserted silence, silence first.
    CaptureCallback<CapturedAudio> onCapturedAudio;
    // What the audio engine reports by itself during a session: the end of
    // the recording (its input or the sound server gone; the session stays
    // open until stop; also a recording that stalled) and a change of the
    // default output. On a thread of the engine (a stall: on the main
    // queue); logged first.
    CaptureCallback<AudioEngineEvent> onEngineEvent;

    // Asks for permission to record audio; `completion` gets the answer
    // (on Linux at once: granted).
    void requestPermission(std::function<void(bool granted)> completion);

    // Starts a session; nothing when one runs. Throws AudioCaptureError, or
    // the audio engine's AudioEngineError unchanged.
    void start();
    // Ends the session after any tap callback in progress; nothing when idle.
    // `sessionSamples` keeps its value until the next start.
    void stop();
    // Runs stop() on the service's stop queue, then `completion` on the main
    // queue.
    void stopCaptureAsync(std::function<void()> completion);
    void pause();
    void resume();

    bool isCapturing() const { return isCapturing_.load(); }
    bool isPaused() const { return isPaused_.load(); }
    // 16 kHz samples handed on in this session, inserted silence included.
    std::int64_t sessionSamples() const { return sessionSamples_.load(); }

    // Runs on the tap thread once a buffer has passed the capture check and
    // before the callback waits for the semaphore; lets a test park a
    // callback in the window where stop can overtake it. Set while idle.
    void setTapCheckedHookForTesting(std::function<void()> hook) { tapCheckedHook_ = std::move(hook); }
    // Watches the sessions from the next start for a stall of `limit`. Only
    // where the main queue's clock runs with the sound: a test clock moved
    // by hand past a real recording would see stalls that are not there.
    // Set while idle.
    void watchForStalls(Duration limit) { stalledRecordingLimit_ = limit; }

private:
    void stopLocked();
    void watchDeliveries(std::uint64_t session);
    void checkDeliveries(std::uint64_t session);
    double clockSeconds() const;
    void handleEngineEvent(const AudioEngineEvent& event);
    void handleTapBuffer(const AudioPCMBuffer& buffer, AudioTimeStamp when, const AudioFormat& nativeFormat);
    bool handleGap(AudioTimeStamp when, const AudioFormat& nativeFormat);
    std::shared_ptr<AudioPCMBuffer> makeSilenceBuffer(std::int64_t frameCount);
    std::shared_ptr<AudioPCMBuffer> convert(const AudioPCMBuffer& buffer);

    AudioSystem& audioSystem_;
    AudioEngineFactory& engineFactory_;
    SampleRateConverterFactory& converterFactory_;
    AudioCapturePermission& permission_;
    MainQueue& mainQueue_;
    Log& log_;

    std::mutex controlMutex_;  // serialises start, stop, pause and resume
    std::unique_ptr<AudioEngine> audioEngine_;

    std::atomic<bool> isCapturing_{false};
    std::atomic<bool> isPaused_{false};
    std::atomic<std::int64_t> sessionSamples_{0};
    std::atomic<bool> isProcessingCallback_{false};
    // When the last tap buffer came (or the session started or resumed),
    // in seconds of the main queue's clock; the session the deliveries are
    // watched for (each start and stop begins a new one).
    std::atomic<double> lastDeliveryAt_{0};
    std::optional<Duration> stalledRecordingLimit_;
    std::atomic<std::uint64_t> sessionNumber_{0};
    AliveToken alive_;
    std::binary_semaphore callbackCompletionSemaphore_{1};

    // Tap-thread state: touched by the tap callback while it holds the
    // semaphore, and by start and stop while no callback can reach it.
    std::optional<std::int64_t> lastTapEndSampleTime_;
    std::unique_ptr<SampleRateConverter> audioConverter_;
    std::optional<AudioFormat> lastInputFormat_;

    std::function<void()> tapCheckedHook_;

    // Where stopCaptureAsync stops, one stop after another. Last: its tasks
    // use the rest.
    SerialQueue stopQueue_{"capture stop"};
};

}  // namespace tessarine
