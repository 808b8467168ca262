#pragma once
// Word from the sound server that its devices changed: a device added or
// removed, or the server answering again after it went away (a restart).
// For whoever waits for a device to come back while nothing records (a
// recording's own stream tells of its end itself, see AudioEngine).
//
// Threads: watch() and the destructor from one thread at a time. The
// handler is called on a thread of the implementation, one call at a time;
// it must return quickly (post to the main queue) and may be called for a
// change that made no difference. Once watch() has returned, the handler it
// replaced is no longer called.
//
// Implementations: PulseDeviceEvents (platform/pulse/) and
// testing::ManualAudioDeviceEvents.

#include <functional>

namespace tessarine {

class AudioDeviceEvents {
public:
    enum class Change {
        devices,  // a device added or removed
        // A connection to the server made anew: the server answers again
        // (started again after it went away, or for the first time); its
        // devices are all new.
        serverAnswered,
    };
    using Handler = std::function<void(Change)>;

    virtual ~AudioDeviceEvents() = default;
    // Tells every change from now on to `handler`; an empty one ends the telling.
    virtual void watch(Handler handler) = 0;
};

}  // namespace tessarine
