#include "audio/CaptureRecovery.h"

#include "platform/VirtualAudioDriver.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace tessarine {

namespace cn = capture_notifications;

CaptureRecovery::CaptureRecovery(TessarineAudioManager& audio, NotificationCenter& notifications, MainQueue& mainQueue,
                                 Log& log, AudioDeviceEvents* deviceEvents)
    : audio_(audio), notifications_(notifications), mainQueue_(mainQueue), log_(log), deviceEvents_(deviceEvents) {
    auto onMain = [&mainQueue, alive = alive_.weak()](std::function<void()> work) {
        mainQueue.post([alive, work = std::move(work)] {
            if (alive) work();
        });
    };
    observers_.push_back(notifications.addObserver(
        cn::kCaptureLost, [this, onMain](const Notification&) { onMain([this] { captureLost(); }); }));
    observers_.push_back(notifications.addObserver(cn::kCaptureStartFailed, [this, onMain](const Notification& n) {
        const std::string why = n.objectString().value_or("the capture did not start");
        onMain([this, why] { captureStartFailed(why); });
    }));
    observers_.push_back(notifications.addObserver(cn::kDefaultOutputChanged, [this, onMain](const Notification& n) {
        const std::string name = n.objectString().value_or("");
        onMain([this, name] { defaultOutputChanged(name); });
    }));
    observers_.push_back(notifications.addObserver(cn::kCaptureStatusChanged, [this, onMain](const Notification& n) {
        if (cn::announcedCaptureState(n.userInfo) == true) onMain([this] { captureRunning(); });
    }));
    observers_.push_back(notifications.addObserver(cn::kToggleCapture, [this, onMain](const Notification& n) {
        // Asked while nothing is captured: only an explicit stop stays stopped.
        if (!cn::captureStateAfterRequest(n.userInfo, false)) onMain([this] { learnerStopped(); });
    }));
    if (deviceEvents_)
        deviceEvents_->watch([onMain, this](AudioDeviceEvents::Change change) {
            onMain([this, change] {
                if (change == AudioDeviceEvents::Change::serverAnswered) serverAnswered();
                devicesChanged();
            });
        });
}

CaptureRecovery::~CaptureRecovery() {
    if (deviceEvents_) deviceEvents_->watch({});
    observers_.clear();
    alive_.reset();
}

// ---- After a loss -------------------------------------------------------------------

void CaptureRecovery::captureLost() {
    mainThread_.check();
    if (phase_ != Phase::idle) return;
    log_.line("🔁 CaptureRecovery: Waiting for the audio output to come back to restart the capture");
    phase_ = Phase::waiting;
    nextDelay_ = firstRetryDelay;
    changedMeanwhile_ = false;
    scheduleTry();
}

void CaptureRecovery::captureRunning() {
    mainThread_.check();
    // The capture is back, whoever started it.
    const bool restarted = phase_ == Phase::restarting;
    // A capture that came back by another way after a failed routing (the
    // restart that follows a change of output whose default could not be
    // set) may record a device nothing plays to: it is checked too, after
    // the wait the next try would have had, so that a routing that keeps
    // failing is not made again at once.
    // A routing that failed because the server went away under it is made
    // again on the new one at once: the failure tells nothing of it.
    const bool afterFailedRouting = phase_ != Phase::idle && routingFailed_;
    const bool failedOnAServerGone = afterFailedRouting && routingFailedAsTheServerWent_;
    const Duration delay = restarted || failedOnAServerGone ? Duration::zero() : nextDelay_;
    if (afterFailedRouting && !restarted && !failedOnAServerGone)
        nextDelay_ = std::min(nextDelay_ * 2, longestRetryDelay);
    stopWatching();
    if (!restarted && !afterFailedRouting) return;
    if (restarted) log_.line("✅ CaptureRecovery: The capture runs again");
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = tryNumber_;
    checkPending_ = true;
    mainQueue_.postAfter(delay, [this, alive, number] {
        if (!alive || number != tryNumber_) return;
        checkPending_ = false;
        checkRoutingOfRunningCapture();
    });
}

