#pragma once
// Recording of the server's default source, handed over in fixed-size taps.
//
// The stream records 32-bit float samples at the source's own rate and
// channel count. On the main loop thread the read callback gathers frames
// into buffers of the tap size and queues them; a tap thread of the engine
// hands them to the tap handler in order. The sample time of a buffer is the
// stream's read position of its first frame, counted from the start of the
// engine: a hole the server reports, or buffers dropped because the tap
// thread fell more than `maxQueuedBuffers` behind, make it jump, so the loss
// shows as a gap. Pause corks the stream: nothing is recorded meanwhile and
// the read position stands still.
//
// The end of the stream by the server (its source removed, the server gone)
// is reported once as an `ended` event, also when the server moves the
// stream elsewhere as its source goes; a change of the server's default
// sink while the stream runs as `defaultOutputChanged`. Both come on the
// main loop thread; a stop reports nothing.
//
// Threads: control calls from one thread at a time; never from the tap
// handler.

#include "platform/AudioEngine.h"
#include "platform/pulse/PulseConnection.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tessarine {

struct PulseAudioEngineOptions {
    pulse::PulseConnectionOptions connection;
    // Buffers kept for a tap thread that falls behind; older ones are dropped
    // beyond this (about 5.5 s at 48 kHz with 4096-frame taps).
    std::size_t maxQueuedBuffers = 64;
};

class PulseAudioEngine final : public AudioEngine {
public:
    // nullptr when the server cannot be reached.
    static std::unique_ptr<PulseAudioEngine> connect(PulseAudioEngineOptions options);
    ~PulseAudioEngine() override;

    std::optional<AudioFormat> inputFormat() override;

    std::optional<std::string> inputDeviceUID() const override;
    // The server sends silence while nothing plays.
    bool deliversContinuously() const override { return true; }
    void installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    void reset() override;
    void setEventHandler(EventHandler handler) override;

private:
    explicit PulseAudioEngine(PulseAudioEngineOptions options);

    struct Queued {
        AudioPCMBuffer buffer;
        AudioTimeStamp when;
    };

    static void streamStateChanged(pa_stream* stream, void* userdata);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* userdata);
    static void serverChanged(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                              void* userdata);
    static void serverInfoRead(pa_context* context, const pa_server_info* info, void* userdata);
    void report(AudioEngineEvent event);                             // loop thread or lock held
    void watchServer(bool watch);                                    // lock held
    void readAvailable();                                            // loop thread
    void appendBytes(const std::uint8_t* bytes, std::size_t count);  // loop thread
    void appendFrames(const float* frames, std::size_t count);       // loop thread
    void flushPending();                                             // loop thread
    void tapLoop();                                                  // tap thread
    void startTapThread();
    void stopTapThread();
    void disconnectStream();     // lock held
    bool corkStream(bool cork);  // lock held

    PulseAudioEngineOptions options_;
    pulse::PulseConnection connection_;
    std::string sourceName_;  // the default source when the format was read

    // Tap configuration; written under the loop's lock, read by the read
    // callback.
    std::uint32_t bufferSize_ = 0;
    AudioFormat tapFormat_{};
    TapHandler handler_;

    // Loop-thread state.
    pa_stream* stream_ = nullptr;
    EventHandler eventHandler_;
    bool streamReady_ = false;  // connected and watched, until the stop
    bool endReported_ = false;
    std::string defaultSinkName_;                   // the default sink while the stream runs
    std::uint32_t sourceIndex_ = PA_INVALID_INDEX;  // the source it records
    std::int64_t readPosition_ = 0;                 // frames read or skipped since the start
    std::optional<AudioPCMBuffer> pending_;
    std::int64_t pendingStart_ = 0;
    std::vector<std::uint8_t> partialFrame_;  // bytes of a frame split between reads

    // Hand-over to the tap thread.
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Queued> queue_;
    bool tapRunning_ = false;
    std::thread tapThread_;
};

class PulseAudioEngineFactory final : public AudioEngineFactory {
public:
    explicit PulseAudioEngineFactory(PulseAudioEngineOptions options = {}) : options_(std::move(options)) {}
    std::unique_ptr<AudioEngine> makeEngine() override { return PulseAudioEngine::connect(options_); }

private:
    PulseAudioEngineOptions options_;
};

}  // namespace tessarine
