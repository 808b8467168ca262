#include "audio/ConfigureDriverViewModel.h"

namespace tessarine {

std::vector<StatusRow> ConfigureDriverViewModel::readRows(AudioSetupBackend& manager) {
    std::vector<StatusRow> rows;
    rows.push_back({"Driver Tessarine Audio installé", StatusRow::Status::success, std::nullopt});
    // As the last refresh found them: the screen is read again at every
    // publication, and a read of the server here would hold the main thread.
    const bool present = manager.routingDevicePresentAtLastRefresh();
    rows.push_back({"Multi-Output Device", present ? StatusRow::Status::success : StatusRow::Status::warning,
                    present ? "Configuré" : "Pas encore configuré"});
    const bool routed = manager.routedAsDefaultOutputAtLastRefresh();
    const std::string output = manager.currentOutputDevice();
    rows.push_back({"Audio routé correctement", routed ? StatusRow::Status::success : StatusRow::Status::warning,
                    output.empty() ? std::nullopt : std::optional<std::string>(output)});
    return rows;
}

ConfigureDriverViewModel::ConfigureDriverViewModel(AudioSetupBackend& manager, MainQueue& mainQueue)
    : manager_(manager), mainQueue_(mainQueue) {
    state_->modify([&](State& s) { s.rows = readRows(manager_); });
    // The rows are plain reads of the manager: read again at every change it
    // publishes.
    managerChanges_ = manager_.observeChanges([this] { setState(state()); });
}

ConfigureDriverViewModel::~ConfigureDriverViewModel() {
    if (manualSetup_) {
        // Keep the guide alive until the current call has unwound.
        mainQueue_.post([guide = std::move(manualSetup_)] {});
    }
}

void ConfigureDriverViewModel::setState(State next) {
    mainThread_.check();
    next.rows = readRows(manager_);
    state_->setIfChanged(next);
}

void ConfigureDriverViewModel::configure() {
    mainThread_.check();
    if (state().isConfiguring) return;
    State next = state();
    next.isConfiguring = true;
    setState(std::move(next));

    std::weak_ptr<Observable<State>> weak = state_;
    AudioSetupBackend& manager = manager_;
    mainQueue_.post([&manager, weak] {
        manager.autoConfigure([&manager, weak](std::optional<DriverError> error) {
            auto state = weak.lock();
            if (!state) return;
            State next = state->get();
            if (error && error->kind() == DriverError::Case::manualActivationRequired) {
                next.successMessage = error->recoverySuggestion();
                next.showSuccess = true;
            } else if (error && error->kind() == DriverError::Case::unexpected) {
                next.errorMessage = error->description();  // no suggestion for an error we do not know
                next.showError = true;
            } else if (error) {
                next.errorMessage = error->description() + "\n\n" + error->recoverySuggestion();
                next.showError = true;
            }
            next.isConfiguring = false;
            next.rows = readRows(manager);
            state->setIfChanged(next);
        });
    });
}

void ConfigureDriverViewModel::showManualSetup() {
    mainThread_.check();
    if (state().isConfiguring || manualSetup_) return;
    manualSetup_ = std::make_shared<ManualSetupViewModel>(manager_, mainQueue_, [this] { hideManualSetup(); });
    State next = state();
    next.showManualSetup = true;
    setState(std::move(next));
}

void ConfigureDriverViewModel::hideManualSetup() {
    mainThread_.check();
    if (!manualSetup_) return;
    // The guide's own call is still on the stack: let it unwind first.
    mainQueue_.post([guide = std::move(manualSetup_)] {});
    State next = state();
    next.showManualSetup = false;
    setState(std::move(next));
}

void ConfigureDriverViewModel::dismissError() {
    mainThread_.check();
    if (!state().showError) return;
    State next = state();
    next.showError = false;
    setState(std::move(next));
}

void ConfigureDriverViewModel::dismissSuccess() {
    mainThread_.check();
    if (!state().showSuccess) return;
    State next = state();
    next.showSuccess = false;
    setState(std::move(next));
}

}  // namespace tessarine
