/*
 * Every writer first checks the thread, then edits the status inside a single modify call on the
 * shared observable, which hands the result to the observers. The three lifecycle methods set
 * several fields in that one edit, so that observers don't see a half-changed status such as a new
 * symbol beside an old message.
 */
#include "model/AppStateService.h"

#include <utility>

namespace tessarine {

void AppStateService::setStatusMessage(std::optional<std::string> message) {
    mainThread_.check();
    // The lambda refers to the parameter and moves from it, so it can run only once and only
    // during this call.
    status_.modify([&](AppStatus& s) { s.statusMessage = std::move(message); });
}

void AppStateService::setTransitioning(bool transitioning) {
    mainThread_.check();
    status_.modify([&](AppStatus& s) { s.isTransitioning = transitioning; });
}

void AppStateService::setProgress(std::optional<double> progress) {
    mainThread_.check();
    status_.modify([&](AppStatus& s) { s.progress = progress; });
}

void AppStateService::setStatusIcon(std::string icon) {
    mainThread_.check();
    status_.modify([&](AppStatus& s) { s.statusIcon = std::move(icon); });
}

// Progress is cleared as well, so a value left by setProgress can't appear beside the startup
// text.
void AppStateService::beginStartup() {
    mainThread_.check();
    status_.modify([](AppStatus& s) {
        s.isTransitioning = true;
        s.statusIcon = "gear";
        s.statusMessage = kStartupMessage;
        s.progress.reset();
    });
}

void AppStateService::endTransition() {
    mainThread_.check();
    // The symbol is left out on purpose: after beginStartup it is still "gear" while idle.
    status_.modify([](AppStatus& s) {
        s.isTransitioning = false;
        s.statusMessage.reset();
        s.progress.reset();
    });
}

void AppStateService::beginShutdown() {
    mainThread_.check();
    status_.modify([](AppStatus& s) {
        s.isTransitioning = true;
        s.statusIcon = "power";
        s.statusMessage = kShutdownMessage;
        s.progress.reset();
    });
}

}  // namespace tessarine
