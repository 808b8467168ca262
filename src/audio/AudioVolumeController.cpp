/*
 * Applies a volume level to a real output device, looking behind a combined or virtual default
 * output when needed. setVolume() queues the coroutine apply(), which converts the level to a
 * percent and hands applyNow() to the queue's offMainThread(). applyNow() picks the device and
 * sets it, then apply() resumes and calls the completion. The default output is looked up afresh
 * for each change, so nothing about devices is remembered between calls.
 */
#include "audio/AudioVolumeController.h"

#include "audio/AudioDevice.h"

#include <cmath>

namespace tessarine {

namespace {

bool mentions(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::optional<AudioDeviceID> findPhysicalOutputDevice(AudioSystem& audioSystem) {
    for (AudioDeviceID device : allAudioDevices(audioSystem)) {
        // An input-only device such as a microphone is passed over here.
        if (!hasStreams(audioSystem, device, AudioScope::output)) continue;
        if (isAggregateOrMultiOutput(audioSystem, device)) continue;
        const auto name = audioDeviceName(audioSystem, device);
        if (mentions(name, "Tessarine") || mentions(name, "BlackHole")) continue;
        return device;
    }
    return std::nullopt;
}

AudioVolumeController::AudioVolumeController(AudioSystem& audioSystem, AudioOperationQueue& operations, Log& log)
    : audioSystem_(audioSystem), operations_(operations), log_(log) {}

AudioVolumeController::~AudioVolumeController() {
    // Cancelling comes first so that no further operation of this object can start a call. The
    // wait then covers a call already running, which uses this object through its captured
    // pointer.
    operations_.cancel(this);
    operations_.waitForRunningCall();
}

int AudioVolumeController::percentFor(float volume) {
    // NaN needs its own test: it would pass both range checks, and converting it to int is
    // undefined.
    if (std::isnan(volume) || volume < 0.0f) return 0;
    if (volume > 1.0f) return 100;
    // For example, 0.756 gives 75, not 76.
    return static_cast<int>(volume * 100.0f);
}

void AudioVolumeController::setVolume(float volume, std::function<void()> completion) {
    mainThread_.check();
    operations_.add(this, apply(volume, std::move(completion)));
}

void AudioVolumeController::setDeviceVolume(AudioDeviceID device, int percent) {
    // The floating divisor matters: 75 becomes 0.75, whereas integer division would give 0 for
    // everything below 100.
    const AudioStatus status = audioSystem_.setOutputVolume(device, percent / 100.0);
    if (status != kAudioStatusOK)
        log_.line("⚠️ Could not set the volume of " + audioDeviceName(audioSystem_, device) +
                  " (status: " + std::to_string(status) + ")");
}

Async<void> AudioVolumeController::apply(float volume, std::function<void()> completion) {
    const int percent = percentFor(volume);
    // The percent is captured by value because the call may outlive this coroutine's frame.
    co_await operations_.offMainThread([this, percent] { applyNow(percent); });
    if (completion) completion();
}

void AudioVolumeController::applyNow(int percent) {
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    if (!output) {
        log_.line("⚠️ Could not get current output device");
        return;
    }
    const auto outputName = audioDeviceName(audioSystem_, *output);
    const bool combined = isAggregateOrMultiOutput(audioSystem_, *output);
    // An ordinary output takes the volume directly. A combined device or one named "Tessarine"
    // goes on to the search below, even if it is not combined.
    if (!combined && !mentions(outputName, "Tessarine")) {
        setDeviceVolume(*output, percent);
        log_.line("🔊 Volume set to " + std::to_string(percent) + "%");
        return;
    }
    // The real output inside the default one, else any physical one.
    std::optional<AudioDeviceID> physical;
    // For a default output combining "BlackHole 2ch" and "Speakers", the first is skipped by name
    // and "Speakers" is chosen if it has output streams. For a virtual device that is not combined
    // the list is empty, so the loop does nothing.
    for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *output)) {
        const auto subName = audioDeviceName(audioSystem_, sub);
        if (!mentions(subName, "Tessarine") && !mentions(subName, "BlackHole") &&
            hasStreams(audioSystem_, sub, AudioScope::output)) {
            physical = sub;
            break;
        }
    }
    // This fallback takes the first physical output of the whole system, which need not belong to
    // the default device.
    if (!physical) physical = findPhysicalOutputDevice(audioSystem_);
    if (!physical) {
        log_.line("⚠️ No physical output device found, setting the volume of " + outputName);
        // Last resort: with no physical output at all, the default device itself gets the volume.
        setDeviceVolume(*output, percent);
    } else {
        setDeviceVolume(*physical, percent);
        log_.line("🔊 Volume set to " + std::to_string(percent) + "% on " + audioDeviceName(audioSystem_, *physical) +
                  " behind " + outputName);
    }
}

}  // namespace tessarine
