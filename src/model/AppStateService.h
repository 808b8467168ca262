#pragma once
// The application's status while it starts and while it shuts down: the
// line the subtitle area shows instead of subtitles (a text, a symbol and
// optionally a progress value). The launch sequence and the termination
// write it; the subtitle overlay observes it.
//
// Lifecycle: idle (not transitioning, no message) → starting (beginStartup
// up to endTransition) → idle → stopping (beginShutdown; the process ends
// there). The symbol stays "power" once the shutdown has begun.
//
// One instance for the process, made by the composition root on first use.
// Main thread only: every writer runs there, the observers are views.

#include "platform/ThreadChecker.h"
#include "platform/Observable.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarine {

struct AppStatus {
    // The status line; none means no status is shown.
    std::optional<std::string> statusMessage;
    // True while the application is starting or stopping.
    bool isTransitioning = false;
    // A progress fraction for the status line; every writer sets none.
    std::optional<double> progress;
    // Name of the symbol shown with the status.
    std::string statusIcon = "gear";

    // Observers hear of a change only when it changes the status.
    static constexpr bool kPublishesOnlyChanges = true;
    friend bool operator==(const AppStatus&, const AppStatus&) = default;
};

class AppStateService {
public:
    using State = AppStatus;

    static constexpr const char* kStartupMessage = "Démarrage en cours...";
    static constexpr const char* kShutdownMessage = "Fermeture en cours...";

    const AppStatus& state() const { return status_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const AppStatus&)> handler) {
        return status_.subscribe(std::move(handler));
    }

    // Writers of the single fields; each publishes the whole status once.
    void setStatusMessage(std::optional<std::string> message);
    void setTransitioning(bool transitioning);
    void setProgress(std::optional<double> progress);
    void setStatusIcon(std::string icon);

    // Transitioning, symbol "gear", "Démarrage en cours...", no progress.
    void beginStartup();
    // Not transitioning, no message, no progress; the symbol keeps its value.
    void endTransition();
    // Transitioning, symbol "power", "Fermeture en cours...", no progress.
    void beginShutdown();

private:
    Observable<AppStatus> status_{AppStatus{}};
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
