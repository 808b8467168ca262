#pragma once
// The computer's output volume, as the player window's slider sets it.
//
// While the routing is on, the default output is the multi-output device,
// whose own volume would also turn down what the virtual device hands to the
// capture. So the volume goes to the real output the learner hears: the
// default output itself when it is an ordinary device, else the real device
// inside it (or, without one, the first physical output), each set directly
// through the sound server; the default output never changes.
//
// Threads: main thread. Each change runs on the shared AudioOperationQueue,
// after the routing operations asked for before it, so it never acts on a
// half-built routing; its round trips to the server run on the queue's
// worker thread. Nothing is reported to the caller: failures are
// console lines.

#include "audio/AudioOperationQueue.h"
#include "platform/AudioSystem.h"
#include "platform/Log.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <optional>

namespace tessarine {

class AudioVolumeController {
public:
    AudioVolumeController(AudioSystem& audioSystem, AudioOperationQueue& operations, Log& log);
    ~AudioVolumeController();
    AudioVolumeController(const AudioVolumeController&) = delete;
    AudioVolumeController& operator=(const AudioVolumeController&) = delete;

    // Sets the volume, 0...1 as the slider gives it; `completion` runs once
    // it has been applied (or has failed).
    void setVolume(float volume, std::function<void()> completion = {});

    // The whole percent of a volume: clamped to 0...1 (NaN counts as 0),
    // times 100, truncated toward zero.
    static int percentFor(float volume);

private:
    Async<void> apply(float volume, std::function<void()> completion);
    // The server's part of a change (on the worker).
    void applyNow(int percent);
    void setDeviceVolume(AudioDeviceID device, int percent);

    AudioSystem& audioSystem_;
    AudioOperationQueue& operations_;
    Log& log_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

// The first device with output streams that is not combined and whose name
// holds none of "Tessarine" and "BlackHole".
std::optional<AudioDeviceID> findPhysicalOutputDevice(AudioSystem& audioSystem);

}  // namespace tessarine
