/*
 * Drives the choice of a language to add, from the list of candidates to the final callback. The
 * selection belongs to the caller and is reached through getSelection_ and setSelection_, while
 * the level and the pending confirmation are kept here. Each change goes through rebuild(), which
 * reads the selection and the engine again and publishes a whole new State. confirmAdd() either
 * calls onAdd_ at once or stores a Confirmation, which addAnyway() or dismissConfirmation() then
 * settles.
 */
#include "settings/AddLanguageSheetViewModel.h"

#include "model/CEFRLevel.h"
#include "player/LanguagePopoverViewModel.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

AddLanguageSheetViewModel::AddLanguageSheetViewModel(ASREngineManager& engines, std::vector<Language> existingLanguages,
                                                     Language nativeLanguage, std::function<Language()> getSelection,
                                                     std::function<void(Language)> setSelection, OnAdd onAdd,
                                                     std::function<void()> onCancel, DisplayName displayName)
    : engines_(engines),
      existing_(std::move(existingLanguages)),
      native_(nativeLanguage),
      getSelection_(std::move(getSelection)),
      setSelection_(std::move(setSelection)),
      onAdd_(std::move(onAdd)),
      onCancel_(std::move(onCancel)),
      displayName_(displayName ? std::move(displayName)
                               : DisplayName([](Language l) { return tessarine::displayName(l); })) {
    // Calls getSelection_ and displayName_ already, so both must be usable while the model is
    // being constructed.
    rebuild();
}

// Keeps the order of allLanguages(). existing_ and native_ are set at construction and not changed
// here, so the result depends on nothing the sheet does later.
std::vector<Language> AddLanguageSheetViewModel::availableLanguages() const {
    mainThread_.check();
    std::vector<Language> out;
    for (Language l : allLanguages()) {
        if (l == native_) continue;
        if (std::find(existing_.begin(), existing_.end(), l) != existing_.end()) continue;
        out.push_back(l);
    }
    return out;
}

std::string AddLanguageSheetViewModel::cefrLabel(double level) { return masteryCEFRLabel(level); }

std::string AddLanguageSheetViewModel::confirmationTitle(const ASRLanguageInfo& info) {
    if (info.tier == ASRLanguageTier::unsupported) return "Non supporté par " + std::string(modelName(info.engine));
    return "Taux d'erreur au-dessus de la recommandation";
}

// An unsupported language gets its own text, with other engines to try, and returns early.
// Otherwise the engine's summary comes first, then the recommendation note, with one more sentence
// for parakeetV3 only.
std::string AddLanguageSheetViewModel::confirmationMessage(Language language, const ASRLanguageInfo& info) const {
    mainThread_.check();
    if (info.tier == ASRLanguageTier::unsupported) {
        return displayName_(language) + " n'est pas reconnue par " + std::string(modelName(info.engine)) +
               " : la transcription ne fonctionnera pas avec ce moteur. Essayer " + info.alternativesText() +
               " dans Réglages → IA.\n\nTu peux tout de même ajouter la langue pour le vocabulaire.";
    }
    std::string message = info.summary() + "\n\n" + ASRLanguageInfo::recommendationNote();
    if (info.engine == ASRModel::parakeetV3) message += " " + std::string(parakeetConfidenceNote);
    message +=
        "\n\nTu peux ajouter la langue quand même : la transcription restera utilisable, mais attends-toi à "
        "plus d'erreurs.";
    return message;
}

void AddLanguageSheetViewModel::rebuild() {
    const ASRModel engine = engines_.selectedEngineType();
    const Language selected = getSelection_();
    State s;
    for (Language l : availableLanguages()) {
        Row row;
        row.language = l;
        row.flag = std::string(flag(l));
        row.name = displayName_(l);
        const auto info = ASRLanguageInfo::make(l, engine, engines_.availability());
        // Without a verdict the row keeps no badge and full opacity, and can still be chosen.
        if (info) {
            row.badge = WERBadge::make(*info);
            if (info->tier == ASRLanguageTier::unsupported) row.opacity = 0.55;
        }
        // The caller's selection may be a language that is not listed, for example an already
        // learnt one; then no row is marked.
        row.isSelected = l == selected;
        s.rows.push_back(std::move(row));
    }
    s.allAdded = s.rows.empty();
    s.addEnabled = !s.allAdded;
    s.selectedLanguage = selected;
    if (!s.allAdded) {
        if (const auto info = ASRLanguageInfo::make(selected, engine, engines_.availability()))
            s.summary = WERSummary::make(*info);
    }
    s.initialProficiency = initialProficiency_;
    s.levelText = "Niveau: " + masteryPercentText(initialProficiency_);
    s.cefrBadge = "≈ " + cefrLabel(initialProficiency_);
    s.pendingConfirmation = pending_;
    state_.set(std::move(s));
}

void AddLanguageSheetViewModel::selectFirstAvailable() {
    mainThread_.check();
    const auto available = availableLanguages();
    // With nothing left to add, the caller's selection stays untouched, and the rebuild still
    // publishes allAdded.
    if (!available.empty()) setSelection_(available.front());
    rebuild();
}

void AddLanguageSheetViewModel::select(Language language) {
    mainThread_.check();
    // The setter must have taken effect when it returns, because rebuild() reads the choice back
    // through getSelection_.
    setSelection_(language);
    rebuild();
}

void AddLanguageSheetViewModel::setInitialProficiency(double level) {
    mainThread_.check();
    // NaN or an infinity keeps the previous level. Finite values snap to twentieths, then are
    // clamped: 0.33 gives 6.6, rounded to 7, hence 0.35; 0.02 rounds to 0 and is raised to 0.1.
    if (!std::isfinite(level)) return;
    // The slider's steps of 0.05 over 0.1 to 1.0.
    initialProficiency_ = std::clamp(std::round(level * 20) / 20, 0.1, 1.0);
    rebuild();
}

void AddLanguageSheetViewModel::confirmAdd() {
    mainThread_.check();
    if (availableLanguages().empty()) return;
    const Language language = getSelection_();
    // Judged again with the engine selected now, which may differ from the one behind the badges
    // last published.
    const auto info = ASRLanguageInfo::make(language, engines_.selectedEngineType(), engines_.availability());
    // Only these two tiers ask first; a language without a verdict is added at once, like those of
    // the other tiers.
    if (info && (info->tier == ASRLanguageTier::aboveThreshold || info->tier == ASRLanguageTier::unsupported)) {
        // Stores the language with its texts, so a later change of selection does not alter what
        // the alert is about.
        pending_ = Confirmation{language, *info, confirmationTitle(*info), confirmationMessage(language, *info)};
        rebuild();
        return;
    }
    onAdd_(language, initialProficiency_);
}

void AddLanguageSheetViewModel::dismissConfirmation() {
    mainThread_.check();
    if (!pending_) return;
    pending_.reset();
    rebuild();
}

void AddLanguageSheetViewModel::addAnyway() {
    mainThread_.check();
    if (!pending_) return;
    // Copied before the reset below, which destroys the stored Confirmation. The language is the
    // one the alert named, while the level is the current one.
    const Confirmation confirmation = *pending_;
    const double level = initialProficiency_;
    pending_.reset();
    // Publishes the closed alert before the caller is told, so observers no longer see a pending
    // confirmation when onAdd_ runs.
    rebuild();
    onAdd_(confirmation.language, level);
}

void AddLanguageSheetViewModel::cancel() {
    mainThread_.check();
    // Neither the selection nor the level is restored; closing the sheet is up to the caller.
    onCancel_();
}

}  // namespace tessarine
