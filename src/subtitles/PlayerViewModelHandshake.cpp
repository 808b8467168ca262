// The coordinator's side of the handshake with the audio manager around a
// change of the audio devices: stop and confirm before it, restart after it,
// and restart a running capture when a change comes unannounced.

#include "subtitles/PlayerViewModel.h"

#include "model/CaptureNotifications.h"

#include <nlohmann/json.hpp>

namespace tessarine {

// Sorts the request by its text. A "stop" is spawned at once, while "start" and everything else
// wait deviceChangeRestartDelay on the main queue. The two delayed paths differ in what they
// trust: "start" relies on the flag left by an earlier "stop", the fallback on whether a capture
// is running when the delay ends.
void PlayerViewModel::handleDeviceChangeNotification(const Notification& notification) {
    // No object, an object that is not text, or other text: a restart.
    const std::string request = notification.objectString().value_or("restart");
    // The delayed callbacks carry this weak token and test it before touching `this`, so one that
    // fires after alive_ has been released does nothing.
    std::weak_ptr<bool> alive = alive_;
    if (request == "stop") {
        spawn(performCaptureLifecycle([this] { return handleDeviceChangeStop(); }));
    } else if (request == "start") {
        mainQueue_.postAfter(deviceChangeRestartDelay, [this, alive] {
            if (!alive.expired()) restartCaptureAfterDeviceChange();
        });
    } else {
        mainQueue_.postAfter(deviceChangeRestartDelay, [this, alive] {
            if (!alive.expired()) handleDeviceChanged();
        });
    }
}

Async<void> PlayerViewModel::handleDeviceChangeStop() {
    // Read before the stop, because stopCaptureAsync sets isCapturing to false and the later
    // "start" would then find nothing to restart.
    shouldRestartCaptureAfterDeviceChange_ = state().isCapturing;
    if (state().isCapturing) {
        log_.line("🛑 Stopping capture before audio device change...");
        co_await stopCaptureAsync();
    } else {
        log_.line("🛑 Audio device changing, but capture not active");
        // The confirmation goes out even with nothing to stop; on the other branch
        // stopCaptureAsync posts it.
        notifications_.post(kCaptureStoppedNotification);
    }
}

Async<void> PlayerViewModel::stopCaptureAsync() {
    co_await stopAudioCaptureInBackground();
    // Runs after the audio has stopped but before isCapturing is cleared below, so closing results
    // still pass the check in handleTranscription.
    co_await stopRecognitionAndTakeLastResults();

    modify([](State& state) {
        state.isCapturing = false;
        state.isCapturePaused = false;
        state.captureStatus = CaptureStatus::idle();
    });
    currentPartialSegment_.reset();
    clearSubtitlesTimer_.cancel();
    co_await flushCuePipeline();

    log_.line("✅ Capture fully stopped, sending confirmation...");
    notifications_.post(kCaptureStoppedNotification);
    postCaptureStatusChanged(false);
}

void PlayerViewModel::restartCaptureAfterDeviceChange() {
    if (!shouldRestartCaptureAfterDeviceChange_) {
        log_.line("▶️ Audio device changed, but no capture restart needed");
        return;
    }
    log_.line("▶️ Restarting capture after audio device change...");
    // Cleared before the start, so a second "start" without a new "stop" restarts nothing.
    shouldRestartCaptureAfterDeviceChange_ = false;
    spawn(performCaptureLifecycle([this] { return startCapture(); }));
}

void PlayerViewModel::handleDeviceChanged() {
    if (!state().isCapturing) {
        log_.line("🔄 Audio device changed, but capture not active - skipping restart");
        return;
    }
    log_.line("🔄 Audio device changed, restarting capture...");
    spawn(restartAfterUnannouncedChange());
}

Async<void> PlayerViewModel::restartAfterUnannouncedChange() {
    co_await performCaptureLifecycle([this] { return stopCapture(); });
    co_await sleepFor(mainQueue_, deviceChangeRestartGap);
    co_await performCaptureLifecycle([this] { return startCapture(); });
}

}  // namespace tessarine
