#include "model/PlayerRequiredViewModel.h"

#include <utility>

namespace tessarine {

PlayerRequiredViewModel::PlayerRequiredViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void PlayerRequiredViewModel::appear() {
    mainThread_.check();
    if (state_->isReady || timer_.isScheduled()) return;
    check();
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
    if (!state_->didOpenDownload) {
        state_.modify([](State& s) {
            s.didOpenDownload = true;
            s.statusText = "Installe le Player : cette fenêtre se fermera toute seule.";
        });
    }
    if (deps_.openDownloadPage) deps_.openDownloadPage();
}

}  // namespace tessarine
