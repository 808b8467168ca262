/*
 * Runs the install screen's two buttons as tasks posted to the main queue, each of which calls the
 * manager and writes the outcome into the shared State. The tasks hold that state only weakly, so
 * an answer that comes after the screen is gone is dropped. They hold the manager by reference, so
 * it must outlive every posted task. isInstalling links the two: it blocks a second installation
 * and silences the check's alert.
 */
#include "audio/InstallDriverViewModel.h"

namespace tessarine {

const std::array<std::string, 4>& InstallDriverViewModel::steps() {
    // Built on the first call, because the second step quotes installTitle so that it matches the
    // button's label; the returned reference stays valid until the program ends.
    static const std::array<std::string, 4> texts{
        "Le driver est inclus dans l'application Tessarine",
        "Cliquez sur \"" + std::string(installTitle) + "\" ci-dessous",
        "Aucun mot de passe n'est demandé : le driver s'installe pour votre session",
        "Redémarrez le service audio (PipeWire ou PulseAudio) ou votre ordinateur",
    };
    return texts;
}

InstallDriverViewModel::InstallDriverViewModel(AudioSetupBackend& manager, MainQueue& mainQueue)
    : manager_(manager), mainQueue_(mainQueue) {}

void InstallDriverViewModel::install() {
    mainThread_.check();
    if (state().isInstalling) return;
    // Set before posting, so a second click that comes before the task runs already meets the
    // guard above.
    state_->modify([](State& s) { s.isInstalling = true; });
    std::weak_ptr<Observable<State>> weak = state_;
    AudioSetupBackend& manager = manager_;
    mainQueue_.post([&manager, weak] {
        manager.reinstallDriver([weak](std::optional<DriverInstallationError> error) {
            auto state = weak.lock();
            if (!state) return;
            state->modify([&](State& s) {
                // Success raises no alert here; the button only becomes available again. The
                // message is filled in along with the flag, in one modification, so the alert
                // never appears with an older text.
                if (error) {
                    s.errorMessage = error->description();
                    s.showError = true;
                }
                s.isInstalling = false;
            });
        });
    });
}

void InstallDriverViewModel::check() {
    mainThread_.check();
    std::weak_ptr<Observable<State>> weak = state_;
    AudioSetupBackend& manager = manager_;
    mainQueue_.post([&manager, weak] {
        manager.refreshStatus([&manager, weak] {
            auto state = weak.lock();
            // While an installation runs, its own end is the answer.
            if (!state || state->get().isInstalling || manager.status() != DriverStatus::notInstalled) return;
            state->modify([](State& s) { s.showNotFound = true; });
        });
    });
}

void InstallDriverViewModel::dismissNotFound() {
    if (!state().showNotFound) return;
    state_->modify([](State& s) { s.showNotFound = false; });
}

void InstallDriverViewModel::dismissError() {
    mainThread_.check();
    if (!state().showError) return;
    // Only the flag is cleared; errorMessage keeps its text until the next failure replaces it.
    state_->modify([](State& s) { s.showError = false; });
}

}  // namespace tessarine
