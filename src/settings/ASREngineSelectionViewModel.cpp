/*
 * Builds the whole engines tab from the profile, the engine manager, the remote engine and a few
 * local fields such as the key draft and the running selection. Commands change one of these
 * sources, and rebuild() then computes a new State and publishes it in one go. Selecting an engine
 * and writing a key end later, in callbacks that first check that the view model still exists.
 * Action rows for downloadable models are separate objects that rebuild() keeps in step with the
 * state.
 */
#include "settings/ASREngineSelectionViewModel.h"

#include "model/ClearTranslationsNotification.h"
#include "platform/Text.h"
#include "platform/Unicode.h"
#include "player/DefiniteArticle.h"

#include <algorithm>

namespace tessarine {

std::string ASREngineSelectionViewModel::keyThisRunOnlyOverStoredText(const std::string& storedKeyEnding) {
    const std::string stored = storedKeyEnding.empty()
                                   ? std::string("la clé enregistrée avant")
                                   : "la clé enregistrée avant, qui se termine par « " + storedKeyEnding + " »";
    return "Cette clé n'est pas enregistrée : elle sert jusqu'à la fermeture de Tessarine AI. Au prochain "
           "démarrage, Tessarine AI reprendra " +
           stored + ", sauf si vous la supprimez.";
}

namespace {

// Works on the first grapheme and not the first byte, so an accented capital such as "É" is
// lowered whole. The rest is copied as it is: "Excellente qualité" becomes "excellente qualité",
// and capitals further on survive.
std::string lowercasedFirst(const std::string& text) {
    const auto graphemes = unicode::graphemes(text);
    if (graphemes.empty()) return text;
    return unicode::toLower(graphemes.front()) + text.substr(graphemes.front().size());
}

}  // namespace

std::string_view ASREngineSelectionViewModel::description(ASRModel model) {
    switch (model) {
        case ASRModel::parakeetV3: return "Rapide, 25 langues européennes. Intégré à Tessarine.";
        case ASRModel::qwen3ASR: return "30 langues, dont chinois, japonais, coréen, hindi et arabe.";
        case ASRModel::nbWhisperMedium: return "Spécialiste du norvégien.";
        case ASRModel::kbWhisperMedium: return "Spécialiste du suédois.";
        case ASRModel::kotobaWhisper: return "Spécialiste du japonais.";
        case ASRModel::openAILiveTranscribe: return "Dans le cloud, avec votre clé OpenAI. Payant à la minute.";
    }
    return {};
}

std::string_view ASREngineSelectionViewModel::delayLabel(OpenAILiveDelay delay) {
    switch (delay) {
        case OpenAILiveDelay::minimal: return "Minimale";
        case OpenAILiveDelay::low: return "Basse";
        case OpenAILiveDelay::medium: return "Moyenne";
        case OpenAILiveDelay::high: return "Haute";
        case OpenAILiveDelay::xhigh: return "Très haute";
    }
    return {};
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<ASRModel>& ASREngineSelectionViewModel::listedModels() {
    static const std::vector<ASRModel> models(allCases<ASRModel>().begin(), allCases<ASRModel>().end());
    return models;
}

ASREngineSelectionViewModel::ASREngineSelectionViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Both defaults must be in place before the loop and rebuild() below, which call these
    // functions without testing them.
    if (!deps_.displayName) deps_.displayName = [](Language l) { return displayName(l); };
    if (!deps_.modelFiles) deps_.modelFiles = [](ASRModel) -> DownloadableModel* { return nullptr; };
    // The list's action rows are created here once and never replaced; a model without files gets
    // no entry, and makeRow() relies on that to choose its actions.
    for (ASRModel model : listedModels()) {
        if (DownloadableModel* files = deps_.modelFiles(model))
            listActions_[model] = std::make_unique<MLXModelActionViewModel>(
                *files, false, [this, model] { chooseEngine(model); }, deps_.byteCount);
    }
    // Read before the first rebuild(), which derives canSave from the draft.
    keyDraft_ = deps_.remote.apiKey();
    rebuild();
    // From here on, a change of profile, selected engine, readiness or engine error leads to a
    // full rebuild. The methods that touch only these sources can therefore do without calling
    // rebuild() themselves.
    subscriptions_.push_back(deps_.repository.subscribeToProfile([this](const UserProfile&) { rebuild(); }));
    subscriptions_.push_back(deps_.engines.subscribeSelectedEngineType([this](const ASRModel&) { rebuild(); }));
    subscriptions_.push_back(deps_.engines.subscribeIsEngineReady([this](const bool&) { rebuild(); }));
    subscriptions_.push_back(
        deps_.engines.subscribeErrorMessage([this](const std::optional<std::string>&) { rebuild(); }));
}

ASREngineSelectionViewModel::~ASREngineSelectionViewModel() = default;

// The pointer stays valid as long as the view model does, since the map is filled only in the
// constructor.
MLXModelActionViewModel* ASREngineSelectionViewModel::modelAction(ASRModel model) {
    mainThread_.check();
    const auto it = listActions_.find(model);
    return it == listActions_.end() ? nullptr : it->second.get();
}

// Unlike modelAction(), the result may be destroyed by a later rebuild(), when the recommended
// engine changes or has no files. Ask again after a state change instead of keeping the pointer.
MLXModelActionViewModel* ASREngineSelectionViewModel::cardAction() {
    mainThread_.check();
    return cardAction_.get();
}

// Selection alone is not enough: an engine that is selected but not ready does not count as in
// use.
bool ASREngineSelectionViewModel::isInUse(ASRModel model) const {
    return deps_.engines.selectedEngineType() == model && deps_.engines.isEngineReady();
}

// Being in use wins over activating: when the running engine is chosen again, its row reads inUse
// for as long as the manager still reports it ready.
ASREngineSelectionViewModel::SimpleAction ASREngineSelectionViewModel::simpleAction(ASRModel model) const {
    if (isInUse(model)) return SimpleAction::inUse;
    if (activating_ == model) return SimpleAction::activating;
    return SimpleAction::use;
}

ASREngineSelectionViewModel::ModelRow ASREngineSelectionViewModel::makeRow(ASRModel model, Language language,
                                                                           std::optional<ASRModel> best) const {
    ModelRow row;
    row.model = model;
    row.shortName = std::string(shortName(model));
    // With no recommended engine, the empty optional equals no model, so no row is marked.
    row.isRecommended = best == model;
    row.description = std::string(description(model));
    if (const auto verdict = ASRLanguageInfo::make(language, model);
        verdict && verdict->tier != ASRLanguageTier::unsupported) {
        row.verdictLine = deps_.displayName(language) + " : " + lowercasedFirst(verdict->qualityLabel());
        row.verdictColor = tierColor(verdict->tier);
    }
    // Three exclusive cases follow: a model that cannot run gets only a text, one with files gets
    // its action row, and the others get a simple action. The remote model is kept out of the
    // first case, so it can be configured even when canRun() is false.
    if (!deps_.engines.canRun(model) && model != ASRModel::openAILiveTranscribe) {
        row.cannotRunText = kCannotRunText;
    } else if (listActions_.count(model)) {
        row.hasModelAction = true;
    } else {
        const bool remote = model == ASRModel::openAILiveTranscribe;
        row.showsConfigure = remote;
        // Without a key the remote row keeps SimpleAction::none and offers only its configuration;
        // once a key is present it can be used like the others.
        if (!remote || !deps_.remote.apiKey().empty()) {
            row.action = simpleAction(model);
            // A running selection disables the button on all such rows, not just on the row being
            // activated.
            row.useEnabled = !activating_.has_value();
        }
    }
    return row;
}

// Recomputes the entire State from the sources, so no caller has to know which parts its change
// affects. It also creates or drops the card's action row, and must run after the field it should
// reflect has been set.
void ASREngineSelectionViewModel::rebuild() {
    const UserProfile& profile = deps_.repository.userProfile();
    const Language language = profile.targetLanguage;
    const std::optional<ASRModel> best = ASRLanguageInfo::bestEngine(language, deps_.engines.availability());
    const std::string lowerName = unicode::toLower(deps_.displayName(language));

    State s;
    s.learnerLanguage = language;
    for (Language l : allLanguages()) s.languages.push_back({l, std::string(flag(l)) + "  " + deps_.displayName(l)});

    // The recommendation card; its action row follows the recommended model.
    s.recommendation.engine = best;
    if (best) {
        s.recommendation.title = "Recommandé : " + std::string(shortName(*best));
        std::string subtitle;
        if (const auto verdict = ASRLanguageInfo::make(language, *best)) subtitle = verdict->qualityLabel();
        DownloadableModel* files = deps_.modelFiles(*best);
        // The separator appears only when a quality label comes before it, so a model without a
        // verdict does not start with a dot.
        if (files) subtitle += (subtitle.empty() ? "" : " · ") + std::string("sous-titres en fin de phrase");
        s.recommendation.subtitle = subtitle;
        if (files) {
            s.recommendation.hasModelAction = true;
            // The card's action row is replaced only when the recommended engine changes. Rebuilds
            // for other reasons keep the same object, so whatever it holds and whoever observes it
            // are undisturbed.
            if (cardModel_ != best) {
                const ASRModel model = *best;
                cardAction_ = std::make_unique<MLXModelActionViewModel>(
                    *files, true, [this, model] { chooseEngine(model); }, deps_.byteCount);
                cardModel_ = best;
            }
        } else {
            s.recommendation.action = simpleAction(*best);
            s.recommendation.useEnabled = !activating_.has_value();
        }
    }
    // Covers both having no recommendation and recommending a model without files. Clearing
    // cardModel_ as well makes the next downloadable recommendation create a new row.
    if (!s.recommendation.hasModelAction) {
        cardAction_.reset();
        cardModel_.reset();
    }

    s.understandingHeader = "Modèles pour " + withDefiniteArticle(lowerName);
    for (ASRModel model : listedModels()) {
        const auto verdict = ASRLanguageInfo::make(language, model);
        ModelRow row = makeRow(model, language, best);
        // A model without a verdict is listed with those that understand the language, but gets no
        // technical row below.
        if (!verdict || verdict->tier != ASRLanguageTier::unsupported)
            s.understanding.push_back(std::move(row));
        else
            s.others.push_back(std::move(row));
        if (verdict) {
            const bool unsupported = verdict->tier == ASRLanguageTier::unsupported;
            s.technicalRows.push_back({model, std::string(displayName(model)), unsupported ? "—" : verdict->rateLabel(),
                                       tierColor(verdict->tier), std::string(ASRLanguageInfo::sourceSentence(model))});
        }
    }

    const std::string remoteKey = deps_.remote.apiKey();
    s.keyForm.shown = showKeyForm_;
    // Saving is also blocked while a write is running, since writeKey() would ignore the request.
    s.keyForm.canSave = !text::trimmed(keyDraft_).empty() && !keyWriting_;
    s.keyForm.servesThisRunOnly = !remoteKey.empty() && deps_.remote.keyServesThisRunOnly();
    // The key saved before stays in the keyring when a new one is refused:
    // the next start takes it, and it can be removed.
    const bool storedBefore = deps_.remote.hasStoredKey();
    // For example, a refused key over an older stored one gives servesThisRunOnly true and
    // storedBefore true, so removal is offered. With nothing stored before, both halves are false
    // and it is not.
    s.keyForm.hasStoredKey = (!remoteKey.empty() && !s.keyForm.servesThisRunOnly) || storedBefore;
    if (s.keyForm.servesThisRunOnly)
        s.keyForm.thisRunOnlyText = storedBefore ? keyThisRunOnlyOverStoredText(deps_.remote.storedKeyEnding())
                                                 : std::string(kKeyThisRunOnlyText);
    s.keyForm.delay = profile.enginePreferences.openAITranscribeDelay;

    s.errorText = errorText_;
    s.keyProblem = keyProblem_;
    s.showTechnicalDetails = showTechnicalDetails_;
    s.detailsIntro = "Taux d'erreur publiés pour " + lowerName +
                     " : la part de mots mal reconnus (WER), ou de caractères pour le chinois et le japonais (CER). "
                     "Nous recommandons 15 % au maximum.";

    // The action rows are updated before the state is published, so an observer of the state that
    // reads them finds them already in step.
    for (auto& [model, action] : listActions_) {
        action->setActive(isInUse(model));
        action->setActivating(activating_ == model);
    }
    if (cardAction_ && cardModel_) {
        cardAction_->setActive(isInUse(*cardModel_));
        cardAction_->setActivating(activating_ == *cardModel_);
    }
    state_.set(std::move(s));
}

// Replaces an unsaved draft with the key the remote engine holds.
void ASREngineSelectionViewModel::appear() {
    mainThread_.check();
    keyDraft_ = deps_.remote.apiKey();
    rebuild();
}

void ASREngineSelectionViewModel::selectLearnerLanguage(Language language) {
    mainThread_.check();
    const auto& languages = deps_.repository.userProfile().targetLanguages;
    // A language new to the profile is added at the starting level before the switch; one already
    // there keeps its level. The tab itself follows through the profile subscription.
    if (std::find(languages.begin(), languages.end(), language) == languages.end())
        deps_.repository.addTargetLanguage(language, kStartingLevel);
    deps_.repository.switchTargetLanguage(language);
    deps_.notifications.post(kClearTranslationsNotification);
}

// Marks the model as activating and clears the last error before asking the manager, so the tab
// shows the wait at once. The rest happens in the callback, when the manager has settled on an
// engine.
void ASREngineSelectionViewModel::chooseEngine(ASRModel model) {
    mainThread_.check();
    activating_ = model;
    errorText_.reset();
    rebuild();
    WeakAlive alive = alive_.weak();
    deps_.engines.selectEngine(model, [this, alive, model] {
        // The manager may answer after the tab is gone, so this test must come before any use of a
        // member.
        if (!alive) return;
        // What the manager ended with: a model that failed gave way to the
        // last one that worked, and is not recorded.
        UserProfile profile = deps_.repository.userProfile();
        profile.enginePreferences.asrModel = deps_.engines.selectedEngineType();
        deps_.repository.setUserProfile(std::move(profile));
        deps_.repository.saveProfile();
        // Cleared only after the profile is saved; rebuilds triggered by that save still show the
        // activation, and the final rebuild() ends it.
        activating_.reset();
        const auto& message = deps_.engines.errorMessage();
        // A message alone is not a failure of this choice. If Qwen3 fails and Parakeet takes over,
        // the engine is ready but differs from the model asked for, so the error is shown; if the
        // chosen model is ready, the message is ignored.
        if (message && (!deps_.engines.isEngineReady() || deps_.engines.selectedEngineType() != model))
            errorText_ = std::string(shortName(model)) + " n'a pas pu démarrer : " + *message;
        rebuild();
    });
}

void ASREngineSelectionViewModel::toggleKeyForm() {
    mainThread_.check();
    showKeyForm_ = !showKeyForm_;
    rebuild();
}

void ASREngineSelectionViewModel::setKeyDraft(std::string draft) {
    mainThread_.check();
    keyDraft_ = std::move(draft);
    rebuild();
}

// Saving and removal both end here. The problem is overwritten each time, so a successful
// operation clears the message left by an earlier refusal.
void ASREngineSelectionViewModel::keyOperationEnded() {
    // A key the keyring refused is not saved: the form stays open and says so.
    keyProblem_ = deps_.remote.credentialStoreProblem().get();
    if (!keyProblem_) showKeyForm_ = false;
    rebuild();
}

void ASREngineSelectionViewModel::saveAPIKey() {
    mainThread_.check();
    const std::string key(text::trimmed(keyDraft_));
    // A draft of white space stops here, so saving a blank field cannot turn into a removal.
    if (key.empty()) return;
    writeKey(key);
}

// Goes through writeKey() like saving does, so the two can never have a keyring write running at
// the same time.
void ASREngineSelectionViewModel::removeAPIKey() {
    mainThread_.check();
    keyDraft_.clear();
    writeKey("");
}

void ASREngineSelectionViewModel::writeKey(const std::string& key) {
    // One at a time: the keyring may be waiting for the learner to unlock it.
    if (keyWriting_) return;
    // Set before the rebuild so that canSave turns false while the keyring is being asked.
    keyWriting_ = true;
    rebuild();
    WeakAlive alive = alive_.weak();
    deps_.remote.setAPIKey(key, [this, alive] {
        if (!alive) return;
        // Reset before keyOperationEnded(), whose rebuild() then allows saving again if the draft
        // is not blank.
        keyWriting_ = false;
        keyOperationEnded();
    });
}

// Saves the new delay in the profile first, then selects the remote engine again if it is the one
// in use. Otherwise only the profile changes and no engine is started.
void ASREngineSelectionViewModel::setDelay(OpenAILiveDelay delay) {
    mainThread_.check();
    UserProfile profile = deps_.repository.userProfile();
    profile.enginePreferences.openAITranscribeDelay = delay;
    deps_.repository.setUserProfile(std::move(profile));
    deps_.repository.saveProfile();
    if (isInUse(ASRModel::openAILiveTranscribe)) chooseEngine(ASRModel::openAILiveTranscribe);
}

void ASREngineSelectionViewModel::setShowTechnicalDetails(bool shown) {
    mainThread_.check();
    showTechnicalDetails_ = shown;
    rebuild();
}

}  // namespace tessarine
