#pragma once
// The companion-player gate: the launch waits here until the companion
// player is installed. The screen says what the companion is for, offers
// its download page, and checks for it at once and then every 2 s; once it
// is found, onReady runs, exactly once, and the checks end.
//
// Main thread only. The checks run on the main queue from appear() until
// disappear() (or the view model goes).

#include "platform/ThreadChecker.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <functional>
#include <string>

namespace tessarine {

class PlayerRequiredViewModel {
public:
    static constexpr Duration kCheckInterval = std::chrono::seconds(2);

    struct State {
        std::string title = "Tessarine AI fonctionne avec Tessarine Player";
        std::string message =
            "Le Player garde ton compte, ton vocabulaire et les vidéos que tu regardes. Tessarine AI y ajoute "
            "les sous-titres intelligents sur Netflix, YouTube et les autres sites.";
        std::string downloadTitle = "Télécharger Tessarine Player";
        bool didOpenDownload = false;
        std::string statusText = "En attente de Tessarine Player…";
        bool isReady = false;
        bool operator==(const State&) const = default;
    };

    struct Dependencies {
        MainQueue& mainQueue;
        // Looks again for the companion; whether it is installed now.
        std::function<bool()> checkInstalled;
        // Opens the companion's download page in the browser.
        std::function<void()> openDownloadPage;
        // The companion was found.
        std::function<void()> onReady;
    };

    explicit PlayerRequiredViewModel(Dependencies dependencies);
    PlayerRequiredViewModel(const PlayerRequiredViewModel&) = delete;
    PlayerRequiredViewModel& operator=(const PlayerRequiredViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // The window is shown: the first check now, then every 2 s.
    void appear();
    // The window goes: no more checks.
    void disappear();
    // The download button: the status changes at once, then the page opens
    // (again on each press).
    void openDownload();

private:
    void check();

    Dependencies deps_;
    Observable<State> state_{State{}};
    Timer timer_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
