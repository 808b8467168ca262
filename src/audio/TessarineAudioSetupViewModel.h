#pragma once
// The audio setup window's content: exactly one screen at a time, chosen by
// the manager's published driver status:
//
//   checking               -> the checking screen
//   notInstalled           -> the install screen
//   installedNotConfigured -> the configuration screen
//   configured             -> the success screen, which calls onContinue
//
// A screen is made afresh each time it comes on screen and discarded when
// the status moves to another one, with its flags, texts and open alerts.
// When the window's content appears it asks the manager for one status
// refresh; later changes come from the manager's own publications.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "audio/AudioSetupBackend.h"
#include "audio/ConfigureDriverViewModel.h"
#include "audio/InstallDriverViewModel.h"
#include "audio/SuccessViewModel.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SystemInformation.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tessarine {

// The waiting screen shown while the status is being determined.
struct CheckingViewModel {
    static constexpr std::string_view text = "Vérification de la configuration...";
};

class TessarineAudioSetupViewModel {
public:
    enum class Screen { checking, install, configure, success };

    struct State {
        Screen screen = Screen::checking;
        bool operator==(const State&) const = default;
    };

    // What the screens are made with.
    struct Services {
        AudioSetupBackend& manager;
        MainQueue& mainQueue;
        UserDefaults& defaults;
        SystemInformation& system;
        SuccessViewModel::DetectGPUTier detectGPUTier;
    };

    // The window's size.
    static constexpr int width = 600;
    static constexpr int height = 500;

    TessarineAudioSetupViewModel(Services services, std::function<void()> onContinue);
    ~TessarineAudioSetupViewModel();
    TessarineAudioSetupViewModel(const TessarineAudioSetupViewModel&) = delete;
    TessarineAudioSetupViewModel& operator=(const TessarineAudioSetupViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // The content came on screen: one task that awaits a status refresh;
    // dropped when the content goes first.
    void appear();

    // The screen shown now; the others are null.
    InstallDriverViewModel* install() const { return install_.get(); }
    ConfigureDriverViewModel* configure() const { return configure_.get(); }
    SuccessViewModel* success() const { return success_.get(); }

    static Screen screenFor(DriverStatus status);

private:
    void update();
    void retireScreens();

    Services services_;
    std::function<void()> onContinue_;
    Observable<State> state_;
    std::shared_ptr<InstallDriverViewModel> install_;
    std::shared_ptr<ConfigureDriverViewModel> configure_;
    std::shared_ptr<SuccessViewModel> success_;
    AliveToken alive_;
    Subscription managerChanges_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
