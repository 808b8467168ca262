/*
 * Merges the stored profile with view-only state (open rows, slider values, the add sheet) into
 * one State, published only when it differs from the last. Actions on the profile write to the
 * repository, whose subscription refreshes the translation packs and then calls rebuild(); actions
 * on view state call rebuild() themselves. A slider drag stays local in slideProficiency() until
 * endProficiencyEdit() stores it through changeProficiency(). A real change of native or active
 * language also queues resetTranslations().
 */
#include "settings/LanguageSettingsViewModel.h"

#include "model/ClearTranslationsNotification.h"
#include "player/LanguagePopoverViewModel.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

std::string TargetLanguageRow::cefrLabel(double level) { return masteryCEFRLabel(level); }

std::string TargetLanguageRow::levelName(const std::string& cefrLabel) {
    if (cefrLabel == "A1") return "débutant";
    if (cefrLabel == "A2") return "élémentaire";
    if (cefrLabel == "B1") return "intermédiaire";
    if (cefrLabel == "B2") return "intermédiaire avancé";
    if (cefrLabel == "C1") return "avancé";
    // C2 ends here, as would any label not listed above.
    return "maîtrise";
}

LanguageSettingsViewModel::LanguageSettingsViewModel(Services services, DisplayName displayName)
    : services_(std::move(services)),
      displayName_(displayName ? std::move(displayName)
                               : DisplayName([](Language l) { return tessarine::displayName(l); })) {
    const UserProfile& profile = services_.repository.userProfile();
    // A reference to the service itself, so the callback given to the downloader doesn't depend on
    // this object.
    LocalizationManager& localization = services_.localization;
    // Must exist before the profile subscription below, whose handler dereferences packs_ without
    // a check.
    packs_ = std::make_unique<TranslationPacksDownloader>(
        TranslationPacksDownloader::Services{
            .translation = services_.translation,
            .installer = services_.installer,
            .packageName = services_.packageName,
            .mainQueue = services_.mainQueue,
            .log = services_.log,
            .localized = [&localization](std::string_view key) { return localization.localizedString(key); },
            .pivot = services_.pivot,
        },
        profile.nativeLanguage, profile.targetLanguages);
    rebuild();
    profileSubscription_ = services_.repository.subscribeToProfile([this](const UserProfile& p) {
        // Updates the packs before the rebuild, so a view that reacts to the new state finds them
        // already on the new languages.
        packs_->setLanguages(p.nativeLanguage, p.targetLanguages);
        rebuild();
    });
    // The auto-adjust label is a localized string held in the state, so a change of interface
    // language has to rebuild it.
    localizationSubscription_ = services_.localization.subscribe([this] { rebuild(); });
}

LanguageSettingsViewModel::~LanguageSettingsViewModel() { alive_.reset(); }

void LanguageSettingsViewModel::rebuild() {
    const UserProfile& profile = services_.repository.userProfile();
    State s;
    s.nativeLanguage = profile.nativeLanguage;
    for (Language l : allLanguages())
        s.nativeOptions.push_back(NativeOption{l, std::string(flag(l)) + "  " + displayName_(l)});
    for (Language l : profile.targetLanguages) {
        Row row;
        row.language = l;
        // Levels are keyed by the language's raw string, not by the enum. A learner language
        // without an entry shows kMissingLevel.
        const auto stored = profile.languageProficiencies.find(std::string(rawValue(l)));
        row.proficiency = stored != profile.languageProficiencies.end() ? stored->second : kMissingLevel;
        // The slider follows the stored level whenever that changes.
        if (auto shown = shownStoredLevel_.find(l);
            shown == shownStoredLevel_.end() || shown->second != row.proficiency) {
            // Reached on a language's first rebuild or when its stored level moved. With 0.5
            // stored and the slider at 0.7, an unrelated rebuild keeps 0.7, because the stored
            // level is still the 0.5 last followed; storing 0.7 then brings both maps to 0.7.
            shownStoredLevel_[l] = row.proficiency;
            localLevels_[l] = row.proficiency;
        }
        row.localProficiency = localLevels_[l];
        row.isActive = l == profile.targetLanguage;
        // The last learner language can't be removed from its row.
        row.canRemove = profile.targetLanguages.size() >= 2;
        // A missing key is inserted as false, so a new row starts closed.
        row.isExpanded = expanded_[l];
        row.flag = std::string(flag(l));
        row.name = displayName_(l);
        // Taken from the slider's working value, so the level line, the percentage and the badge
        // all follow a drag before anything is stored. B1 gives "Niveau B1 · intermédiaire" and "≈
        // B1".
        const std::string label = TargetLanguageRow::cefrLabel(row.localProficiency);
        row.levelLine = "Niveau " + label + " · " + TargetLanguageRow::levelName(label);
        row.percentText = masteryPercentText(row.localProficiency);
        row.cefrBadge = "≈ " + label;
        s.rows.push_back(std::move(row));
    }
    s.autoAdjustLabel = services_.localization.localizedString(kAutoAdjustKey);
    s.autoProficiencyEnabled = profile.autoProficiencyEnabled;
    s.showAddLanguageSheet = showSheet_;
    s.selectedNewLanguage = selectedNewLanguage_;
    // Profile changes that don't touch this tab cause a rebuild too; the comparison spares the
    // observers an identical state.
    state_.setIfChanged(s);
}

