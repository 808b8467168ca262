/*
 * Builds the popover's state from the learner's profile, the selected speech engine and the chill
 * setting. A change in any of the three runs rebuild, which makes all the flags afresh and
 * publishes one complete State. The actions write to the repository or the defaults and leave the
 * state alone, so what is shown follows from what was stored. Language changes, and turning chill
 * mode on, also post a notification once the stores are up to date.
 */
#include "player/LanguagePopoverViewModel.h"

#include "model/CEFRLevel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tessarine {

std::string masteryPercentText(double mastery) {
    const double value = mastery * 100;
    // The bound keeps the cast to long long within range; NaN, infinity and absurdly large values
    // read as "0%".
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return "0%";
    return std::to_string(static_cast<long long>(value)) + "%";
}

std::string masteryCEFRLabel(double mastery) { return std::string(rawValue(cefrLevelFromProficiency(mastery))); }

int LanguagePopoverViewModel::sliderStep(double mastery) {
    if (!std::isfinite(mastery)) return kSliderFirstStep;
    // Steps are twentieths: 0.43 × 20 = 8.6 rounds to step 9, which sliderValue turns back into
    // 0.45. A level of 0.05 gives step 1 and is raised to 2, the slider's lowest value of 0.1.
    const long step = std::lround(mastery * 20);
    return static_cast<int>(std::clamp<long>(step, kSliderFirstStep, kSliderLastStep));
}

LanguagePopoverViewModel::LanguagePopoverViewModel(VocabularyRepository& repository, ASREngineManager& engines,
                                                   UserDefaults& defaults, NotificationCenter& notifications,
                                                   DisplayName displayName)
    : repository_(repository),
      engines_(engines),
      defaults_(defaults),
      notifications_(notifications),
      displayName_(displayName ? std::move(displayName)
                               : DisplayName([](Language l) { return tessarine::displayName(l); })) {
    // This already calls displayName_ through makeFlag, so the default has to be in place by now:
    // an empty std::function would throw.
    rebuild();
    profileSubscription_ = repository_.subscribeToProfile([this](const UserProfile&) { rebuild(); });
    engineSubscription_ = engines_.subscribeSelectedEngineType([this](const ASRModel&) { rebuild(); });
    chillSubscription_ = defaults_.observe(kChillModeKey, [this] { rebuild(); });
}

LanguagePopoverViewModel::Flag LanguagePopoverViewModel::makeFlag(Language language, bool learner,
                                                                  const UserProfile& profile, bool chill,
                                                                  ASRModel engine) const {
    mainThread_.check();
    Flag f;
    f.language = language;
    // In chill mode no flag is selected, not even that of the stored target language.
    f.isSelected = !chill && language == profile.targetLanguage;
    f.showProficiency = learner;
    if (learner) {
        // Levels are keyed by the language's raw value. A learner language without an entry shows
        // kMissingLevel, "50%"; other languages get no level at all.
        auto it = profile.languageProficiencies.find(std::string(rawValue(language)));
        f.proficiency = it != profile.languageProficiencies.end() ? it->second : kMissingLevel;
        f.percentText = masteryPercentText(*f.proficiency);
    }
    f.werInfo = ASRLanguageInfo::make(language, engine, engines_.availability());
    f.flag = std::string(flag(language));
    f.code = std::string(rawValue(language));
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::transform(f.code.begin(), f.code.end(), f.code.begin(), [](unsigned char c) { return std::toupper(c); });
    f.tooltip = displayName_(language);
    if (f.werInfo) f.tooltip += " · " + f.werInfo->summary();
    return f;
}

void LanguagePopoverViewModel::rebuild() {
    mainThread_.check();
    // Held by reference for the whole rebuild, so nothing below may change the profile.
    const UserProfile& profile = repository_.userProfile();
    const ASRModel engine = engines_.selectedEngineType();
    State s;
    s.chillModeEnabled = defaults_.boolValue(kChillModeKey).value_or(false);
    s.targetLanguage = profile.targetLanguage;
    s.targetFlag = std::string(flag(profile.targetLanguage));
    s.targetName = std::string(englishName(profile.targetLanguage));
    s.proficiencyLevel = profile.proficiencyLevel;
    s.percentText = masteryPercentText(profile.proficiencyLevel);
    s.levelText = "Niveau: " + s.percentText + " (" + masteryCEFRLabel(profile.proficiencyLevel) + ")";
    s.cefrBadge = "≈ " + masteryCEFRLabel(profile.proficiencyLevel);
    // Chill mode hides this verdict only; the flags still carry theirs in werInfo and the tooltip.
    if (!s.chillModeEnabled)
        s.targetVerdict = ASRLanguageInfo::make(profile.targetLanguage, engine, engines_.availability());

    for (Language l : profile.targetLanguages)
        s.learnerFlags.push_back(makeFlag(l, true, profile, s.chillModeEnabled, engine));
    for (Language l : allLanguages()) {
        // Languages the learner already has are skipped, so that none appears in both sections.
        if (std::find(profile.targetLanguages.begin(), profile.targetLanguages.end(), l) !=
            profile.targetLanguages.end())
            continue;
        s.otherFlags.push_back(makeFlag(l, false, profile, s.chillModeEnabled, engine));
    }
    state_.set(std::move(s));
}

void LanguagePopoverViewModel::toggleChillMode() {
    mainThread_.check();
    // An unset value counts as off, so the first toggle turns chill mode on.
    const bool on = !defaults_.boolValue(kChillModeKey).value_or(false);
    defaults_.setBool(kChillModeKey, on);
    if (on) notifications_.post(kClearTranslationsNotification);
}

void LanguagePopoverViewModel::chooseLearnerLanguage(Language language) {
    mainThread_.check();
    defaults_.setBool(kChillModeKey, false);
    repository_.switchTargetLanguage(language);
    // Posted last, so that an observer finds chill mode off and the new language already stored.
    notifications_.post(kClearTranslationsNotification);
}

void LanguagePopoverViewModel::chooseOtherLanguage(Language language) {
    mainThread_.check();
    defaults_.setBool(kChillModeKey, false);
    // Added before the switch, so that the language is offered to the store with its starting
    // level before it becomes the target.
    repository_.addTargetLanguage(language, kStartingLevel);
    repository_.switchTargetLanguage(language);
    notifications_.post(kClearTranslationsNotification);
}

void LanguagePopoverViewModel::setMastery(double mastery) {
    mainThread_.check();
    // Passed on as given, with no rounding to a slider step; the new level is shown when the
    // profile subscription runs rebuild.
    repository_.updateProficiency(mastery);
}

}  // namespace tessarine
