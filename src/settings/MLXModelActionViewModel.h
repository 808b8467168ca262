#pragma once
// The control at the right end of an on-device GPU model's row on the
// engines tab (and on its recommendation card): the download with its
// progress, "Utiliser" / "Utilisé" once the model is on disk, and the
// deletion of its files after a confirmation. The engine owns the files and
// their state; whether the model is in use or being selected comes from the
// engines tab.
//
// Main thread only.

#include "model/ASRModel.h"
#include "platform/AliveToken.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "player/DownloadableModel.h"

#include <functional>
#include <string>

namespace tessarine {

class MLXModelActionViewModel {
public:
    static constexpr const char* kFailureHelp = "Le téléchargement a échoué. Vérifiez votre connexion et réessayez.";

    // The main control, by the first state that holds.
    enum class Control {
        downloading,  // progress bar and percentage
        inUse,        // "Utilisé"
        activating,   // small progress indicator
        use,          // "Utiliser"
        install,      // "Installer (…)" / "Télécharger (…)"
    };

    struct State {
        Control control = Control::install;
        double progress = 0;       // 0 to 1 (downloading)
        std::string percentText;   // "42 %" (downloading)
        std::string installTitle;  // "Télécharger (~1,6 Go)"
        bool showsDelete = false;
        std::string deleteHelp;  // "Supprimer le modèle (1,6 Go)"
        bool confirmDeletion = false;
        std::string confirmationTitle;  // "Supprimer KB-Whisper (suédois) ?"
        std::string confirmationMessage;
        bool failed = false;
        std::string help;  // the failure text, or empty
    };

    using ByteCountText = std::function<std::string(std::int64_t)>;

    // The download size of a GPU model ("~1,6 Go"); empty for the others.
    static std::string sizeLabel(ASRModel model);

    // `installAndUse`: the recommendation card (install label, the model is
    // made current once downloaded, never a delete button). `activate` makes
    // the model the current engine. `engine` outlives the view model.
    // `byteCount` writes the disk usage (by default in French, the language
    // of the sentences it is in, in the file style).
    MLXModelActionViewModel(DownloadableModel& engine, bool installAndUse, std::function<void()> activate,
                            ByteCountText byteCount = {});
    MLXModelActionViewModel(const MLXModelActionViewModel&) = delete;
    MLXModelActionViewModel& operator=(const MLXModelActionViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // Set by the engines tab.
    void setActive(bool isActive);
    void setActivating(bool isActivating);

    // "Installer" / "Télécharger": downloads, then activates on the card.
    void install();
    // "Utiliser".
    void use();
    // The delete button, then the dialog's two ways out.
    void askDeletion();
    void confirmDeletion();
    void cancelDeletion();

private:
    void rebuild();

    DownloadableModel& engine_;
    bool installAndUse_;
    std::function<void()> activate_;
    ByteCountText byteCount_;
    bool isActive_ = false;
    bool isActivating_ = false;
    bool confirming_ = false;
    bool failed_ = false;
    bool deleting_ = false;
    Observable<State> state_;
    Subscription engineSubscription_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
