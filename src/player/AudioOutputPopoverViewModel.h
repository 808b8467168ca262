#pragma once
// The audio-output popover: the routing of the system's sound through the
// multi-output device (on/off), the real output the learner hears, a warning
// when the virtual device is missing and the error of the last failed
// change. The audio manager does the work and publishes its state; this
// model shows it and runs one change at a time.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "audio/AudioDevice.h"
#include "audio/TessarineAudioManager.h"
#include "platform/AudioSystem.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// The symbol of an output device from its name: the lower-cased name is
// searched for the words of each rule in turn (AirPods, Bluetooth/wireless,
// headphones, HDMI/display/TV, built-in/internal/laptop), else a speaker.
std::string_view audioOutputIconName(std::string_view deviceName);

class AudioOutputPopoverViewModel {
public:
    // The wait between showing the popover and its refresh.
    static constexpr Duration kRefreshDelay = seconds(0.1);

    struct DeviceRow {
        AudioDevice device;
        std::string name;
        std::string iconName;
        bool isSelected = false;
    };

    struct State {
        bool isRoutingEnabled = false;
        bool isChangingDevice = false;
        std::optional<std::string> errorMessage;
        bool isDriverInstalled = true;
        std::string routingDetail;       // "Capture audio activée" / "Activer pour capturer l'audio système"
        std::vector<DeviceRow> devices;  // empty: "Aucun périphérique détecté"
    };

    AudioOutputPopoverViewModel(TessarineAudioManager& manager, MainQueue& mainQueue);
    ~AudioOutputPopoverViewModel();
    AudioOutputPopoverViewModel(const AudioOutputPopoverViewModel&) = delete;
    AudioOutputPopoverViewModel& operator=(const AudioOutputPopoverViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // The popover was shown: refreshes 0.1 s later.
    void shown();
    // The refresh button: asks the manager for its devices and routing now.
    void refresh();
    // The switch was flipped to `on`. Ignored while a change runs.
    void setRoutingEnabled(bool on);
    // A device row was clicked. Ignored for the selected row and while a
    // change runs.
    void chooseDevice(AudioDevice device);

private:
    void rebuild();
    void begin();
    std::function<void(std::optional<DriverError>)> finisher();

    TessarineAudioManager& manager_;
    MainQueue& mainQueue_;
    bool isChangingDevice_ = false;
    std::optional<std::string> errorMessage_;
    Observable<State> state_;
    Subscription managerSubscription_;
    Timer refreshTimer_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
