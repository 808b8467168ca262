#pragma once
// The first-launch assistant: five steps (welcome, languages, dictionaries,
// audio setup, ready) that ask for the interface, native and learned
// languages and a level, prepare the common-word tables, walk through the
// audio setup, and at the end write the answers into the learner's
// profile. The host gives the completion action (close the window or the
// sheet, go on with the start-up); the assistant never closes itself.
//
// The selections start from French, French, English and B1; an assistant
// opened again after a completed onboarding starts from the stored
// languages and the band of the stored level instead. A new interface
// language applies at once (stored, its table loaded, every text redrawn);
// nothing else is written before completion.
//
// The current step's own model is built afresh each time the step becomes
// current; the dictionaries' ready flag and download belong to the
// assistant.
//
// Main thread only.

#include "audio/TessarineAudioManager.h"
#include "model/CEFRLevel.h"
#include "model/Language.h"
#include "model/LocalizationManager.h"
#include "model/UserProfileHolder.h"
#include "onboarding/AudioSetupStepViewModel.h"
#include "onboarding/CommonWordDownloads.h"
#include "onboarding/DictionaryDownloadStepViewModel.h"
#include "onboarding/LanguageStep.h"
#include "onboarding/ReadyStepViewModel.h"
#include "onboarding/WelcomeStep.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class OnboardingViewModel {
public:
    static constexpr const char* hasCompletedAudioDriverSetupKey = "hasCompletedAudioDriverSetup";
    // The step names: only their number and order are used.
    static constexpr std::array<std::string_view, 5> steps{"Welcome", "Languages", "Dictionaries", "Audio Setup",
                                                           "Ready"};
    enum Step { welcome = 0, languages = 1, dictionaries = 2, audioSetup = 3, ready = 4 };

    // The proficiency written for each level, A1 first.
    static constexpr std::array<double, 6> levelProficiencies{0.15, 0.28, 0.43, 0.60, 0.78, 0.93};
    static double proficiencyFor(CEFRLevel level);

    struct Services {
        LocalizationManager& strings;
        UserProfileHolder& profiles;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        Log& log;
        CommonWordDownloads& dictionaries;
        TessarineAudioManager& audioManager;
        MainQueue& mainQueue;
        // Language.displayName: the name in the current locale.
        AudioSetupStepViewModel::DisplayName displayName;
        // The speech engines that can run here: the only ones the steps
        // suggest trying.
        ASREngineAvailability engines = ASREngineAvailability::everyEngine();
        // Whether the speech engine's model is on the machine (none: it is not).
        AudioSetupStepViewModel::ModelOnDisk speechModelOnDisk = {};
        // Whether the translator translates from the first language to the
        // second (none: it does not).
        std::function<TranslationAvailability(Language, Language)> translationAvailability = {};
    };

    struct State {
        int currentStep = 0;
        Language selectedAppLanguage = Language::french;
        Language selectedNativeLanguage = Language::french;
        Language selectedTargetLanguage = Language::english;
        CEFRLevel selectedProficiency = CEFRLevel::b1;
        bool dictionariesReady = false;
        bool isCompleted = false;
        // The navigation row: each button's title, none when it is absent.
        std::optional<std::string> backTitle;
        std::optional<std::string> forwardTitle;
    };

    OnboardingViewModel(Services services, std::function<void()> onComplete);
    ~OnboardingViewModel();
    OnboardingViewModel(const OnboardingViewModel&) = delete;
    OnboardingViewModel& operator=(const OnboardingViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }
    LocalizationManager& strings() const {
        mainThread_.check();
        return services_.strings;
    }

    // The texts of the two first steps, in the current interface language.
    WelcomeStep welcomeStep() const {
        mainThread_.check();
        return WelcomeStep::make(services_.strings);
    }
    LanguageStep languageStep() const {
        mainThread_.check();
        return LanguageStep::make(services_.strings, state().selectedTargetLanguage, services_.engines);
    }
    // The current step's model; null on the other steps.
    DictionaryDownloadStepViewModel* dictionaryStep() const {
        mainThread_.check();
        return dictionaryStep_.get();
    }
    AudioSetupStepViewModel* audioSetupStep() const {
        mainThread_.check();
        return audioSetupStep_.get();
    }
    ReadyStepViewModel* readyStep() const {
        mainThread_.check();
        return readyStep_.get();
    }

    void goBack();
    // Continue, or on the last step: completeOnboarding, then the host's
    // completion (once).
    void goForward();

    void setAppLanguage(Language language);
    void setNativeLanguage(Language language);
    void setTargetLanguage(Language language);
    void setProficiency(CEFRLevel level);

    // Writes the answers into the profile, saves it, marks the audio setup
    // done when it is skipped at launch, clears the translations and logs.
    void completeOnboarding();

private:
    void enterStep(int step);
    void rebuild();

    Services services_;
    std::function<void()> onComplete_;
    // The stored level of the learned language when reopened after a
    // completed onboarding: kept when the learner leaves its band chosen.
    bool reopened_ = false;
    int currentStep_ = 0;
    Language appLanguage_ = Language::french;
    Language nativeLanguage_ = Language::french;
    Language targetLanguage_ = Language::english;
    CEFRLevel proficiency_ = CEFRLevel::b1;
    bool completed_ = false;
    DictionaryPreparation dictionaryPreparation_;
    std::unique_ptr<DictionaryDownloadStepViewModel> dictionaryStep_;
    std::unique_ptr<AudioSetupStepViewModel> audioSetupStep_;
    std::unique_ptr<ReadyStepViewModel> readyStep_;
    Observable<State> state_;
    Subscription stringsSubscription_;
    Subscription readySubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
