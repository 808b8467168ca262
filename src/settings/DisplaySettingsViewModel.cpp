/*
 * Gathers the user profile, the stored defaults and the performance service's modes into one State
 * in rebuild(), which publishes it through state_. Setters check their input and write to the
 * source that owns the value, then rely on the constructor's subscriptions to bring the change
 * back through rebuild(). The picked mode and the technical-details switch are held here as
 * members, so the methods that change them call rebuild() directly. Views read the result with
 * state() or observe() and keep no second copy of the rules.
 */
#include "settings/DisplaySettingsViewModel.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

// The views point at string literals, so they stay valid for the whole run. A value outside the
// four enumerators gives an empty view.
std::string_view DisplaySettingsViewModel::modeTitle(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency: return "Rapide";
        case PerformanceMode::balanced: return "Équilibrée";
        case PerformanceMode::lowCPU: return "Économie d'énergie";
        case PerformanceMode::automatic: return "Automatique";
    }
    return {};
}

std::string_view DisplaySettingsViewModel::modeFooter(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency:
            return "Les sous-titres arrivent au plus vite. L'ordinateur travaille davantage.";
        case PerformanceMode::balanced: return "Un bon compromis entre rapidité et consommation.";
        case PerformanceMode::lowCPU:
            return "Moins de calcul, pour la batterie ; les sous-titres arrivent un peu plus tard.";
        case PerformanceMode::automatic: return "Rapide sur secteur, plus économe sur batterie.";
    }
    return {};
}

// Expects the mode in force, not the picked one. The first line is fixed text per mode, not a
// measurement; the two intervals come from the same functions that define them for the mode.
std::vector<std::string> DisplaySettingsViewModel::technicalLines(PerformanceMode mode, bool isOnACPower) {
    std::string first;
    switch (mode) {
        case PerformanceMode::lowLatency: first = "Sous-titres à ~0,6 s, occupation ~15 %"; break;
        case PerformanceMode::lowCPU: first = "Sous-titres à ~1,1 s, occupation ~8 %"; break;
        // Automatic shares the balanced figures when it is passed in unresolved.
        case PerformanceMode::balanced:
        case PerformanceMode::automatic: first = "Sous-titres à ~0,8 s, occupation ~11 %"; break;
    }
    // Rounds to the nearest millisecond, so a product that lands just under a whole number is not
    // cut down by one: 0.8 becomes "800".
    const auto milliseconds = [](double seconds) { return std::to_string(std::lround(seconds * 1000)); };
    return {
        first,
        "Intervalle audio : " + milliseconds(audioInterval(mode)) + " ms",
        "Intervalle de transcription : " + milliseconds(transcriptionInterval(mode)) + " ms",
        "Mode en cours : " + std::string(displayName(mode)) + (isOnACPower ? " (sur secteur)" : " (sur batterie)"),
    };
}

// An empty displayName falls back to the library function, qualified because the parameter hides
// its name here. The handlers below capture this, which is why the class can't be copied.
DisplaySettingsViewModel::DisplaySettingsViewModel(VocabularyRepository& repository, PerformanceService& performance,
                                                   UserDefaults& defaults, DisplayName displayName)
    : repository_(repository),
      performance_(performance),
      defaults_(defaults),
      displayName_(displayName ? std::move(displayName)
                               : DisplayName([](Language l) { return tessarine::displayName(l); })),
      selectedMode_(performance.selectedMode()) {
    // Fills the state before the constructor returns, so state() never shows the bare defaults.
    rebuild();
    // The handlers ignore the value they are given: rebuild() reads every source again.
    // subscriptions_ is declared after the members rebuild() uses, so it is destroyed before them.
    subscriptions_.push_back(repository_.subscribeToProfile([this](const UserProfile&) { rebuild(); }));
    subscriptions_.push_back(performance_.subscribeEffectiveMode([this](const PerformanceMode&) { rebuild(); }));
    subscriptions_.push_back(performance_.subscribeIsOnACPower([this](const bool&) { rebuild(); }));
    for (const char* key : {kOpacityKey, kLineWidthKey, kMaxLinesKey, kShowTranslationKey})
        subscriptions_.push_back(defaults_.observe(key, [this] { rebuild(); }));
}

