#pragma once
// Update checks. Programs on Linux are updated with their source tree or by
// the package manager, and no update framework runs inside the program: a
// check may never start here, so canCheckForUpdates stays false, and a
// check asked for anyway (the settings button, the URL command "update")
// writes one console line and does nothing else.
//
// Main (GUI) thread only. Made once, at launch, kept for the process's life.

#include "platform/Log.h"
#include "platform/Observable.h"

namespace tessarine {

class AppUpdater {
public:
    static constexpr const char* kNoUpdaterLine =
        "ℹ️ AppUpdater: No update framework on this system; update Tessarine AI with its source tree or the package manager";

    explicit AppUpdater(Log& log);
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    // Whether a check asked for by the learner may start now.
    bool canCheckForUpdates() const { return canCheckForUpdates_.get(); }
    [[nodiscard]] Subscription subscribeCanCheckForUpdates(Observable<bool>::Handler handler) {
        return canCheckForUpdates_.subscribe(std::move(handler));
    }
    // A check asked for by the learner.
    void checkForUpdates();

private:
    Log& log_;
    Observable<bool> canCheckForUpdates_{false};
};

}  // namespace tessarine
