#pragma once
// The settings window's engines tab: the language being learned, the engine
// recommended for it, how well each speech model understands it, the
// on-device models to install, use and delete, the remote service's key
// with its reactivity, and the published error rates behind it all.
//
// Models that understand the learner language (and the remote model,
// always) are listed first, the others after. Choosing a model awaits the
// engine manager's selection, then records the model in the profile; a
// start failure shows in the orange section until the next choice. The key
// goes to the remote engine, which keeps it in the desktop's keyring; it is
// never part of the published state. A key the keyring refused serves this
// run only: the tab says so, and says which stored key the next start takes
// when the keyring still holds one (which can then be removed).
//
// Main thread only.

#include "learner/VocabularyRepository.h"
#include "model/ASRLanguageInfo.h"
#include "model/ASRModel.h"
#include "model/Language.h"
#include "model/OpenAILiveDelay.h"
#include "platform/AliveToken.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "player/DownloadableModel.h"
#include "player/WERPresentation.h"
#include "settings/MLXModelActionViewModel.h"
#include "speech/ASREngineManager.h"
#include "speech/OpenAILiveTranscribeEngine.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class ASREngineSelectionViewModel {
public:
    static constexpr const char* kAIHeader = "Choix de l'IA";
    static constexpr const char* kAIFooter =
        "Tessarine écoute la vidéo et écrit les sous-titres avec ce modèle, directement sur votre ordinateur.";
    static constexpr const char* kLanguagePickerTitle = "Langue que j'apprends";
    static constexpr const char* kNoEngineText = "Aucun modèle ne comprend encore cette langue.";
    static constexpr const char* kOthersHeader = "Pour d'autres langues";
    static constexpr const char* kOthersFooter =
        "Téléchargez seulement ceux dont vous avez besoin ; supprimez-les pour libérer de la place.";
    static constexpr const char* kDetailsTitle = "Détails techniques";
    static constexpr const char* kDetailsOutro =
        "Parakeet affiche les mots au fil de la parole. Les autres modèles transcrivent phrase par phrase : les "
        "sous-titres arrivent en fin de phrase.";
    static constexpr const char* kTranslationHeader = "Traduction";
    static constexpr const char* kTranslationText =
        "Traduction des phrases par Apertium, sur votre ordinateur. Les paires de langues s'installent dans "
        "l'onglet Langues.";
    static constexpr const char* kKeyTitle = "Clé API OpenAI";
    static constexpr const char* kKeyPlaceholder = "sk-…";
    static constexpr const char* kKeyNote = "La clé reste sur cet ordinateur. OpenAI facture chaque minute d'audio.";
    // Under the key the keyring did not take.
    static constexpr const char* kKeyThisRunOnlyText =
        "Cette clé n'est pas enregistrée : elle sert jusqu'à la fermeture de Tessarine AI, puis il faudra la "
        "saisir de nouveau.";
    // Instead, when the keyring still holds the key saved before: the text
    // with the last characters of that key (none known: without them).
    static std::string keyThisRunOnlyOverStoredText(const std::string& storedKeyEnding);
    static constexpr const char* kDelayTitle = "Réactivité";
    // Shown instead of the actions of a model whose engine cannot run here.
    static constexpr const char* kCannotRunText =
        "Pas encore utilisable sur Linux : aucun moteur n'y génère de texte avec ce modèle.";
    static constexpr double kStartingLevel = 0.1;

    static std::string_view description(ASRModel model);
    static std::string_view delayLabel(OpenAILiveDelay delay);
    // The models in the order the tab lists them.
    static const std::vector<ASRModel>& listedModels();

    // The action of a row without a model action row.
    enum class SimpleAction { none, inUse, activating, use };

    struct ModelRow {
        ASRModel model = ASRModel::parakeetV3;
        std::string shortName;
        bool isRecommended = false;
        std::string description;
        // "Anglais : excellente qualité", for a verdict that understands it.
        std::optional<std::string> verdictLine;
        TierColor verdictColor = TierColor::gray;
        // A GPU model: its action row (modelAction()).
        bool hasModelAction = false;
        // A model that cannot run on this system: kCannotRunText, and no action.
        std::optional<std::string> cannotRunText;
        // The remote model: "Configurer…" (shown with or without a key).
        bool showsConfigure = false;
        SimpleAction action = SimpleAction::none;
        bool useEnabled = true;  // "Utiliser", disabled while a selection runs
    };

    struct Recommendation {
        std::optional<ASRModel> engine;  // none: kNoEngineText
        std::string title;               // "Recommandé : Qwen3"
        std::string subtitle;            // "Bonne qualité · sous-titres en fin de phrase"
        bool hasModelAction = false;     // cardAction()
        SimpleAction action = SimpleAction::none;
        bool useEnabled = true;
    };

    struct TechnicalRow {
        ASRModel model = ASRModel::parakeetV3;
        std::string technicalName;
        std::string rate;  // "—" when the model does not understand the language
        TierColor color = TierColor::gray;
        std::string source;
    };

    struct KeyForm {
        bool shown = false;
        bool canSave = false;       // the draft holds more than white space
        bool hasStoredKey = false;  // "Supprimer la clé"
        // The key in use is one the keyring refused (thisRunOnlyText:
        // kKeyThisRunOnlyText, or which key the next start takes).
        bool servesThisRunOnly = false;
        std::string thisRunOnlyText;
        OpenAILiveDelay delay = OpenAILiveDelay::low;
    };

    struct LanguageChoice {
        Language language = Language::english;
        std::string title;  // flag, two spaces, name
    };

    struct State {
        Language learnerLanguage = Language::english;
        std::vector<LanguageChoice> languages;
        Recommendation recommendation;
        std::string understandingHeader;  // "Modèles pour l'anglais"
        std::vector<ModelRow> understanding;
        std::vector<ModelRow> others;
        KeyForm keyForm;
        std::optional<std::string> errorText;
        // Why the keyring refused the last key operation (orange section too).
        std::optional<std::string> keyProblem;
        bool showTechnicalDetails = false;
        std::string detailsIntro;
        std::vector<TechnicalRow> technicalRows;
    };

    using DisplayName = std::function<std::string(Language)>;
    // The files of an on-device GPU model; null for the others.
    using ModelFiles = std::function<DownloadableModel*(ASRModel)>;

    struct Dependencies {
        VocabularyRepository& repository;
        ASREngineManager& engines;
        OpenAILiveTranscribeEngine& remote;
        NotificationCenter& notifications;
        ModelFiles modelFiles;
        DisplayName displayName = {};                           // the system locale's names by default
        MLXModelActionViewModel::ByteCountText byteCount = {};  // in French, the file style, by default
    };

    explicit ASREngineSelectionViewModel(Dependencies dependencies);
    ~ASREngineSelectionViewModel();
    ASREngineSelectionViewModel(const ASREngineSelectionViewModel&) = delete;
    ASREngineSelectionViewModel& operator=(const ASREngineSelectionViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // The action row of a GPU model in its list, or on the recommendation
    // card; null for a model without one.
    MLXModelActionViewModel* modelAction(ASRModel model);
    MLXModelActionViewModel* cardAction();

    // The page appears: the key field gets the stored key.
    void appear();
    void selectLearnerLanguage(Language language);
    void chooseEngine(ASRModel model);
    void toggleKeyForm();
    void setKeyDraft(std::string draft);
    const std::string& keyDraft() const {
        mainThread_.check();
        return keyDraft_;
    }
    // The key goes to the keyring off the main thread; the form closes, or
    // shows the keyring's problem, once it has answered.
    void saveAPIKey();
    void removeAPIKey();
    bool isWritingKey() const {
        mainThread_.check();
        return keyWriting_;
    }
    void setDelay(OpenAILiveDelay delay);
    void setShowTechnicalDetails(bool shown);

private:
    bool isInUse(ASRModel model) const;
    void rebuild();
    ModelRow makeRow(ASRModel model, Language language, std::optional<ASRModel> best) const;
    SimpleAction simpleAction(ASRModel model) const;
    void keyOperationEnded();
    void writeKey(const std::string& key);

    Dependencies deps_;
    std::optional<ASRModel> activating_;
    std::optional<std::string> errorText_;
    std::optional<std::string> keyProblem_;
    bool showTechnicalDetails_ = false;
    bool showKeyForm_ = false;
    bool keyWriting_ = false;
    std::string keyDraft_;
    std::map<ASRModel, std::unique_ptr<MLXModelActionViewModel>> listActions_;
    std::unique_ptr<MLXModelActionViewModel> cardAction_;
    std::optional<ASRModel> cardModel_;
    Observable<State> state_;
    std::vector<Subscription> subscriptions_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
