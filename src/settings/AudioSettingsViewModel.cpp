#include "settings/AudioSettingsViewModel.h"

namespace tessarine {

AudioSettingsViewModel::AudioSettingsViewModel(TessarineAudioManager& audioManager, DiagnosticFactory makeDiagnostic)
    : manager_(audioManager), makeDiagnostic_(std::move(makeDiagnostic)) {
    publish();
    managerSubscription_ = manager_.observeChanges([this] { publish(); });
}

AudioSettingsViewModel::~AudioSettingsViewModel() { alive_.reset(); }

void AudioSettingsViewModel::publish() {
    State s;
    s.isRoutingEnabled = manager_.isTessarineRoutingEnabled();
    // A failed switch complained of the routing as it was then: once the
    // manager reports the other state, the complaint no longer holds.
    if (errorMessage_ && errorWhileRouting_ && *errorWhileRouting_ != s.isRoutingEnabled) {
        errorMessage_.reset();
        errorWhileRouting_.reset();
    }
    s.isToggling = isToggling_;
    s.errorMessage = errorMessage_;
    s.showDiagnostic = diagnostic_ != nullptr;
    if (s.isRoutingEnabled) {
        s.statusSymbol = "checkmark.circle.fill";
        s.statusTint = StatusTint::green;
        s.statusTitle = "Tessarine entend le son de vos vidéos";
        s.statusSubtitle = "Netflix, YouTube, VLC… : tout ce que joue votre ordinateur.";
    } else {
        s.statusSymbol = "exclamationmark.triangle.fill";
        s.statusTint = StatusTint::orange;
        s.statusTitle = "Tessarine n'entend pas le son de vos vidéos";
        s.statusSubtitle = "Activez l'écoute pour obtenir des sous-titres.";
    }
    state_.set(std::move(s));
}

void AudioSettingsViewModel::appeared() {
    mainThread_.check();
    // Shown again, the tab starts without the message of its last visit.
    if (errorMessage_ && !isToggling_) {
        errorMessage_.reset();
        publish();
    }
    manager_.currentRealOutput();
}

void AudioSettingsViewModel::finish(std::optional<DriverError> error) {
    if (error) {
        errorMessage_ = error->description();
        errorWhileRouting_ = manager_.isTessarineRoutingEnabled();
    }
    isToggling_ = false;
    publish();
}

void AudioSettingsViewModel::toggleRouting() {
    mainThread_.check();
    if (isToggling_) return;
    isToggling_ = true;
    errorMessage_.reset();
    publish();

    WeakAlive alive = alive_.weak();
    auto completion = [this, alive](std::optional<DriverError> error) {
        if (alive) finish(std::move(error));
    };
    if (manager_.isTessarineRoutingEnabled()) {
        manager_.disableRouting(std::move(completion));
        return;
    }
    if (const auto& selected = manager_.selectedRealOutputDevice()) {
        manager_.enableRouting(selected->id, true, std::move(completion));
        return;
    }
    // The fallback is read on the manager's worker; the switch goes on when
    // the tab closes meanwhile, only its report to this model is dropped.
    manager_.readFallbackOutputDevice(
        [&manager = manager_, completion = std::move(completion)](std::optional<AudioDeviceID> output) {
            if (!output) {
                completion(DriverError::noOutputDevice());
                return;
            }
            manager.enableRouting(*output, true, completion);
        });
}

void AudioSettingsViewModel::openDiagnostic() {
    mainThread_.check();
    diagnostic_ = makeDiagnostic_ ? makeDiagnostic_() : nullptr;
    publish();
}

void AudioSettingsViewModel::diagnosticDismissed() {
    mainThread_.check();
    diagnostic_.reset();
    publish();
}

}  // namespace tessarine
