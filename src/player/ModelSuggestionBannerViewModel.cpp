/*
 * Turns the engine's download status into one banner state that is ready to draw. The constructor
 * builds the state, then subscribes to the engine, so a reported change replaces the whole state
 * through rebuild(). install() and dismiss() leave that state alone: they test it, then forward to
 * the callbacks in Actions. The banner therefore changes form only when the engine reports
 * something.
 */
#include "player/ModelSuggestionBannerViewModel.h"

#include "platform/Unicode.h"
#include "player/DefiniteArticle.h"

namespace tessarine {

std::string ModelSuggestionBannerViewModel::sizeLabel(ASRModel model) {
    switch (model) {
        case ASRModel::parakeetV3: return "~600 Mo";
        case ASRModel::qwen3ASR: return "~1 Go";
        case ASRModel::nbWhisperMedium: return "~3,1 Go";
        case ASRModel::kbWhisperMedium: return "~1,6 Go";
        case ASRModel::kotobaWhisper: return "~3 Go";
        case ASRModel::openAILiveTranscribe: return "0 Mo";
    }
    return {};
}

ModelSuggestionBannerViewModel::ModelSuggestionBannerViewModel(ASRModel model, Language language, bool isRequired,
                                                               DownloadableModel& engine, Actions actions,
                                                               DisplayName displayName)
    : model_(model),
      language_(language),
      isRequired_(isRequired),
      engine_(engine),
      actions_(std::move(actions)),
      displayName_(displayName ? std::move(displayName)
                               : DisplayName([](Language l) { return tessarine::displayName(l); })) {
    // Built before subscribing, so state() already has its content if the engine never reports a
    // change.
    rebuild();
    engineSubscription_ = engine_.observe([this] { rebuild(); });
}

// Starts from a default State, so nothing of the previous form lingers: while downloading,
// showsInstall and showsDismiss are both false.
void ModelSuggestionBannerViewModel::rebuild() {
    mainThread_.check();
    const DownloadableModel::Status status = engine_.status();
    const std::string name(compactName(model_));
    State s;
    if (status.isDownloadingModel) {
        s.form = Form::downloading;
        s.progress = boundedProgress(status.downloadProgress);
        s.progressText =
            "Installation de " + name + "… " + std::to_string(downloadPercent(status.downloadProgress)) + " %";
    } else {
        s.form = isRequired_ ? Form::required : Form::suggested;
        const std::string language = withDefiniteArticle(unicode::toLower(displayName_(language_)));
        s.message = isRequired_ ? "Aucun modèle installé ne comprend " + language + "."
                                : "Pour " + language + ", " + name + " est plus précis.";
        s.installTitle = "Installer · " + sizeLabel(model_);
        s.showsInstall = true;
        s.showsDismiss = !isRequired_;
    }
    state_.set(std::move(s));
}

void ModelSuggestionBannerViewModel::install() {
    mainThread_.check();
    // A download already running must not be requested a second time.
    if (state().form == Form::downloading) return;
    if (actions_.installModel) actions_.installModel(model_);
}

void ModelSuggestionBannerViewModel::dismiss() {
    mainThread_.check();
    // showsDismiss is set only in the suggested form, so this one test covers both a required
    // model and a running download.
    if (!state().showsDismiss) return;
    if (actions_.dismissModelSuggestion) actions_.dismissModelSuggestion();
}

}  // namespace tessarine
