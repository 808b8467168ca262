#pragma once
// The languages tab: the native language, the learner languages with a
// level each (choose the active one, adjust a level, remove one, add one
// through the add-language sheet), the automatic-level switch and the
// offline translation packs. Every change is written into the store's
// profile and saved at once. A change of the native or of the active
// learner language also empties the translation cache and posts
// "ClearTranslations", one main-queue task later, then logs it.
//
// A row's level editor (open or closed, the slider's working value) is view
// state of the tab; the slider's value is stored once, when it is let go,
// and follows the stored level whenever that changes.
//
// Main thread only.

#include "language/TranslationPacksDownloader.h"
#include "language/Translator.h"
#include "learner/VocabularyRepository.h"
#include "model/Language.h"
#include "model/LocalizationManager.h"
#include "platform/AliveToken.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "settings/AddLanguageSheetViewModel.h"
#include "speech/ASREngineManager.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// How a learner language's level is named.
struct TargetLanguageRow {
    // "A1" to "C2" by half-open bands (0.2, 0.35, 0.5, 0.7, 0.85).
    static std::string cefrLabel(double level);
    // "débutant" … "maîtrise".
    static std::string levelName(const std::string& cefrLabel);
};

class LanguageSettingsViewModel {
public:
    static constexpr const char* kAutoAdjustKey = "settings.languages.auto_adjust";
    // The level shown for a learner language the profile has none for.
    static constexpr double kMissingLevel = 0.5;

    struct NativeOption {
        Language language = Language::english;
        std::string label;  // flag, two spaces, display name
        bool operator==(const NativeOption&) const = default;
    };

    struct Row {
        Language language = Language::english;
        double proficiency = kMissingLevel;  // stored
        bool isActive = false;
        bool canRemove = false;
        bool isExpanded = false;
        double localProficiency = kMissingLevel;  // the slider's working value
        std::string flag;
        std::string name;         // display name
        std::string levelLine;    // "Niveau B2 · intermédiaire avancé"
        std::string percentText;  // "50%"
        std::string cefrBadge;    // "≈ B2"
        bool operator==(const Row&) const = default;
    };

    struct State {
        Language nativeLanguage = Language::french;
        std::vector<NativeOption> nativeOptions;  // all 28, in declaration order
        std::vector<Row> rows;
        std::string autoAdjustLabel;
        bool autoProficiencyEnabled = false;
        bool showAddLanguageSheet = false;
        Language selectedNewLanguage = Language::spanish;
        bool operator==(const State&) const = default;
    };

    using DisplayName = std::function<std::string(Language)>;

    struct Services {
        VocabularyRepository& repository;
        LocalizationManager& localization;
        Translator& translator;
        NotificationCenter& notifications;
        MainQueue& mainQueue;
        Log& log;
        ASREngineManager& engines;
        AppleTranslationService& translation;
        PackageInstaller& installer;
        TranslationPacksDownloader::PackageName packageName;
        TranslationPacksDownloader::Pivot pivot;  // the way a pair without a package takes
    };

    explicit LanguageSettingsViewModel(Services services, DisplayName displayName = {});
    ~LanguageSettingsViewModel();
    LanguageSettingsViewModel(const LanguageSettingsViewModel&) = delete;
    LanguageSettingsViewModel& operator=(const LanguageSettingsViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    void setNativeLanguage(Language language);
    void selectLanguage(Language language);
    void changeProficiency(Language language, double level);
    void removeLanguage(Language language);
    void addLanguage(Language language, double level);
    void setAutoProficiencyEnabled(bool enabled);

    // A row's chevron.
    void toggleExpanded(Language language);
    // The row's slider moves (shown at once, not stored).
    void slideProficiency(Language language, double level);
    // The row's slider is let go: its value is stored.
    void endProficiencyEdit(Language language);

    // "Ajouter une langue": a new sheet, from its starting values.
    void showAddLanguageSheet();
    void hideAddLanguageSheet();
    // The sheet while it is shown (kept until the next one replaces it).
    AddLanguageSheetViewModel* addLanguageSheet() const {
        mainThread_.check();
        return sheet_.get();
    }

    TranslationPacksDownloader& translationPacks() {
        mainThread_.check();
        return *packs_;
    }

private:
    void rebuild();
    void resetTranslations(std::string line);

    Services services_;
    DisplayName displayName_;
    bool showSheet_ = false;
    Language selectedNewLanguage_ = Language::spanish;
    std::map<Language, bool> expanded_;
    std::map<Language, double> localLevels_;       // slider values being edited
    std::map<Language, double> shownStoredLevel_;  // the stored level the slider last followed
    std::unique_ptr<AddLanguageSheetViewModel> sheet_;
    std::unique_ptr<TranslationPacksDownloader> packs_;
    Observable<State> state_;
    Subscription profileSubscription_;
    Subscription localizationSubscription_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