void DisplaySettingsViewModel::rebuild() {
    const UserProfile& profile = repository_.userProfile();
    const DisplayPreferences& prefs = profile.displayPreferences;
    State s;
    s.lineWidth = defaults_.stringValue(kLineWidthKey).value_or(kDefaultLineWidth);
    s.maxLines = defaults_.intValue(kMaxLinesKey).value_or(kDefaultMaxLines);
    s.translationLabel = "Afficher la traduction en " + unicode::toLower(displayName_(profile.nativeLanguage));
    // Both halves must be on, and a missing stored setting counts as on. With nothing stored and
    // the profile field off, the result is off.
    s.showTranslation = defaults_.boolValue(kShowTranslationKey).value_or(true) && prefs.showTranslation;
    s.translationOnlyOnPause = prefs.showTranslationOnlyOnPause;
    // The pause option can be changed only while the translation is shown; its own value is kept
    // meanwhile. setTranslationOnlyOnPause() tests this flag.
    s.onPauseEnabled = s.showTranslation;
    s.subtitlesFooter = s.maxLines > 2
                            ? "Une ligne est gardée pour les mots en cours de détection, en gris. La fenêtre "
                              "s'agrandit si besoin."
                            : "Les mots en cours de détection s'affichent en gris à la suite de la phrase.";
    s.showDifficultyColors = prefs.showDifficultyColors;
    s.idiomHighlighting = prefs.idiomHighlighting;
    s.windowOpacity = defaults_.doubleValue(kOpacityKey).value_or(kDefaultOpacity);
    s.selectedMode = selectedMode_;
    s.modeFooter = std::string(modeFooter(selectedMode_));
    s.showTechnicalDetails = showTechnicalDetails_;
    // Describes the effective mode, which can differ from selectedMode above, for instance when
    // the user picked automatic.
    s.technicalLines = technicalLines(performance_.effectiveMode(), performance_.isOnACPower());
    state_.set(std::move(s));
}

void DisplaySettingsViewModel::appear() {
    mainThread_.check();
    // Only the effective mode is subscribed to, so a choice made elsewhere reaches the picker
    // through this read.
    selectedMode_ = performance_.selectedMode();
    rebuild();
}

void DisplaySettingsViewModel::setLineWidth(std::string_view value) {
    mainThread_.check();
    // Only a value listed in kLineWidths is stored; any other text is ignored and the old width
    // stays.
    for (const Choice& choice : kLineWidths)
        if (choice.value == value) defaults_.setString(kLineWidthKey, std::string(value));
}

void DisplaySettingsViewModel::setMaxLines(std::int64_t lines) {
    mainThread_.check();
    if (lines == 2 || lines == 3) defaults_.setInt(kMaxLinesKey, lines);
}

// Each change is saved at once, so that a crash loses none of them.
void DisplaySettingsViewModel::changeProfile(const std::function<void(DisplayPreferences&)>& change) {
    // Works on a copy so the other profile fields go back unchanged. The save comes last, once the
    // repository holds the new profile.
    UserProfile profile = repository_.userProfile();
    change(profile.displayPreferences);
    repository_.setUserProfile(std::move(profile));
    repository_.saveProfile();
}

void DisplaySettingsViewModel::setShowTranslation(bool on) {
    mainThread_.check();
    // rebuild() joins the two values with &&, so writing only one of them could leave the
    // translation off after it was switched on.
    defaults_.setBool(kShowTranslationKey, on);
    changeProfile([on](DisplayPreferences& p) { p.showTranslation = on; });
}

void DisplaySettingsViewModel::setTranslationOnlyOnPause(bool on) {
    mainThread_.check();
    if (!state().onPauseEnabled) return;
    changeProfile([on](DisplayPreferences& p) { p.showTranslationOnlyOnPause = on; });
}

void DisplaySettingsViewModel::setShowDifficultyColors(bool on) {
    mainThread_.check();
    changeProfile([on](DisplayPreferences& p) { p.showDifficultyColors = on; });
}

void DisplaySettingsViewModel::setIdiomHighlighting(bool on) {
    mainThread_.check();
    changeProfile([on](DisplayPreferences& p) { p.idiomHighlighting = on; });
}

void DisplaySettingsViewModel::setWindowOpacity(double opacity) {
    mainThread_.check();
    // NaN passes through std::clamp unchanged and would be stored. Infinities are dropped too
    // rather than clamped.
    if (!std::isfinite(opacity)) return;
    // Clamps first, then snaps to the step: 0.47 / 0.05 is 9.4, rounds to 9 and gives 0.45; 1.3 is
    // cut to 1.0 and stays there.
    const double stepped = std::round(std::clamp(opacity, 0.0, 1.0) / kOpacityStep) * kOpacityStep;
    defaults_.setDouble(kOpacityKey, stepped);
}

void DisplaySettingsViewModel::choosePerformanceMode(PerformanceMode mode) {
    mainThread_.check();
    if (mode == selectedMode_) return;
    // Set before the service is told, because an effective-mode notification during that call runs
    // rebuild(), which must already see the new choice.
    selectedMode_ = mode;
    performance_.setSelectedMode(mode);
    // Needed even so: the new choice may resolve to the same effective mode and bring no
    // notification.
    rebuild();
}

void DisplaySettingsViewModel::setShowTechnicalDetails(bool shown) {
    mainThread_.check();
    // Held only in this object, so it is not stored and starts off again with the next view model.
    showTechnicalDetails_ = shown;
    rebuild();
}

}  // namespace tessarine
