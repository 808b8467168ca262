/*
 * Turns the driver status published by the manager into one screen object at a time. Each manager
 * publication runs update(), which compares the wanted screen with the one held, retires the old
 * object, builds the new one and then publishes the state. Retired objects live on in a main queue
 * task, so a screen can be replaced from within its own call.
 */
#include "audio/TessarineAudioSetupViewModel.h"

namespace tessarine {

TessarineAudioSetupViewModel::Screen TessarineAudioSetupViewModel::screenFor(DriverStatus status) {
    switch (status) {
        case DriverStatus::checking: return Screen::checking;
        case DriverStatus::notInstalled: return Screen::install;
        case DriverStatus::installedNotConfigured: return Screen::configure;
        case DriverStatus::configured: return Screen::success;
    }
    return Screen::checking;
}

TessarineAudioSetupViewModel::TessarineAudioSetupViewModel(Services services, std::function<void()> onContinue)
    : services_(std::move(services)), onContinue_(std::move(onContinue)) {
    // This alone builds no screen: with status configured, state says success while success_ is
    // still null, so update() sees hasScreen false and creates it.
    state_.set(State{screenFor(services_.manager.status())});
    update();
    managerChanges_ = services_.manager.observeChanges([this] { update(); });
}

TessarineAudioSetupViewModel::~TessarineAudioSetupViewModel() {
    // Unsubscribed first, so no publication can rebuild a screen during teardown.
    managerChanges_.reset();
    retireScreens();
}

void TessarineAudioSetupViewModel::appear() {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    AudioSetupBackend& manager = services_.manager;
    services_.mainQueue.post([alive, &manager] {
        if (alive.expired()) return;
        manager.refreshStatus([] {});
    });
}

void TessarineAudioSetupViewModel::retireScreens() {
    mainThread_.check();
    // A screen may be replaced from inside one of its own calls (a refresh
    // that ends a button's task): keep it alive until that call has unwound.
    std::shared_ptr<void> install = std::move(install_);
    std::shared_ptr<void> configure = std::move(configure_);
    std::shared_ptr<void> success = std::move(success_);
    if (install || configure || success) {
        services_.mainQueue.post([install, configure, success] {});
    }
}

void TessarineAudioSetupViewModel::update() {
    mainThread_.check();
    const Screen screen = screenFor(services_.manager.status());
    // The checking screen has no object here, so it counts as present with all three pointers
    // null.
    const bool hasScreen = install_ || configure_ || success_ || screen == Screen::checking;
    if (screen == state().screen && hasScreen) return;

    retireScreens();
    switch (screen) {
        case Screen::checking: break;
        case Screen::install:
            install_ = std::make_shared<InstallDriverViewModel>(services_.manager, services_.mainQueue);
            break;
        case Screen::configure:
            configure_ = std::make_shared<ConfigureDriverViewModel>(services_.manager, services_.mainQueue);
            break;
        case Screen::success: {
            WeakAlive alive = alive_.weak();
            success_ = std::make_shared<SuccessViewModel>(services_.defaults, services_.mainQueue, services_.system,
                                                          services_.detectGPUTier, [this, alive] {
                                                              if (alive.expired()) return;
                                                              // Called through a local copy, because the callback
                                                              // may destroy this object and onContinue_ with it.
                                                              auto onContinue = onContinue_;
                                                              if (onContinue) onContinue();
                                                          });
            success_->appear();
            break;
        }
    }
    // Published last, so observers already find the new screen's pointer set and the others null.
    state_.set(State{screen});
}

}  // namespace tessarine
