#pragma once
// The capture side of the sound server: an engine that records the default
// input in its native format and hands it over in blocks ("taps").
//
// Threads: the factory and the engine's control calls belong to one thread at
// a time (the capture service serialises them). The tap handler runs on the
// engine's own tap thread, one call at a time, in order. After removeTap() or
// stop() has returned the handler is not called again, but a call that had
// already begun may still be finishing (PulseAudioEngine waits for it; other
// engines need not), so the handler must cope with a late call.
//
// Implementations: PulseAudioEngineFactory (platform/pulse/) and
// testing::ScriptedAudioEngineFactory.

#include "platform/AudioBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessarine {

// Where a tapped buffer sits on the input's clock: the input sample index of
// its first frame. Counted from the start of the engine; when the server or
// the engine lost frames, the next buffer's sample time jumps past them.
struct AudioTimeStamp {
    std::int64_t sampleTime = 0;
};

// What an engine reports of its input by itself, while it runs.
struct AudioEngineEvent {
    enum class Kind {
        // The recording has ended without a stop: the input is gone (its
        // device removed) or the sound server went away. Once per start.
        ended,
        // The sound server's default output is now another device than at
        // the start; the recording goes on.
        defaultOutputChanged,
        // An output of the sound server went away (unplugged, its module
        // unloaded); the recording goes on.
        outputRemoved,
    };
    Kind kind = Kind::ended;
    // The server's reason for an end; the new output's name for a change;
    // nothing for a removed output.
    std::string detail;
};

// A failure of the engine itself (server unreachable, stream refused).
class AudioEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
};

class AudioEngine {
public:
    using TapHandler = std::function<void(const AudioPCMBuffer& buffer, AudioTimeStamp when)>;
    using EventHandler = std::function<void(const AudioEngineEvent& event)>;

    virtual ~AudioEngine() = default;

    // The native format of the default input; none when the engine has no
    // input or its format cannot be read.
    virtual std::optional<AudioFormat> inputFormat() = 0;
    // The UID (AudioSystem::deviceUID) of the input it records, once read by
    // inputFormat(): the default input then, which may have changed since
    // the caller looked. None where the engine cannot tell.
    virtual std::optional<std::string> inputDeviceUID() const { return std::nullopt; }
    // True when a running input delivers buffers all the time, silence
    // included (a sound server's recording stream): buffers that stop
    // coming then mean the recording stalled.
    virtual bool deliversContinuously() const { return false; }
    // Delivers the input in buffers of `bufferSize` frames (shorter only
    // around a loss) in `format`, which must be the native format.
    virtual void installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler) = 0;
    virtual void removeTap() = 0;

    // Starts or resumes the input. Throws AudioEngineError.
    virtual void start() = 0;
    // Holds the input; start() resumes it.
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Drops what the engine prepared; it can be started again.
    virtual void reset() = 0;

    // Receives the engine's events from the start to the stop, on a thread
    // of the engine (it must return quickly and never call the engine). Set
    // before start().
    virtual void setEventHandler(EventHandler handler) = 0;
};

class AudioEngineFactory {
public:
    virtual ~AudioEngineFactory() = default;
    // A new engine on the default input; nullptr when none can be made.
    virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
};

}  // namespace tessarine
