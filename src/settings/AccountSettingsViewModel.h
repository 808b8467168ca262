#pragma once
// The account tab: whether the learner is signed in through the companion
// player (which holds the account), the button that opens or downloads that
// player, the first-launch assistant at the next launch or at once, the
// program's version, the update check and the credits of the word data.
//
// The companion link and the update checker live in the app shell; the tab
// sees them through the two small interfaces below. Main thread only.

#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarine {

// The companion link as the account tab sees it.
class CompanionAccount {
public:
    virtual ~CompanionAccount() = default;
    virtual bool isInstalled() const = 0;
    virtual bool isSignedIn() const = 0;
    virtual std::optional<std::string> accountEmail() const = 0;
    // Starts the companion player, or opens its download page.
    virtual void openPlayer() = 0;
    // Called after each change of the three values.
    [[nodiscard]] virtual Subscription subscribe(std::function<void()> handler) = 0;
};

// The update checker as the account tab sees it.
class UpdateChecker {
public:
    virtual ~UpdateChecker() = default;
    virtual bool canCheckForUpdates() const = 0;
    // The update framework's own check, with its own windows.
    virtual void checkForUpdates() = 0;
    [[nodiscard]] virtual Subscription subscribe(std::function<void()> handler) = 0;
};

// The program's version and build, each none when unknown.
struct BuildVersion {
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;
};

class AccountSettingsViewModel {
public:
    static constexpr const char* kShowOnboardingOnLaunchKey = "showOnboardingOnLaunch";

    // Under the greyed update button: why it cannot be used, and what to do.
    static constexpr const char* kNoUpdaterText =
        "Tessarine AI ne se met pas à jour tout seul sur Linux : mettez à jour une copie des sources avec "
        "« git pull » puis « make run », et une copie installée par paquet avec votre gestionnaire de paquets "
        "(sudo apt update && sudo apt upgrade).";

    struct State {
        bool showsAccount = false;      // signed in with a known address
        std::string statusTitle;        // the address, or "Pas encore connecté"
        std::string statusDetail;       // "Connecté avec Tessarine Player" or the invitation
        std::string playerButtonTitle;  // "Ouvrir le Player" / "Télécharger le Player"
        bool showOnboardingOnLaunch = false;
        bool showOnboarding = false;  // the assistant's sheet is up
        std::string versionText;      // "1.2.0 (42)"
        bool canCheckForUpdates = false;
        std::optional<std::string> updateNote;  // kNoUpdaterText while no check can start
        std::string creditsText;
        std::string licenceLinkTitle;
        std::string licenceLinkAddress;
        bool operator==(const State&) const = default;
    };

    // The credits of the word data we ship.
    static std::string creditsText();
    static std::string versionText(const BuildVersion& version);

    // `licencesAddress`: where the credits' link goes, the licences of the
    // word data the program ships.
    AccountSettingsViewModel(CompanionAccount& link, UpdateChecker& updater, UserDefaults& defaults,
                             BuildVersion version, std::string licencesAddress);

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    void openPlayer() {
        mainThread_.check();
        link_.openPlayer();
    }
    // The toggle: stored at once.
    void setShowOnboardingOnLaunch(bool show);
    // "Ouvrir l'assistant maintenant".
    void openAssistant();
    // The assistant finished, or its sheet was closed.
    void assistantClosed();
    void checkForUpdates();

private:
    void rebuild();

    CompanionAccount& link_;
    UpdateChecker& updater_;
    UserDefaults& defaults_;
    BuildVersion version_;
    std::string licencesAddress_;
    bool showOnboarding_ = false;
    Observable<State> state_;
    Subscription linkSubscription_;
    Subscription updaterSubscription_;
    Subscription defaultsSubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
