/*
 * Waits for the player to be installed: appear checks at once and then polls on a timer, and the
 * first successful check stops the timer, publishes the ready state and calls onReady. Later
 * checks return early, so onReady is called once at most.
 */
#include "model/PlayerRequiredViewModel.h"

#include <utility>

namespace tessarine {

PlayerRequiredViewModel::PlayerRequiredViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void PlayerRequiredViewModel::appear() {
    mainThread_.check();
    if (state_->isReady || timer_.isScheduled()) return;
    check();
    // The check above may have succeeded already, and then no timer is needed.
    if (state_->isReady) return;
    timer_ = deps_.mainQueue.schedule(kCheckInterval, true, [this] { check(); });
}

void PlayerRequiredViewModel::disappear() {
    mainThread_.check();
    timer_.cancel();
}

void PlayerRequiredViewModel::check() {
    mainThread_.check();
    if (state_->isReady) return;
    if (!deps_.checkInstalled || !deps_.checkInstalled()) return;
    timer_.cancel();
    state_.modify([](State& s) { s.isReady = true; });
    if (deps_.onReady) deps_.onReady();
}

void PlayerRequiredViewModel::openDownload() {
    mainThread_.check();
    // Publishes on the first request, or to clear an earlier failure; otherwise the install status
    // is already showing.
    if (!state_->didOpenDownload || !state_->unopenedPageAddress.empty()) {
        state_.modify([](State& s) {
            s.didOpenDownload = true;
            s.statusText = kInstallStatus;
            s.unopenedPageAddress.clear();
        });
    }
    if (!deps_.openDownloadPage) return;
    WeakAlive alive = alive_.weak();
    deps_.openDownloadPage([this, alive](const std::string& address) {
        // The answer may come after this object is gone, so the token is tested before state_.
        if (alive.expired() || state_->isReady) return;
        state_.modify([&address](State& s) {
            s.statusText = kPageNotOpenedStatus;
            s.unopenedPageAddress = address;
        });
    });
}

}  // namespace tessarine