void CaptureRecovery::serverAnswered() {
    mainThread_.check();
    // A new server: what failed on the one before tells nothing of it, so
    // the waits start over from the first.
    nextDelay_ = firstRetryDelay;
    if (following_) serverAnsweredDuringFollow_ = true;
    // A restarted capture whose routing is checked after a wait records a
    // device nothing plays to meanwhile: the new server is looked at now.
    if (phase_ == Phase::idle && checkPending_) {
        checkPending_ = false;
        const WeakAlive alive = alive_.weak();
        const std::uint64_t number = ++tryNumber_;
        mainQueue_.post([this, alive, number] {
            if (alive && number == tryNumber_) checkRoutingOfRunningCapture();
        });
    }
}

bool CaptureRecovery::routingWorks(const RoutingReading& reading) {
    return reading.routedAsDefaultOutput && !reading.defaultOutputIsVirtualDevice;
}

void CaptureRecovery::followStarted() {
    following_ = true;
    serverAnsweredDuringFollow_ = false;
    const std::uint64_t number = ++followNumber_;
    const WeakAlive alive = alive_.weak();
    mainQueue_.postAfter(longestStep, [this, alive, number] {
        if (!alive || !isCurrentFollow(number)) return;
        // Its answers may never come (a request lost with the server that
        // went away): the capture may record a device nothing plays to.
        dropFollow();
        routingLost("the routing made again did not end in time");
    });
}

void CaptureRecovery::checkRoutingOfRunningCapture() {
    // The default output may have moved between the routing and the start
    // (a server's configuration that sets it once the server is back): the
    // capture tells only of a change after its start.
    const WeakAlive alive = alive_.weak();
    if (phase_ != Phase::idle) return;
    if (following_) {
        checkAfterFollow_ = true;
        return;
    }
    followStarted();
    const std::uint64_t number = followNumber_;
    audio_.readRouting([this, alive, number](RoutingReading reading) {
        if (!alive || !isCurrentFollow(number)) return;
        // A failed routing leaves the server's view not routed: the
        // learner's choice counts, not what the server showed then.
        if (phase_ != Phase::idle || routingWorks(reading) || !audio_.wantsRouting()) {
            if (phase_ == Phase::idle && routingWorks(reading)) nextDelay_ = firstRetryDelay;
            followingEnded();
            return;
        }
        log_.line("🔄 CaptureRecovery: The default output changed during the restart, routing the capture again");
        followFallbackOutput(reading.defaultOutputIsVirtualDevice);
    });
}

void CaptureRecovery::dropFollow() {
    following_ = false;
    changedDuringFollow_.reset();
    checkAfterFollow_ = false;
}

void CaptureRecovery::followingEnded() {
    following_ = false;
    const bool check = std::exchange(checkAfterFollow_, false);
    if (changedDuringFollow_) {
        const std::string name = *changedDuringFollow_;
        changedDuringFollow_.reset();
        defaultOutputChanged(name);
    } else if (check) {
        checkRoutingOfRunningCapture();
    }
}

void CaptureRecovery::learnerStopped() {
    mainThread_.check();
    if (phase_ == Phase::idle) return;
    log_.line("⏹️ CaptureRecovery: The capture stays stopped as asked; no more tries");
    stopWatching();
}

void CaptureRecovery::stopWatching() {
    phase_ = Phase::idle;
    routingFailed_ = false;
    routingFailedAsTheServerWent_ = false;
    checkPending_ = false;
    ++tryNumber_;
    changedMeanwhile_ = false;
}

void CaptureRecovery::devicesChanged() {
    mainThread_.check();
    switch (phase_) {
        case Phase::idle: return;
        case Phase::waiting:
            // What was missing may be back: no need to wait for the timer.
            tryAt(Duration::zero());
            return;
        case Phase::trying:
        case Phase::restarting: changedMeanwhile_ = true; return;
    }
}

