#pragma once
// The manual setup guide that the configuration screen shows in place of its
// own content: four numbered steps to build the multi-output device by hand,
// a notice, and a reinstall of the virtual device with its two alerts.
//
// Main thread only. The reinstall runs as one task on the main queue that
// outlives the screen; what it reports after the screen is gone shows
// nowhere.

#include "platform/ThreadChecker.h"
#include "audio/AudioSetupBackend.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// One numbered step of the guide. Its button shows only when it has both an
// action and a label.
struct StepViewModel {
    int number = 0;
    std::string title;
    std::vector<std::string> instructions;  // one line each
    std::function<void()> action;
    std::optional<std::string> actionLabel;

    bool hasActionButton() const { return action && actionLabel.has_value(); }
    // A line that starts with two spaces is shown indented, as written,
    // without a bullet; every other line gets one.
    static bool isIndented(std::string_view instruction) { return instruction.starts_with("  "); }
};

class ManualSetupViewModel {
public:
    struct State {
        bool isReinstalling = false;
        bool showReinstallError = false;
        std::string reinstallErrorMessage;
        bool showReinstallSuccess = false;
        // A step's button found none of the system's sound tools.
        bool showNoSoundTool = false;

        bool operator==(const State&) const = default;
        bool isReinstallButtonEnabled() const { return !isReinstalling; }
        std::string_view reinstallButtonTitle() const { return isReinstalling ? reinstallingTitle : reinstallTitle; }
    };

    static constexpr std::string_view title = "Configuration Manuelle";
    static constexpr std::string_view subtitle = "Si la configuration automatique échoue, suivez ces étapes";
    static constexpr std::string_view noticeTitle = "Important";
    static constexpr std::string_view noticeLead = "Une fois configuré :";
    static constexpr std::string_view noticeLines[] = {
        "• L'audio continuera de sortir par vos haut-parleurs normalement",
        "• Tessarine Audio capturera silencieusement l'audio en parallèle",
        "• Tessarine lira l'audio depuis Tessarine Audio pour afficher les sous-titres",
    };
    static constexpr std::string_view reinstallBoxTitle = "Réinstaller le driver";
    static constexpr std::string_view reinstallBoxText =
        "Si le driver Tessarine Audio ne fonctionne pas correctement, vous pouvez le réinstaller.";
    static constexpr std::string_view reinstallTitle = "Réinstaller le driver Tessarine Audio";
    static constexpr std::string_view reinstallingTitle = "Réinstallation en cours...";
    static constexpr std::string_view backTitle = "Retour à la configuration automatique";
    static constexpr std::string_view reinstallErrorTitle = "Erreur de réinstallation";
    static constexpr std::string_view reinstallSuccessTitle = "Driver réinstallé";
    static constexpr std::string_view reinstallSuccessMessage =
        "Le driver Tessarine Audio a été réinstallé avec succès. Le service audio a été redémarré.";
    static constexpr std::string_view okTitle = "OK";

    ManualSetupViewModel(AudioSetupBackend& manager, MainQueue& mainQueue, std::function<void()> onBack);

    const State& state() const { return state_->get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_->subscribe(std::move(handler));
    }

    // Steps 1 to 4; the actions of steps 1 and 4 open the system's sound
    // tools through the manager, or say that none is installed.
    const std::vector<StepViewModel>& steps() const { return steps_; }

    // The reinstall button.
    void startReinstall();
    // The back button.
    void back();
    // The alerts' "OK".
    void dismissReinstallError();
    void dismissReinstallSuccess();
    void dismissNoSoundTool();

    // The four steps, with the two actions given.
    static std::vector<StepViewModel> makeSteps(std::function<void()> openAudioMidiSetup,
                                                std::function<void()> openSoundSettings);

private:
    AudioSetupBackend& manager_;
    MainQueue& mainQueue_;
    std::function<void()> onBack_;
    std::vector<StepViewModel> steps_;
    std::shared_ptr<Observable<State>> state_ = std::make_shared<Observable<State>>();
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
