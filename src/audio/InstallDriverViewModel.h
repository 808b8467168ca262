#pragma once
// The install screen of the audio setup window, shown while the virtual
// device is not installed: the install steps, the install button (busy while
// the installation runs) and the check button, and the alert that reports a
// failed installation.
//
// Main thread only. Each button starts one task on the main queue; the task
// outlives the screen, and what it reports after the screen is gone lands in
// the discarded state and shows nowhere.

#include "platform/ThreadChecker.h"
#include "audio/AudioSetupBackend.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace tessarine {

class InstallDriverViewModel {
public:
    struct State {
        bool isInstalling = false;
        bool showError = false;
        std::string errorMessage;
        // The check found no driver: said in an alert of its own.
        bool showNotFound = false;

        bool operator==(const State&) const = default;
        bool isInstallButtonEnabled() const { return !isInstalling; }
        std::string_view installButtonTitle() const { return isInstalling ? installingTitle : installTitle; }
    };

    static constexpr std::string_view title = "Tessarine Audio n'est pas installé";
    static constexpr std::string_view subtitle =
        "Le driver audio Tessarine est nécessaire pour capturer l'audio système de votre ordinateur.";
    static constexpr std::string_view instructionsTitle = "Pour installer le driver :";
    static constexpr std::string_view installTitle = "Installer le driver";
    static constexpr std::string_view installingTitle = "Installation en cours...";
    static constexpr std::string_view checkTitle = "J'ai déjà installé le driver, vérifier";
    static constexpr std::string_view errorTitle = "Erreur d'installation";
    static constexpr std::string_view okTitle = "OK";
    static constexpr std::string_view notFoundTitle = "Driver introuvable";
    static constexpr std::string_view notFoundMessage =
        "Le driver Tessarine Audio n'est pas installé sur cet ordinateur. Cliquez sur \"Installer le driver\" "
        "pour l'installer.";
    // The numbered install steps ("1." to "4.").
    static const std::array<std::string, 4>& steps();

    InstallDriverViewModel(AudioSetupBackend& manager, MainQueue& mainQueue);

    const State& state() const { return state_->get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_->subscribe(std::move(handler));
    }

    // The install button: installs, then reports a failure in the alert.
    void install();
    // The check button: asks for a status refresh; a driver still missing
    // is said in the not-found alert (a driver found moves the window on).
    void check();
    void dismissNotFound();
    // The alert's "OK".
    void dismissError();

private:
    AudioSetupBackend& manager_;
    MainQueue& mainQueue_;
    std::shared_ptr<Observable<State>> state_ = std::make_shared<Observable<State>>();
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
