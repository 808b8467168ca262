#pragma once
// The success screen of the audio setup window: confirms the configuration,
// describes the machine (processor, cores, memory, system version), shows a
// speech recognition recommendation for it, asks whether the setup window
// should come back at the next launch, and hands control back to the
// window's owner. The recommendation is for information only: nothing here
// selects or loads an engine.
//
// The start-up choice lives in three settings that the start-up gate reads:
// "startupPanelChoice", "skipAudioSetupOnLaunch" and
// "hasCompletedAudioDriverSetup"; only the continue button writes them.
//
// Main thread only. The analysis is one task on the main queue, started each
// time the screen appears and dropped when the screen goes.

#include "platform/ThreadChecker.h"
#include "audio/SystemCapabilities.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SystemInformation.h"
#include "platform/UserDefaults.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class SuccessViewModel {
public:
    enum class StartupChoice { askEachTime, neverShow, alwaysShow };
    static constexpr std::array allStartupChoices{StartupChoice::askEachTime, StartupChoice::neverShow,
                                                  StartupChoice::alwaysShow};
    // "ask", "never", "always".
    static std::string_view rawValue(StartupChoice choice);
    // None for any other text.
    static std::optional<StartupChoice> startupChoice(std::string_view rawValue);
    static std::string_view choiceTitle(StartupChoice choice);
    static std::string_view choiceCaption(StartupChoice choice);

    struct ASRRecommendation {
        std::string engine;  // display name
        std::string reason;
        std::vector<std::string> alternatives;
        bool isParakeetV3Compatible = false;

        bool operator==(const ASRRecommendation&) const = default;
    };

    struct SystemInfo {
        std::string cpuName = "Chargement...";
        std::int64_t cpuCores = 0;
        std::int64_t ramGB = 0;
        SystemCapabilities::GPUTier gpuTier = SystemCapabilities::GPUTier::integratedGPU;
        std::string gpuName;  // carried, never filled
        std::string osVersion;
        ASRRecommendation recommendedASR{"Parakeet V3", "Chargement...", {}, false};

        bool operator==(const SystemInfo&) const = default;
    };

    struct State {
        SystemInfo systemInfo;
        bool isLoadingInfo = true;
        StartupChoice showStartupChoice = StartupChoice::askEachTime;

        bool operator==(const State&) const = default;
    };

    // Keys of the start-up choice.
    static constexpr std::string_view startupPanelChoiceKey = "startupPanelChoice";
    static constexpr std::string_view skipAudioSetupOnLaunchKey = "skipAudioSetupOnLaunch";
    static constexpr std::string_view hasCompletedAudioDriverSetupKey = "hasCompletedAudioDriverSetup";

    static constexpr std::string_view title = "Configuration terminée !";
    static constexpr std::string_view subtitle = "Voici nos recommandations basées sur votre ordinateur";
    static constexpr std::string_view loadingText = "Analyse de votre système...";
    static constexpr std::string_view machineTitle = "Votre ordinateur";
    static constexpr std::string_view processorLabel = "Processeur";
    static constexpr std::string_view coresLabel = "Cœurs";
    static constexpr std::string_view memoryLabel = "RAM";
    static constexpr std::string_view systemLabel = "Linux";
    static constexpr std::string_view recommendationTitle = "Reconnaissance vocale";
    static constexpr std::string_view linuxRecommendationReason =
        "Parakeet V3 fonctionne directement sur le processeur de votre ordinateur, sans compte ni connexion.";
    static constexpr std::string_view parakeetBadge = "Parakeet V3";
    static constexpr std::string_view startupTitle = "Au prochain démarrage";
    static constexpr std::string_view startupQuestion =
        "Souhaitez-vous revoir ce panneau de configuration au prochain lancement ?";
    static constexpr std::string_view continueTitle = "Commencer à utiliser Tessarine";

    using DetectGPUTier = std::function<SystemCapabilities::GPUTier()>;

    SuccessViewModel(UserDefaults& defaults, MainQueue& mainQueue, SystemInformation& system,
                     DetectGPUTier detectGPUTier, std::function<void()> onContinue);

    const State& state() const { return state_->get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_->subscribe(std::move(handler));
    }

    // The screen came on screen: starts the analysis task.
    void appear();
    // Tapping a row: selects it, stores nothing.
    void select(StartupChoice choice);
    // The continue button: saves the choice, then hands over to the owner.
    void continueToApp();
    void saveStartupChoice();

    // The recommendation for a processor brand as read and the system's
    // major version.
    static ASRRecommendation recommendation();
    // The analysed record.
    static SystemInfo analyze(SystemInformation& system, SystemCapabilities::GPUTier gpuTier);
    // The choice stored under "startupPanelChoice", "ask" when absent.
    static StartupChoice storedChoice(const UserDefaults& defaults);

    // Display texts of the facts.
    static std::string coresText(const SystemInfo& info) { return std::to_string(info.cpuCores); }
    // The card is French: "16 Go".
    static std::string memoryText(const SystemInfo& info) { return std::to_string(info.ramGB) + " Go"; }
    // "Alternatives : " and the names joined by ", "; none without any.
    static std::optional<std::string> alternativesText(const ASRRecommendation& recommendation);

private:
    UserDefaults& defaults_;
    MainQueue& mainQueue_;
    SystemInformation& system_;
    DetectGPUTier detectGPUTier_;
    std::function<void()> onContinue_;
    std::shared_ptr<Observable<State>> state_ = std::make_shared<Observable<State>>();
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