void LanguageSettingsViewModel::resetTranslations(std::string line) {
    // These references name the services directly, so the queued task captures neither this nor
    // services_.
    Translator& translator = services_.translator;
    NotificationCenter& notifications = services_.notifications;
    Log& log = services_.log;
    // The services outlive the tab; the reset runs even when the tab is gone.
    services_.mainQueue.post([&translator, &notifications, &log, line = std::move(line)] {
        // The cache is emptied before the notification goes out, so a receiver that asks for a
        // translation again doesn't get an old entry.
        translator.clearCache();
        notifications.post(kClearTranslationsNotification);
        log.line(line);
    });
}

void LanguageSettingsViewModel::setNativeLanguage(Language language) {
    mainThread_.check();
    // Copied before the write, since afterwards the profile holds the new language.
    const Language old = services_.repository.userProfile().nativeLanguage;
    UserProfile profile = services_.repository.userProfile();
    profile.nativeLanguage = language;
    services_.repository.setUserProfile(std::move(profile));
    services_.repository.saveProfile();
    // Choosing the same language again still saves the profile but keeps the cache and the
    // history.
    if (language == old) return;
    resetTranslations("🗑️ Cleared translation cache and history after language change: " +
                      std::string(englishName(old)) + " -> " + std::string(englishName(language)));
}

void LanguageSettingsViewModel::selectLanguage(Language language) {
    mainThread_.check();
    const Language old = services_.repository.userProfile().targetLanguage;
    services_.repository.switchTargetLanguage(language);
    if (language == old) return;
    resetTranslations("🗑️ Cleared translation cache after switching to " + std::string(englishName(language)));
}

void LanguageSettingsViewModel::changeProficiency(Language language, double level) {
    mainThread_.check();
    UserProfile profile = services_.repository.userProfile();
    // Once stored, the level comes back through the profile subscription, and rebuild() moves the
    // slider to whatever value the profile now holds.
    profile.setProficiency(language, level);
    services_.repository.setUserProfile(std::move(profile));
    services_.repository.saveProfile();
}

void LanguageSettingsViewModel::removeLanguage(Language language) {
    mainThread_.check();
    services_.repository.removeTargetLanguage(language);
    // Read after the removal. If the removed language is still the active one, the first remaining
    // language takes over through selectLanguage(), which also resets the translations. With no
    // language left, nothing is selected.
    const UserProfile& profile = services_.repository.userProfile();
    if (profile.targetLanguage == language && !profile.targetLanguages.empty())
        selectLanguage(profile.targetLanguages.front());
}

void LanguageSettingsViewModel::addLanguage(Language language, double level) {
    mainThread_.check();
    services_.repository.addTargetLanguage(language, level);
    // The sheet's own callback leads here, so the sheet is hidden and not destroyed while its code
    // is still running.
    hideAddLanguageSheet();
}

void LanguageSettingsViewModel::setAutoProficiencyEnabled(bool enabled) {
    mainThread_.check();
    UserProfile profile = services_.repository.userProfile();
    profile.autoProficiencyEnabled = enabled;
    services_.repository.setUserProfile(std::move(profile));
    services_.repository.saveProfile();
}

void LanguageSettingsViewModel::toggleExpanded(Language language) {
    mainThread_.check();
    expanded_[language] = !expanded_[language];
    rebuild();
}

void LanguageSettingsViewModel::slideProficiency(Language language, double level) {
    mainThread_.check();
    // NaN would pass through both the rounding and the clamp below and reach the slider.
    if (!std::isfinite(level)) return;
    // Snaps to steps of 0.05, then keeps the result within 0.1 to 1.0: 0.63 * 20 is 12.6, rounds
    // to 13 and gives 0.65, while 0.02 rounds to 0 and is raised to 0.1.
    localLevels_[language] = std::clamp(std::round(level * 20) / 20, 0.1, 1.0);
    rebuild();
}

void LanguageSettingsViewModel::endProficiencyEdit(Language language) {
    mainThread_.check();
    const auto it = localLevels_.find(language);
    // No working value exists for a language that never had a row, so there is nothing to store.
    if (it == localLevels_.end()) return;
    changeProficiency(language, it->second);
}

void LanguageSettingsViewModel::showAddLanguageSheet() {
    mainThread_.check();
    const UserProfile& profile = services_.repository.userProfile();
    // Replaces the previous sheet, so a pointer obtained earlier from addLanguageSheet() is no
    // longer valid. The callbacks may capture this because the view model owns the sheet. The
    // picked language lives here, and each pick rebuilds the state.
    sheet_ = std::make_unique<AddLanguageSheetViewModel>(
        services_.engines, profile.targetLanguages, profile.nativeLanguage, [this] { return selectedNewLanguage_; },
        [this](Language l) {
            selectedNewLanguage_ = l;
            rebuild();
        },
        [this](Language l, double level) { addLanguage(l, level); }, [this] { hideAddLanguageSheet(); }, displayName_);
    // Set once the new sheet exists, so an observer told to show it can fetch it at once.
    showSheet_ = true;
    rebuild();
}

void LanguageSettingsViewModel::hideAddLanguageSheet() {
    mainThread_.check();
    // Only the flag changes; sheet_ stays until the next showAddLanguageSheet().
    showSheet_ = false;
    rebuild();
}

}  // namespace tessarine
