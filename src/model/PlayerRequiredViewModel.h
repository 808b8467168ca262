#pragma once
// The companion-player gate: the launch waits here until the companion
// player is installed. The screen says what the companion is for, offers
// its download page, and checks for it at once and then every 2 s; once it
// is found, onReady runs, exactly once, and the checks end.
//
// Main thread only. The checks run on the main queue from appear() until
// disappear() (or the view model goes).

#include "platform/AliveToken.h"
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
        // The download page's address, once the desktop could not open it
        // (shown for the learner to open by hand); empty otherwise.
        std::string unopenedPageAddress;
        bool isReady = false;
        bool operator==(const State&) const = default;
    };

    struct Dependencies {
        MainQueue& mainQueue;
        // Looks again for the companion; whether it is installed now.
        std::function<bool()> checkInstalled;
        // Opens the companion's download page in the browser; calls `failed`
        // with its address, later, when the desktop could not open it.
        std::function<void(std::function<void(const std::string& address)> failed)> openDownloadPage;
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
    // (again on each press). A page that does not open is told, with its
    // address, until the next press.
    void openDownload();

    static constexpr const char* kInstallStatus = "Installe le Player : cette fenêtre se fermera toute seule.";
    static constexpr const char* kPageNotOpenedStatus =
        "La page de téléchargement ne s'est pas ouverte. Ouvre cette adresse dans ton navigateur :";

private:
    void check();

    Dependencies deps_;
    Observable<State> state_{State{}};
    Timer timer_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
