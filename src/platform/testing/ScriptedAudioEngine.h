#pragma once
// An audio engine that plays a script instead of recording: the test hands
// it buffers with the time stamps it wants (synthetic ones, or a WAV file cut
// into taps) and they reach the tap handler at once, on the test's thread,
// whatever the engine's state (so a test can play a buffer tapped just as
// the engine was paused).
//
// ScriptedAudioEngineFactory makes the engines and keeps, for each one, a
// ScriptedAudioInput the test drives and reads; an input outlives its
// engine, and delivering to an engine that is gone (or has no tap) does
// nothing. A delivery still running when the tap is removed runs to its end,
// as with engines whose tap thread is not waited for; tests use that to play
// a late tap callback. Thread-safe.

#include "platform/AudioEngine.h"
#include "platform/testing/WavFile.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessarine::testing {

struct ScriptedBuffer {
    AudioPCMBuffer buffer;
    std::int64_t sampleTime = 0;
};

// A buffer of `frames` frames whose samples all hold `value`.
AudioPCMBuffer constantBuffer(AudioFormat format, std::uint32_t frames, float value = 0.25f);
// A sine tone; frame i is sin(2π f (startFrame + i) / rate) × amplitude on
// every channel, so consecutive buffers join without a seam.
AudioPCMBuffer sineBuffer(AudioFormat format, std::uint32_t frames, double frequency, double amplitude,
                          std::int64_t startFrame);
// The audio cut into taps of `bufferSize` frames (the last one shorter),
// stamped one after the other from `firstSampleTime`.
std::vector<ScriptedBuffer> tapsFromAudio(const WavAudio& audio, std::uint32_t bufferSize,
                                          std::int64_t firstSampleTime = 0);

class ScriptedAudioInput {
public:
    enum class State { idle, running, paused, stopped };

    // Calls the tap handler with the buffer, if a tap is installed; true
    // when it was called.
    bool deliver(const AudioPCMBuffer& buffer, std::int64_t sampleTime);
    // Delivers each buffer in turn; the number delivered.
    std::size_t deliver(const std::vector<ScriptedBuffer>& script);
    // Hands the event to the engine's event handler, if one is set and the
    // engine is running or paused (a real engine reports nothing after its
    // stop); true when it was handed over.
    bool report(const AudioEngineEvent& event);

    State state() const;
    bool hasTap() const;
    std::uint32_t tapBufferSize() const;
    std::optional<AudioFormat> tapFormat() const;
    int startCount() const;
    bool isAlive() const;  // its engine has not been destroyed
    // Every start, pause and stop of its engine ("start", "pause", "stop")
    // with the thread it came from, in order.
    std::vector<std::pair<std::string, std::thread::id>> controlCalls() const;

private:
    friend class ScriptedAudioEngine;
    mutable std::mutex mutex_;
    std::shared_ptr<AudioEngine::TapHandler> handler_;
    std::shared_ptr<AudioEngine::EventHandler> eventHandler_;
    std::uint32_t bufferSize_ = 0;
    std::optional<AudioFormat> format_;
    State state_ = State::idle;
    int starts_ = 0;
    bool alive_ = true;
    std::vector<std::pair<std::string, std::thread::id>> controlCalls_;
};

class ScriptedAudioEngineFactory final : public AudioEngineFactory {
public:
    // What the next engines report and do.
    void setInputFormat(std::optional<AudioFormat> format);
    // The UID of the input the next engines say they record (none: they
    // cannot tell).
    void setInputDeviceUID(std::optional<std::string> uid);
    void setFailToMake(bool fail);
    // Whether the next engines say they deliver buffers all the time.
    void setDeliversContinuously(bool continuously);
    // Every later start() of an engine throws AudioEngineError(message);
    // none lets starts succeed.
    void setStartError(std::optional<std::string> message);
    // While stops are held, an engine's stop() waits until they are
    // released (at most five seconds), so a test can act while a stop is
    // under way.
    void holdStops();
    void releaseStops();

    std::unique_ptr<AudioEngine> makeEngine() override;

    int madeCount() const;
    // The input of the engine made last (nullptr before the first).
    std::shared_ptr<ScriptedAudioInput> latest() const;

private:
    friend class ScriptedAudioEngine;
    void waitWhileStopsHeld();

    mutable std::mutex mutex_;
    std::condition_variable stopsReleased_;
    bool stopsHeld_ = false;
    std::optional<AudioFormat> inputFormat_ = AudioFormat{48000.0, 2};
    std::optional<std::string> inputDeviceUID_;
    bool failToMake_ = false;
    bool deliversContinuously_ = false;
    std::optional<std::string> startError_;
    int made_ = 0;
    std::shared_ptr<ScriptedAudioInput> latest_;
};

class ScriptedAudioEngine final : public AudioEngine {
public:
    ScriptedAudioEngine(ScriptedAudioEngineFactory& factory, std::shared_ptr<ScriptedAudioInput> input,
                        std::optional<AudioFormat> inputFormat, std::optional<std::string> inputDeviceUID = {},
                        bool deliversContinuously = false);
    ~ScriptedAudioEngine() override;

    std::optional<AudioFormat> inputFormat() override { return inputFormat_; }
    std::optional<std::string> inputDeviceUID() const override { return inputDeviceUID_; }
    bool deliversContinuously() const override { return deliversContinuously_; }
    void installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    void reset() override {}
    void setEventHandler(EventHandler handler) override;

private:
    ScriptedAudioEngineFactory& factory_;
    std::shared_ptr<ScriptedAudioInput> input_;
    std::optional<AudioFormat> inputFormat_;
    std::optional<std::string> inputDeviceUID_;
    bool deliversContinuously_ = false;
};

}  // namespace tessarine::testing