void CaptureRecovery::scheduleTry() {
    if (changedMeanwhile_) {
        changedMeanwhile_ = false;
        tryAt(Duration::zero());
        return;
    }
    const Duration delay = nextDelay_;
    nextDelay_ = std::min(nextDelay_ * 2, longestRetryDelay);
    tryAt(delay);
}

void CaptureRecovery::tryAt(Duration delay) {
    const std::uint64_t number = ++tryNumber_;
    const WeakAlive alive = alive_.weak();
    mainQueue_.postAfter(delay, [this, alive, number] {
        if (alive && number == tryNumber_) tryRouting();
    });
}

void CaptureRecovery::tryRouting() {
    mainThread_.check();
    if (phase_ != Phase::waiting) return;
    phase_ = Phase::trying;
    changedMeanwhile_ = false;
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = tryNumber_;
    mainQueue_.postAfter(longestStep, [this, alive, number] {
        if (alive && number == tryNumber_) tryFailed("the sound server did not answer in time");
    });
    // Both sides of the virtual device: the sink back alone (its source
    // follows a moment later, or never) records nothing.
    audio_.readRouting([this, alive, number](RoutingReading reading) {
        if (!alive || number != tryNumber_ || phase_ != Phase::trying) return;
        const std::string device = VirtualAudioDriver::kDeviceName;
        if (!reading.virtualOutputPresent && !reading.virtualInputPresent)
            tryFailed("the virtual device " + device + " is not there");
        else if (!reading.virtualOutputPresent)
            tryFailed("the output of the virtual device " + device + " is not there");
        else if (!reading.virtualInputPresent)
            tryFailed("the input of the virtual device " + device + " is not there");
        else if (reading.defaultOutputIsVirtualDevice)
            routeForRestart();
        else
            checkAndActivate();
    });
}

void CaptureRecovery::routeForRestart() {
    // What plays on the virtual device alone reaches the capture, but not
    // the learner: the capture would start, then stop again for the routing
    // once the server moves the default to a real output.
    log_.line("🔄 CaptureRecovery: The default output is the virtual device itself, routing through a real output");
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = tryNumber_;
    audio_.readFallbackOutputDevice([this, alive, number](std::optional<AudioDeviceID> output) {
        if (!alive || number != tryNumber_) return;
        if (!output) {
            // Nothing else to play to (a machine with no real output): the
            // capture on the virtual device is all there is, as at launch.
            checkAndActivate();
            return;
        }
        audio_.enableRouting(*output, false, [this, alive, number](std::optional<DriverError> error) {
            if (!alive || number != tryNumber_) return;
            if (error)
                tryFailed(error->description());
            else
                routingBack();
        });
    });
}

void CaptureRecovery::checkAndActivate() {
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = tryNumber_;
    audio_.checkAutoActivation([this, alive, number](AutoActivationResult result) {
        if (!alive || number != tryNumber_) return;
        using Kind = AutoActivationResult::Kind;
        switch (result.kind) {
            case Kind::alreadyRouted: routingBack(); return;
            case Kind::needsActivation:
                audio_.autoActivate([this, alive, number](std::optional<DriverError> error) {
                    if (!alive || number != tryNumber_) return;
                    if (error)
                        tryFailed(error->description());
                    else
                        routingBack();
                });
                return;
            case Kind::driverMissing:
                tryFailed(std::string("the virtual device ") + VirtualAudioDriver::kDeviceName + " is not there");
                return;
            case Kind::error: tryFailed(result.errorText); return;
        }
    });
}

void CaptureRecovery::tryFailed(const std::string& why) {
    mainThread_.check();
    if (phase_ != Phase::trying) return;
    phase_ = Phase::waiting;
    log_.line("⏳ CaptureRecovery: The audio routing cannot be made yet (" + why + ")");
    scheduleTry();
}

