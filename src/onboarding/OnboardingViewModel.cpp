/*
 * Drives the assistant from step to step, holds the learner's selections and writes them into the
 * profile at the end. Setters and navigation change plain fields, then rebuild publishes a new
 * State from them; changes of the strings or of the ready flag lead to rebuild as well. enterStep
 * swaps the model of the current step, while the dictionary preparation stays for the whole
 * assistant. The published forward title is also the gate: goForward does nothing without it. The
 * last step forward saves the profile first and calls the host afterwards.
 */
#include "onboarding/OnboardingViewModel.h"

#include "model/ClearTranslationsNotification.h"

#include <algorithm>

namespace tessarine {
namespace {

// The stored level of a learned language, when there is one.
std::optional<double> storedLevel(const UserProfile& profile, Language language) {
    // A level stored under the language's own code wins. The profile's active level stands in only
    // for its current target language; for another language there is no stored level.
    if (auto it = profile.languageProficiencies.find(std::string(rawValue(language)));
        it != profile.languageProficiencies.end())
        return it->second;
    if (language == profile.targetLanguage) return profile.proficiencyLevel;
    return std::nullopt;
}

// The integer part of level × 100 (a hair added so that 0.29 reads 29).
int percentage(double level) { return static_cast<int>(level * 100 + 1e-9); }

}  // namespace

double OnboardingViewModel::proficiencyFor(CEFRLevel level) {
    // The level's numeric value is the index, so the enum must run in the table's order, from 0 to
    // 5; there is no range check here.
    return levelProficiencies[static_cast<std::size_t>(level)];
}

// The preparation is built from services_, not from the moved-from parameter. This relies on
// services_ being declared before it, since members are initialized in declaration order.
OnboardingViewModel::OnboardingViewModel(Services services, std::function<void()> onComplete)
    : services_(std::move(services)),
      onComplete_(std::move(onComplete)),
      dictionaryPreparation_(services_.dictionaries) {
    const UserProfile& profile = services_.profiles.userProfile();
    if (profile.hasCompletedOnboarding) {
        // Opened again: from what the learner chose before, not the first
        // launch's values, so that finishing changes nothing unasked.
        reopened_ = true;
        appLanguage_ = profile.appLanguage;
        nativeLanguage_ = profile.nativeLanguage;
        targetLanguage_ = profile.targetLanguage;
        // Without a stored level 0.43 is used, the value the table gives for B1.
        proficiency_ = cefrLevelFromProficiency(storedLevel(profile, profile.targetLanguage).value_or(0.43));
    }
    rebuild();
    stringsSubscription_ = services_.strings.subscribe([this] { rebuild(); });
    readySubscription_ = dictionaryPreparation_.observeReady([this](const bool&) { rebuild(); });
}

OnboardingViewModel::~OnboardingViewModel() = default;

void OnboardingViewModel::rebuild() {
    State s;
    s.currentStep = currentStep_;
    s.selectedAppLanguage = appLanguage_;
    s.selectedNativeLanguage = nativeLanguage_;
    s.selectedTargetLanguage = targetLanguage_;
    s.selectedProficiency = proficiency_;
    s.dictionariesReady = dictionaryPreparation_.isReady();
    s.isCompleted = completed_;
    const auto& strings = services_.strings;
    if (currentStep_ >= 1) s.backTitle = strings.localizedString("onboarding.button.back");
    // With five steps this holds at index 4: 4 + 1 == 5.
    const bool last = currentStep_ + 1 == static_cast<int>(steps.size());
    // On the dictionary step the title is left out until the tables are ready, which also blocks
    // goForward.
    if (currentStep_ != dictionaries || s.dictionariesReady)
        s.forwardTitle = strings.localizedString(last ? "onboarding.button.start" : "onboarding.button.continue");
    state_.set(std::move(s));
}

void OnboardingViewModel::enterStep(int step) {
    // The models of the step being left go once the new state is out, so
    // that no view draws a model that is gone.
    auto leftDictionary = std::move(dictionaryStep_);
    auto leftAudio = std::move(audioSetupStep_);
    auto leftReady = std::move(readyStep_);
    currentStep_ = step;
    switch (step) {
        case dictionaries:
            // The native language is handed over at construction, so a change made on the
            // languages step takes effect when this step is entered again.
            dictionaryStep_ = std::make_unique<DictionaryDownloadStepViewModel>(nativeLanguage_, dictionaryPreparation_,
                                                                                services_.strings, services_.mainQueue);
            dictionaryStep_->appeared();
            break;
        case audioSetup:
            audioSetupStep_ = std::make_unique<AudioSetupStepViewModel>(
                services_.audioManager, services_.mainQueue, services_.displayName, services_.engines,
                services_.speechModelOnDisk, [this]() -> TranslationAvailability {
                    // Evaluated when the audio step asks, so it reads the languages selected at
                    // that time. Without a translation service the answer is unsupported.
                    if (!services_.translationAvailability) return TranslationAvailability::unsupported;
                    return services_.translationAvailability(state().selectedTargetLanguage,
                                                             state().selectedNativeLanguage);
                });
            audioSetupStep_->appeared();
            break;
        case ready: readyStep_ = std::make_unique<ReadyStepViewModel>(services_.strings, services_.defaults); break;
        default: break;
    }
    // Published after the new model exists, so an observer that reacts to the step number finds
    // the model that goes with it.
    rebuild();
}

void OnboardingViewModel::goBack() {
    mainThread_.check();
    if (completed_ || currentStep_ < 1) return;
    enterStep(currentStep_ - 1);
}

void OnboardingViewModel::goForward() {
    mainThread_.check();
    // The completed flag keeps a second press on the last step from saving and notifying again.
    if (completed_ || !state().forwardTitle) return;
    if (currentStep_ + 1 == static_cast<int>(steps.size())) {
        completeOnboarding();
        completed_ = true;
        rebuild();
        // The host's action comes last, when the profile is written and the completed state is
        // out; no member is used after it returns.
        if (onComplete_) onComplete_();
        return;
    }
    enterStep(currentStep_ + 1);
}

void OnboardingViewModel::setAppLanguage(Language language) {
    mainThread_.check();
    // Choosing the current language again causes no store and no reload of the table.
    if (language == appLanguage_) return;
    appLanguage_ = language;
    // Stored in the profile at once; the manager's observers (this model
    // and every step) redraw when the table is in.
    services_.strings.setCurrentLanguage(language);
    services_.strings.loadStrings();
    // Shows the new selection at once, without waiting for the table's observers.
    rebuild();
}

void OnboardingViewModel::setNativeLanguage(Language language) {
    mainThread_.check();
    nativeLanguage_ = language;
    rebuild();
}

void OnboardingViewModel::setTargetLanguage(Language language) {
    mainThread_.check();
    targetLanguage_ = language;
    rebuild();
}

void OnboardingViewModel::setProficiency(CEFRLevel level) {
    mainThread_.check();
    proficiency_ = level;
    rebuild();
}

void OnboardingViewModel::completeOnboarding() {
    mainThread_.check();
    // Works on a copy, so the fields this assistant does not ask about keep their values when the
    // profile is set back.
    UserProfile profile = services_.profiles.userProfile();
    double level = proficiencyFor(proficiency_);
    // Keeps a finer stored level while its band is still the one chosen: if 0.47 lies in B1's band
    // and B1 is selected, 0.47 is written rather than 0.43. It must run before the target is
    // assigned below, because storedLevel compares with the profile's old target and would
    // otherwise lend its active level to a newly chosen language.
    if (reopened_) {
        if (auto stored = storedLevel(profile, targetLanguage_);
            stored && cefrLevelFromProficiency(*stored) == proficiency_)
            level = *stored;
    }
    profile.appLanguage = appLanguage_;
    profile.nativeLanguage = nativeLanguage_;
    profile.targetLanguage = targetLanguage_;
    // The learned language joins the learner's languages, its level stored
    // under its code (and as the active level).
    if (std::find(profile.targetLanguages.begin(), profile.targetLanguages.end(), targetLanguage_) ==
        profile.targetLanguages.end())
        profile.targetLanguages.push_back(targetLanguage_);
    profile.setProficiency(targetLanguage_, level);
    profile.hasCompletedOnboarding = true;
    services_.profiles.setUserProfile(std::move(profile));
    // A failed save is logged by the store; completion goes on.
    if (services_.profiles.saveProfile()) services_.log.line("📋 VocabularyRepository: Saved user profile");

    const bool skipAudioSetup = services_.defaults.boolForKey(ReadyStepViewModel::skipAudioSetupOnLaunchKey);
    // The flag is only raised here; without the skip choice its stored value stays untouched.
    if (skipAudioSetup) services_.defaults.setBool(hasCompletedAudioDriverSetupKey, true);

    // Posted after the profile is set, so that receivers reading it find the new languages.
    services_.notifications.post(kClearTranslationsNotification);

    auto& log = services_.log;
    log.line("✅ Onboarding completed:");
    log.line("   App Language: " + std::string(englishName(appLanguage_)));
    log.line("   Native Language: " + std::string(englishName(nativeLanguage_)));
    log.line("   Target Language: " + std::string(englishName(targetLanguage_)));
    // Logs the level actually written, which can differ from the table's value for the band when a
    // stored one was kept.
    log.line("   Proficiency: " + std::string(rawValue(proficiency_)) + " (" + std::to_string(percentage(level)) +
             "%)");
    log.line(std::string("   Skip Audio Setup: ") + (skipAudioSetup ? "true" : "false"));
}

}  // namespace tessarine
