#pragma once
// An audio manager for the setup screens' tests: publishes what the test
// sets, counts the calls, and holds installs and configurations until the
// test ends them. Refreshes end at once, publishing `statusOnRefresh` when
// set. Main (test) thread only.

#include "audio/AudioSetupBackend.h"

#include <optional>
#include <vector>

namespace tessarine::testing {

class FakeAudioSetupBackend final : public AudioSetupBackend {
public:
    explicit FakeAudioSetupBackend(DriverStatus status = DriverStatus::checking) : status_(status) {}

    // Published state: each setter publishes.
    void publishStatus(DriverStatus status);
    void publishCurrentOutputDevice(std::string name);
    // Plain reads of the detection tests; not published.
    bool routingDevicePresent = false;
    bool routedAsDefaultOutput = false;
    // What the next refreshes publish (none: the status stays).
    std::optional<DriverStatus> statusOnRefresh;

    // Ends the oldest pending call, with an error or successfully; a status
    // given is published first, as the manager's own refresh at the end of
    // the operation would.
    void finishReinstall(std::optional<DriverInstallationError> error = std::nullopt,
                         std::optional<DriverStatus> status = std::nullopt);
    void finishAutoConfigure(std::optional<DriverError> error = std::nullopt,
                             std::optional<DriverStatus> status = std::nullopt);
    std::size_t pendingReinstalls() const { return reinstalls_.size(); }
    std::size_t pendingAutoConfigures() const { return autoConfigures_.size(); }

    int refreshCount = 0;
    int reinstallCount = 0;
    int autoConfigureCount = 0;
    int routingReads = 0;
    int openAudioMidiSetupCount = 0;
    int openSoundSettingsCount = 0;
    // Whether the system's sound tools open.
    bool soundToolsInstalled = true;

    // AudioSetupBackend
    DriverStatus status() const override { return status_; }
    std::string currentOutputDevice() const override { return currentOutputDevice_; }
    Subscription observeChanges(std::function<void()> handler) override;
    void refreshStatus(Completion done) override;
    void reinstallDriver(InstallationCompletion done) override;
    void autoConfigure(DriverCompletion done) override;
    bool isRoutingDevicePresent() override;
    bool isRoutedAsDefaultOutput() override;
    bool routingDevicePresentAtLastRefresh() const override { return routingDevicePresent; }
    bool routedAsDefaultOutputAtLastRefresh() const override { return routedAsDefaultOutput; }
    bool openAudioMidiSetup() override {
        ++openAudioMidiSetupCount;
        return soundToolsInstalled;
    }
    bool openSoundSettings() override {
        ++openSoundSettingsCount;
        return soundToolsInstalled;
    }

private:
    void publish();

    DriverStatus status_;
    std::string currentOutputDevice_;
    Observable<int> changes_{0};
    std::vector<InstallationCompletion> reinstalls_;
    std::vector<DriverCompletion> autoConfigures_;
};

}  // namespace tessarine::testing
