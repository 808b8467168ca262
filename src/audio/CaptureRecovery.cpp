#include "audio/CaptureRecovery.h"

#include "model/CaptureNotifications.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessarine {

CaptureRecovery::CaptureRecovery(TessarineAudioManager& audio, NotificationCenter& notifications, MainQueue& mainQueue,
                                 Log& log)
    : audio_(audio), notifications_(notifications), mainQueue_(mainQueue), log_(log) {
    auto onMain = [&mainQueue, alive = alive_.weak()](std::function<void()> work) {
        mainQueue.post([alive, work = std::move(work)] {
            if (alive) work();
        });
    };
    observers_.push_back(notifications.addObserver(
        kCaptureLostNotification, [this, onMain](const Notification&) { onMain([this] { captureLost(); }); }));
    observers_.push_back(
        notifications.addObserver(kDefaultOutputChangedNotification, [this, onMain](const Notification& n) {
            const std::string name = n.objectString().value_or("");
            onMain([this, name] { defaultOutputChanged(name); });
        }));
    observers_.push_back(
        notifications.addObserver(capture_notifications::kCaptureStatusChanged, [this, onMain](const Notification& n) {
            const auto it = n.userInfo.find("isCapturing");
            if (it == n.userInfo.end() || !it->is_boolean() || !it->get<bool>()) return;
            onMain([this] {
                // The capture is back, whoever started it.
                watching_ = false;
            });
        }));
}

CaptureRecovery::~CaptureRecovery() {
    observers_.clear();
    alive_.reset();
}

// ---- After a loss -------------------------------------------------------------------

void CaptureRecovery::captureLost() {
    mainThread_.check();
    if (watching_) return;
    log_.line("🔁 CaptureRecovery: Waiting for the audio output to come back to restart the capture");
    watching_ = true;
    nextDelay_ = firstRetryDelay;
    scheduleTry();
}

void CaptureRecovery::scheduleTry() {
    const WeakAlive alive = alive_.weak();
    const Duration delay = nextDelay_;
    nextDelay_ = std::min(nextDelay_ * 2, longestRetryDelay);
    mainQueue_.postAfter(delay, [this, alive] {
        if (alive) tryRouting();
    });
}

void CaptureRecovery::tryRouting() {
    mainThread_.check();
    if (!watching_ || trying_) return;
    trying_ = true;
    const WeakAlive alive = alive_.weak();
    audio_.checkAutoActivation([this, alive](AutoActivationResult result) {
        if (!alive) return;
        using Kind = AutoActivationResult::Kind;
        switch (result.kind) {
            case Kind::alreadyRouted: routingBack(); return;
            case Kind::needsActivation:
                audio_.autoActivate([this, alive](std::optional<DriverError> error) {
                    if (!alive) return;
                    if (error)
                        tryFailed(error->description());
                    else
                        routingBack();
                });
                return;
            case Kind::driverMissing: tryFailed("the virtual device Tessarine Audio is not there"); return;
            case Kind::error: tryFailed(result.errorText); return;
        }
    });
}

void CaptureRecovery::tryFailed(const std::string& why) {
    mainThread_.check();
    trying_ = false;
    if (!watching_) return;
    log_.line("⏳ CaptureRecovery: The audio routing cannot be made yet (" + why + ")");
    scheduleTry();
}

void CaptureRecovery::routingBack() {
    mainThread_.check();
    trying_ = false;
    if (!watching_) return;
    watching_ = false;
    log_.line("✅ CaptureRecovery: The audio routing is back, restarting the capture");
    notifications_.post(TessarineAudioManager::kDeviceChangedNotification, std::string("start"));
}

// ---- A default output changed outside ------------------------------------------------

void CaptureRecovery::defaultOutputChanged(const std::string& name) {
    mainThread_.check();
    if (watching_) return;
    const WeakAlive alive = alive_.weak();
    audio_.readRouting([this, alive, name](RoutingReading reading) {
        if (!alive) return;
        // The program's own routing, or a change it made itself; or the
        // learner turned the routing off.
        if (reading.routedAsDefaultOutput || !audio_.isTessarineRoutingEnabled()) return;
        log_.line("🔄 CaptureRecovery: The default output became " + name + ", routing the capture through it");
        audio_.readFallbackOutputDevice([this, alive](std::optional<AudioDeviceID> output) {
            if (!alive) return;
            if (!output) {
                routingLost("no real output to route through");
                return;
            }
            routeAgainOn(*output);
        });
    });
}

void CaptureRecovery::routeAgainOn(AudioDeviceID output) {
    const WeakAlive alive = alive_.weak();
    // With the capture's stop before and its restart after the change.
    audio_.enableRouting(output, true, [this, alive](std::optional<DriverError> error) {
        if (!alive || !error) return;
        routingLost(error->description());
    });
}

void CaptureRecovery::routingLost(const std::string& why) {
    mainThread_.check();
    log_.line("⚠️ CaptureRecovery: The capture could not follow the new output (" + why + ")");
    notifications_.post(kRoutingLostNotification);
    captureLost();
}

}  // namespace tessarine
