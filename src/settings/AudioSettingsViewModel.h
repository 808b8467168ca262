#pragma once
// The settings window's troubleshooting tab: one line on whether the
// application hears the videos' sound, the switch of the routing through the
// multi-output device (on with the capture stopped first and restarted
// afterwards; off), the error of the last failed switch (until the routing
// is switched the other way, by any means: then it no longer holds), and the diagnostic
// window, opened on a fresh diagnostic model each time. The routing state is
// the audio manager's; this model only shows it and asks for changes.
//
// Main thread only; the sound server is read and changed on the audio
// manager's worker.

#include "audio/TessarineAudioManager.h"
#include "diagnostics/DiagnosticStep.h"
#include "diagnostics/DiagnosticViewModel.h"
#include "platform/AliveToken.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class AudioSettingsViewModel {
public:
    struct State {
        bool isRoutingEnabled = false;
        bool isToggling = false;
        std::optional<std::string> errorMessage;
        bool showDiagnostic = false;

        // The status row.
        std::string statusSymbol;  // "checkmark.circle.fill" / "exclamationmark.triangle.fill"
        StatusTint statusTint = StatusTint::orange;
        std::string statusTitle;
        std::string statusSubtitle;
        // "Activer l'écoute" beside the status while routing is off; the
        // "Avancé" section with "Arrêter l'écoute du son" while it is on.
        bool showsEnableButton() const { return !isRoutingEnabled; }
        bool showsAdvancedSection() const { return isRoutingEnabled; }
    };

    using DiagnosticFactory = std::function<std::unique_ptr<DiagnosticViewModel>()>;

    AudioSettingsViewModel(TessarineAudioManager& audioManager, DiagnosticFactory makeDiagnostic);
    ~AudioSettingsViewModel();
    AudioSettingsViewModel(const AudioSettingsViewModel&) = delete;
    AudioSettingsViewModel& operator=(const AudioSettingsViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // The tab is shown: the manager republishes its outputs and routing,
    // and the message of an earlier visit goes.
    void appeared();
    // Either routing button: off when on, else on through the selected real
    // output (or the manager's fallback). Ignored while a switch runs.
    void toggleRouting();

    // "Lancer le diagnostic complet…": a new diagnostic model, shown until
    // diagnosticDismissed().
    void openDiagnostic();
    void diagnosticDismissed();
    // The model of the open diagnostic window; none while it is closed.
    DiagnosticViewModel* diagnostic() const {
        mainThread_.check();
        return diagnostic_.get();
    }

private:
    void publish();
    void finish(std::optional<DriverError> error);

    TessarineAudioManager& manager_;
    DiagnosticFactory makeDiagnostic_;
    bool isToggling_ = false;
    std::optional<std::string> errorMessage_;
    // Whether the routing was on when the shown error came.
    std::optional<bool> errorWhileRouting_;
    std::unique_ptr<DiagnosticViewModel> diagnostic_;
    Observable<State> state_;
    Subscription managerSubscription_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
