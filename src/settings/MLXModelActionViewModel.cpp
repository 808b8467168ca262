/*
 * Turns the engine's download status and a few local flags into one main control, a delete option
 * and their texts. Engine notifications and flag changes all lead to rebuild(), and the user
 * actions test the published state first, so a click that no longer fits does nothing. Download
 * and deletion end in callbacks that check a weak token before touching the view model.
 */
#include "settings/MLXModelActionViewModel.h"

#include "platform/ByteCountFormat.h"

namespace tessarine {

std::string MLXModelActionViewModel::sizeLabel(ASRModel model) {
    switch (model) {
        case ASRModel::qwen3ASR: return "~1 Go";
        case ASRModel::nbWhisperMedium: return "~3,1 Go";
        case ASRModel::kbWhisperMedium: return "~1,6 Go";
        case ASRModel::kotobaWhisper: return "~3 Go";
        case ASRModel::parakeetV3:
        case ASRModel::openAILiveTranscribe: return {};
    }
    return {};
}

// activate may be empty; it is tested before each call.
MLXModelActionViewModel::MLXModelActionViewModel(DownloadableModel& engine, bool installAndUse,
                                                 std::function<void()> activate, ByteCountText byteCount)
    : engine_(engine),
      installAndUse_(installAndUse),
      activate_(std::move(activate)),
      byteCount_(byteCount ? std::move(byteCount) : ByteCountText([](std::int64_t bytes) {
          return formatByteCount(bytes, kFrenchSentence);
      })) {
    rebuild();
    engineSubscription_ = engine_.observe([this] { rebuild(); });
}

void MLXModelActionViewModel::setActive(bool isActive) {
    mainThread_.check();
    // The engines tab can repeat the same value without causing a rebuild.
    if (isActive_ == isActive) return;
    isActive_ = isActive;
    rebuild();
}

void MLXModelActionViewModel::setActivating(bool isActivating) {
    mainThread_.check();
    if (isActivating_ == isActivating) return;
    isActivating_ = isActivating;
    rebuild();
}

void MLXModelActionViewModel::rebuild() {
    // Read once, so the control, the progress and the delete option describe the same moment.
    const DownloadableModel::Status status = engine_.status();
    State s;
    // A running download wins over files already on disk.
    if (status.isDownloadingModel) {
        s.control = Control::downloading;
        s.progress = boundedProgress(status.downloadProgress);
        s.percentText = std::to_string(downloadPercent(status.downloadProgress)) + " %";
    } else if (status.isDownloaded) {
        // In use wins over activating, so the indicator gives way as soon as the model becomes
        // active, even if isActivating_ is still set.
        s.control = isActive_ ? Control::inUse : isActivating_ ? Control::activating : Control::use;
    } else {
        s.control = Control::install;
    }
    const std::string size = sizeLabel(engine_.model());
    s.installTitle = (installAndUse_ ? "Installer (" : "Télécharger (") + size + ")";

    // Never while the model is being selected: its files would go from
    // under the load.
    s.showsDelete = status.isDownloaded && !isActive_ && !isActivating_ && !installAndUse_ &&
                    !status.isDownloadingModel && !deleting_;
    const std::string usage = byteCount_(status.diskUsage);
    s.deleteHelp = "Supprimer le modèle (" + usage + ")";
    // An open dialog closes when deletion stops being offered, for instance when the model becomes
    // active.
    s.confirmDeletion = confirming_ && s.showsDelete;
    s.confirmationTitle = "Supprimer " + std::string(shortName(engine_.model())) + " ?";
    s.confirmationMessage = "Libère " + usage + ". Vous pourrez le retélécharger.";
    s.failed = failed_;
    s.help = failed_ ? kFailureHelp : "";
    state_.set(std::move(s));
}

void MLXModelActionViewModel::install() {
    mainThread_.check();
    if (state().control != Control::install) return;
    // Clears an earlier failure before the new attempt, so its message doesn't stay beside the
    // progress.
    failed_ = false;
    rebuild();
    WeakAlive alive = alive_.weak();
    engine_.download([this, alive](const std::optional<std::string>& error) {
        // The engine outlives this object and may finish later; this must not be used once the
        // token is dead.
        if (!alive) return;
        // The error only switches the failure on; its text is not shown, since help uses
        // kFailureHelp.
        if (error) {
            failed_ = true;
            rebuild();
            return;
        }
        // Only the recommendation card activates by itself; an ordinary row waits for use().
        if (installAndUse_ && activate_) activate_();
    });
}

void MLXModelActionViewModel::use() {
    mainThread_.check();
    if (state().control == Control::use && activate_) activate_();
}

void MLXModelActionViewModel::askDeletion() {
    mainThread_.check();
    if (!state().showsDelete) return;
    confirming_ = true;
    rebuild();
}

void MLXModelActionViewModel::cancelDeletion() {
    mainThread_.check();
    confirming_ = false;
    rebuild();
}

void MLXModelActionViewModel::confirmDeletion() {
    mainThread_.check();
    // Read before the flag is cleared and the state rebuilt, which would turn it false.
    const bool allowed = state().confirmDeletion;
    confirming_ = false;
    if (!allowed) {
        rebuild();
        return;
    }
    // Hides the delete button until the engine reports the end, so a second deletion can't start
    // meanwhile.
    deleting_ = true;
    rebuild();
    WeakAlive alive = alive_.weak();
    engine_.deleteModel([this, alive] {
        if (!alive) return;
        deleting_ = false;
        rebuild();
    });
}

}  // namespace tessarine
