#pragma once
// The add-language sheet: the languages that are neither the native one nor
// already learnt, each with the selected engine's verdict as a badge, the
// selected one's summary, a starting level, and the confirmation asked when
// that engine does not understand the chosen language or does so above the
// recommended error rate. The sheet never changes the profile: it hands the
// language and the level to its caller.
//
// The selected engine is read at each change of the sheet (it is not
// followed). Main thread only.

#include "model/ASRLanguageInfo.h"
#include "model/Language.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "player/WERPresentation.h"
#include "speech/ASREngineManager.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class AddLanguageSheetViewModel {
public:
    static constexpr double kStartingLevel = 0.1;
    static constexpr const char* kAllAddedText = "Toutes les langues ont été ajoutées !";

    struct Row {
        Language language = Language::english;
        std::string flag;
        std::string name;               // display name
        std::optional<WERBadge> badge;  // none without a verdict
        double opacity = 1.0;           // 0.55 for an unsupported language
        bool isSelected = false;
    };

    struct Confirmation {
        Language language = Language::english;
        ASRLanguageInfo info;
        std::string title;
        std::string message;
    };

    struct State {
        std::vector<Row> rows;  // empty: everything is added
        bool allAdded = false;
        bool addEnabled = true;
        Language selectedLanguage = Language::spanish;
        std::optional<WERSummary> summary;  // of the selected language
        double initialProficiency = kStartingLevel;
        std::string levelText;  // "Niveau: 10%"
        std::string cefrBadge;  // "≈ A1"
        std::optional<Confirmation> pendingConfirmation;
    };

    using DisplayName = std::function<std::string(Language)>;
    using OnAdd = std::function<void(Language, double)>;

    // `selection` is the caller's choice, read and written through the two
    // functions. `displayName` names a language (the system locale's names
    // by default).
    AddLanguageSheetViewModel(ASREngineManager& engines, std::vector<Language> existingLanguages,
                              Language nativeLanguage, std::function<Language()> getSelection,
                              std::function<void(Language)> setSelection, OnAdd onAdd, std::function<void()> onCancel,
                              DisplayName displayName = {});

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    std::vector<Language> availableLanguages() const;
    static std::string cefrLabel(double level);
    static std::string confirmationTitle(const ASRLanguageInfo& info);
    std::string confirmationMessage(Language language, const ASRLanguageInfo& info) const;

    // The sheet came on screen: the first available language is selected.
    void selectFirstAvailable();
    void select(Language language);
    void setInitialProficiency(double level);
    // "Ajouter": adds at once or asks to confirm.
    void confirmAdd();
    // The alert's "Annuler" (or any other dismissal).
    void dismissConfirmation();
    // The alert's "Comprendre, ajouter quand même".
    void addAnyway();
    // The header's "Annuler".
    void cancel();

private:
    void rebuild();

    ASREngineManager& engines_;
    std::vector<Language> existing_;
    Language native_;
    std::function<Language()> getSelection_;
    std::function<void(Language)> setSelection_;
    OnAdd onAdd_;
    std::function<void()> onCancel_;
    DisplayName displayName_;
    double initialProficiency_ = kStartingLevel;
    std::optional<Confirmation> pending_;
    Observable<State> state_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
