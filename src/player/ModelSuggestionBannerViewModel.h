#pragma once
// The model suggestion banner along the top of the player window: while the
// suggested model's engine downloads, its progress; otherwise the message
// (a better model for the learner language, or no installed model that
// understands it), the install button and, for a mere suggestion, the
// dismiss button. It decides nothing about which model fits: the model, the
// language and whether the model is required are given; it follows the
// engine's download state.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "model/ASRModel.h"
#include "model/Language.h"
#include "platform/Observable.h"
#include "player/DownloadableModel.h"

#include <functional>
#include <string>

namespace tessarine {

class ModelSuggestionBannerViewModel {
public:
    static constexpr const char* kDismissHelp = "Plus tard : Réglages › IA le garde à portée de clic";

    enum class Form { downloading, required, suggested };

    struct State {
        Form form = Form::suggested;
        double progress = 0;       // the bar, 0 to 1 (downloading)
        std::string progressText;  // "Installation de Kotoba… 42 %" (downloading)
        std::string message;       // the other two forms
        std::string installTitle;  // "Installer · ~3 Go"
        bool showsInstall = false;
        bool showsDismiss = false;
    };

    // What the banner asks of the companion link.
    struct Actions {
        std::function<void(ASRModel)> installModel;
        std::function<void()> dismissModelSuggestion;
    };
    using DisplayName = std::function<std::string(Language)>;

    // The download size shown on the install button ("~3 Go").
    static std::string sizeLabel(ASRModel model);

    // `engine` (the model's engine) outlives the view model. `displayName`
    // names the language in the system's locale by default.
    ModelSuggestionBannerViewModel(ASRModel model, Language language, bool isRequired, DownloadableModel& engine,
                                   Actions actions, DisplayName displayName = {});
    ModelSuggestionBannerViewModel(const ModelSuggestionBannerViewModel&) = delete;
    ModelSuggestionBannerViewModel& operator=(const ModelSuggestionBannerViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    void install();
    void dismiss();

private:
    void rebuild();

    ASRModel model_;
    Language language_;
    bool isRequired_;
    DownloadableModel& engine_;
    Actions actions_;
    DisplayName displayName_;
    Observable<State> state_;
    Subscription engineSubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
