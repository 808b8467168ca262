#pragma once
// The assistant's audio step: whether the virtual device is installed and
// the sound routed through the multi-output device, the first
// configuration (or the sound settings by hand), the choice of the real
// output once routed, and what the speech and translation engines are,
// with the transducer model's error rates by language. Its texts are
// French.
//
// Main thread only. The audio manager does the work and reads the sound
// server on its worker: the status comes from its last refresh, the output
// names from its last reading of the outputs; what it reports after the
// step is gone is dropped.

#include "audio/AudioDevice.h"
#include "audio/TessarineAudioManager.h"
#include "model/ASRLanguageInfo.h"
#include "model/Language.h"
#include "platform/AliveToken.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/TranslationBackend.h"
#include "player/WERPresentation.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class AudioSetupStepViewModel {
public:
    using DisplayName = std::function<std::string(Language)>;

    // Under the speech engine while its model is not on the machine yet.
    static constexpr const char* speechModelMissingText =
        "Pas encore sur cet ordinateur : le modèle se télécharge juste après l'assistant.";
    // Whether the speech engine's model is on the machine.
    using ModelOnDisk = std::function<bool()>;
    // Whether the translator translates the language learnt into the
    // learner's own.
    using TranslationCheck = std::function<TranslationAvailability()>;

    static constexpr const char* successText =
        "Configuration audio terminée ! L'audio système peut maintenant être capturé.";

    // One real output the learner may pick.
    struct OutputTile {
        AudioDevice device;
        std::string name;
        std::string iconName;
        bool isSelected = false;
        bool operator==(const OutputTile&) const = default;
    };

    // The languages of one tier of the transducer model's verdicts.
    struct WERGroup {
        ASRLanguageTier tier;
        std::string icon;
        std::string title;
        TierColor color;
        std::vector<Language> languages;  // in display order
        std::string entriesText;          // the entries joined by ", "
        bool operator==(const WERGroup&) const = default;
    };

    struct State {
        bool isDriverInstalled = false;
        bool isDriverConfigured = false;
        bool isConfiguring = false;
        bool showError = false;
        std::string errorMessage;
        bool showSuccess = false;
        std::string successMessage;

        // Both in place: the capsule reads "Prêt", the output card shows.
        bool isReady = false;
        std::string statusCapsule;   // "Prêt" / "À configurer"
        std::string configureTitle;  // "Configuration..." / "Configurer automatiquement" / "Installer et configurer"
        std::vector<OutputTile> outputs;
        std::optional<std::string> currentOutputLine;  // "Sortie : <name>"
        std::vector<WERGroup> werGroups;
        // The speech section's check mark: only with the model on the machine.
        bool isSpeechModelOnDisk = false;
        // The translation section: "Prêt" only for a pair that translates now,
        // "À installer" for one whose pack is missing, "Non disponible" for a
        // pair the translator does not know.
        TranslationAvailability translation = TranslationAvailability::unsupported;
        std::string translationCapsule;
        bool operator==(const State&) const = default;
    };

    AudioSetupStepViewModel(TessarineAudioManager& manager, MainQueue& mainQueue, DisplayName displayName,
                            const ASREngineAvailability& engines = ASREngineAvailability::everyEngine(),
                            ModelOnDisk speechModelOnDisk = {}, TranslationCheck translation = {});
    ~AudioSetupStepViewModel();
    AudioSetupStepViewModel(const AudioSetupStepViewModel&) = delete;
    AudioSetupStepViewModel& operator=(const AudioSetupStepViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // The step was shown: the status check, in a later turn of the main queue.
    void appeared();
    // The configure button, whatever its title: with the driver missing it
    // installs the driver first (a failed installation is the error shown),
    // then configures the routing. Ignored while one runs.
    void configure();
    // "Configuration manuelle": the sound server's device tool.
    void openManualSetup();
    // A tile was clicked; a failure is dropped.
    void chooseOutput(AudioDevice device);
    void dismissError();
    void dismissSuccess();

    // The transducer model's verdicts grouped by tier: recommended, above
    // the threshold, unsupported (unknown left out), each group only when
    // it has languages, each sorted by rate (stable; none counts as 0). The
    // models named to try are among `engines`.
    static std::vector<WERGroup> werGroups(const DisplayName& displayName,
                                           const ASREngineAvailability& engines = ASREngineAvailability::everyEngine());

private:
    void statusCheck();
    void runAutoConfigure();
    void rebuild();
    void refreshOutputs();

    TessarineAudioManager& manager_;
    MainQueue& mainQueue_;
    ModelOnDisk speechModelOnDisk_;
    TranslationCheck translation_;
    bool isDriverInstalled_ = false;
    bool isDriverConfigured_ = false;
    bool isConfiguring_ = false;
    bool showError_ = false;
    std::string errorMessage_;
    bool showSuccess_ = false;
    std::string successMessage_;
    bool outputCardShown_ = false;
    std::vector<WERGroup> groups_;
    Observable<State> state_;
    Subscription managerSubscription_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
