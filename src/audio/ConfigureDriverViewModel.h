#pragma once
// The configuration screen of the audio setup window, shown while the
// virtual device is installed but the sound is not routed through it: three
// status rows from the manager's last status refresh (read again at every
// change the manager publishes, without asking the server), the plan of what the
// automatic configuration does, the configure button and the manual setup
// guide, which stands in for the screen while it is open.
//
// Main thread only. The configure task outlives the screen; what it reports
// after the screen is gone shows nowhere.

#include "platform/ThreadChecker.h"
#include "audio/AudioSetupBackend.h"
#include "audio/ManualSetupViewModel.h"
#include "audio/StatusRow.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class ConfigureDriverViewModel {
public:
    struct State {
        bool isConfiguring = false;
        bool showError = false;
        std::string errorMessage;
        bool showSuccess = false;
        std::string successMessage;
        bool showManualSetup = false;
        // The three status rows as last read from the manager.
        std::vector<StatusRow> rows;

        bool operator==(const State&) const = default;
        bool areButtonsEnabled() const { return !isConfiguring; }
        std::string_view configureButtonTitle() const { return isConfiguring ? configuringTitle : configureTitle; }
    };

    struct PlanItem {
        std::string_view symbolName;
        std::string_view text;
    };

    static constexpr std::string_view title = "Tessarine Audio détecté !";
    static constexpr std::string_view subtitle = "Dernière étape : configuration du Multi-Output Device";
    static constexpr std::string_view planTitle = "Tessarine va automatiquement :";
    static constexpr std::array<PlanItem, 4> planItems{{
        {"speaker.wave.2", "Détecter votre sortie audio actuelle"},
        {"link", "Créer un Multi-Output Device"},
        {"waveform", "Combiner vos haut-parleurs + Tessarine Audio"},
        {"checkmark.circle", "Définir comme sortie par défaut"},
    }};
    static constexpr std::string_view planNote = "Vous entendrez toujours l'audio normalement !";
    static constexpr std::string_view configureTitle = "Configurer maintenant";
    static constexpr std::string_view configuringTitle = "Configuration en cours...";
    static constexpr std::string_view manualTitle = "Configuration manuelle";
    static constexpr std::string_view errorTitle = "Erreur de configuration";
    static constexpr std::string_view successTitle = "✅ Configuration terminée !";
    static constexpr std::string_view okTitle = "OK";
    static constexpr std::string_view understoodTitle = "Compris";

    ConfigureDriverViewModel(AudioSetupBackend& manager, MainQueue& mainQueue);
    ~ConfigureDriverViewModel();

    const State& state() const { return state_->get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_->subscribe(std::move(handler));
    }

    // The manual setup guide while it is shown, else null.
    ManualSetupViewModel* manualSetup() const { return manualSetup_.get(); }

    // The configure button.
    void configure();
    // The manual button: shows the guide; its back action hides it.
    void showManualSetup();
    // The alerts' buttons.
    void dismissError();
    void dismissSuccess();

    // The rows from what the manager reports now.
    static std::vector<StatusRow> readRows(AudioSetupBackend& manager);

private:
    void hideManualSetup();
    void setState(State next);

    AudioSetupBackend& manager_;
    MainQueue& mainQueue_;
    std::shared_ptr<Observable<State>> state_ = std::make_shared<Observable<State>>();
    std::shared_ptr<ManualSetupViewModel> manualSetup_;
    Subscription managerChanges_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