void CaptureRecovery::routingBack() {
    mainThread_.check();
    if (phase_ != Phase::trying) return;
    phase_ = Phase::restarting;
    log_.line("✅ CaptureRecovery: The audio routing is back, restarting the capture");
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = tryNumber_;
    mainQueue_.postAfter(longestStep, [this, alive, number] {
        if (alive && number == tryNumber_) captureStartFailed("no answer to the restart");
    });
    notifications_.post(TessarineAudioManager::kDeviceChangedNotification, std::string("start"));
}

void CaptureRecovery::captureStartFailed(const std::string& why) {
    mainThread_.check();
    // Only the outcome of the restart it asked for: the learner's own
    // start that fails leaves the tries as they are.
    if (phase_ != Phase::restarting) return;
    phase_ = Phase::waiting;
    log_.line("⏳ CaptureRecovery: The capture did not start again (" + why + "); trying again");
    scheduleTry();
}

// ---- A default output changed outside ------------------------------------------------

void CaptureRecovery::defaultOutputChanged(const std::string& name) {
    mainThread_.check();
    // One change at a time: the output the next one finds is the one made.
    if (phase_ != Phase::idle) return;
    if (following_) {
        changedDuringFollow_ = name;
        return;
    }
    followStarted();
    const std::uint64_t number = followNumber_;
    const WeakAlive alive = alive_.weak();
    audio_.readRouting([this, alive, name, number](RoutingReading reading) {
        if (!alive || !isCurrentFollow(number)) return;
        // The program's own routing, or a change it made itself; or the
        // learner turned the routing off. The virtual device alone as the
        // default output plays to nobody: that is followed too.
        if (routingWorks(reading) || !audio_.wantsRouting()) {
            followingEnded();
            return;
        }
        log_.line("🔄 CaptureRecovery: The default output became " + name + ", routing the capture through it");
        followFallbackOutput(reading.defaultOutputIsVirtualDevice);
    });
}

void CaptureRecovery::followFallbackOutput(bool virtualDeviceIsDefault) {
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = followNumber_;
    audio_.readFallbackOutputDevice([this, alive, number, virtualDeviceIsDefault](std::optional<AudioDeviceID> output) {
        if (!alive || !isCurrentFollow(number)) return;
        if (!output && virtualDeviceIsDefault) {
            // No real output to play to: the virtual device alone is the
            // routing there is, and the capture records it.
            followingEnded();
            return;
        }
        if (!output) {
            dropFollow();
            routingLost("no real output to route through");
            return;
        }
        routeAgainOn(*output);
    });
}

void CaptureRecovery::routeAgainOn(AudioDeviceID output) {
    const WeakAlive alive = alive_.weak();
    const std::uint64_t number = followNumber_;
    // With the capture's stop before and its restart after the change.
    audio_.enableRouting(output, true, [this, alive, number](std::optional<DriverError> error) {
        if (!alive || !isCurrentFollow(number)) return;
        if (error) {
            dropFollow();
            routingLost(error->description());
        } else {
            nextDelay_ = firstRetryDelay;  // the next failure is the first of its series
            followingEnded();
        }
    });
}

void CaptureRecovery::routingLost(const std::string& why) {
    mainThread_.check();
    log_.line("⚠️ CaptureRecovery: The capture could not follow the new output (" + why + ")");
    notifications_.post(kRoutingLostNotification);
    // The waits go on doubling from where they were: a routing that fails
    // again and again is not made again every second. Unless the server
    // answered anew while it was made: it failed on the server that went.
    const bool serverWent = std::exchange(serverAnsweredDuringFollow_, false);
    const Duration reached = serverWent ? firstRetryDelay : nextDelay_;
    captureLost();
    if (phase_ == Phase::waiting) {
        nextDelay_ = std::max(nextDelay_, reached);
        routingFailed_ = true;
        routingFailedAsTheServerWent_ = serverWent;
    }
}

}  // namespace tessarine
