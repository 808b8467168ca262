#pragma once
// What the audio setup window needs of the audio manager: its published
// driver status and current output name, the detection tests of the
// configuration screen, and the operations its buttons start. The
// application satisfies it with the shared TessarineAudioManager.
//
// Main thread only. The asynchronous operations return at once and call
// their completion on the main thread when they end (an operation may end
// before it returns); the manager publishes its own changes meanwhile.

#include "audio/DriverError.h"
#include "audio/DriverInstallationError.h"
#include "audio/DriverStatus.h"
#include "platform/Observable.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarine {

class AudioSetupBackend {
public:
    using Completion = std::function<void()>;
    // Called once, with the error when the operation failed.
    using DriverCompletion = std::function<void(std::optional<DriverError> error)>;
    using InstallationCompletion = std::function<void(std::optional<DriverInstallationError> error)>;

    virtual ~AudioSetupBackend() = default;

    // Published state.
    virtual DriverStatus status() const = 0;
    virtual std::string currentOutputDevice() const = 0;
    // Called after every publication of the manager, whichever property.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> handler) = 0;

    // Recomputes and publishes the status; never fails.
    virtual void refreshStatus(Completion done) = 0;
    // Installs the virtual device and restarts the sound service, then
    // refreshes; fails with a DriverInstallationError.
    virtual void reinstallDriver(InstallationCompletion done) = 0;
    // Builds the routing devices and makes the multi-output the default
    // output, then refreshes; fails with a DriverError.
    virtual void autoConfigure(DriverCompletion done) = 0;

    // Detection tests, asked afresh at each call: round trips to the sound
    // server on the caller's thread.
    virtual bool isRoutingDevicePresent() = 0;
    virtual bool isRoutedAsDefaultOutput() = 0;
    // The same tests as the last status refresh found them, set before it
    // publishes; no call to the server. False until a refresh found the
    // driver installed.
    virtual bool routingDevicePresentAtLastRefresh() const = 0;
    virtual bool routedAsDefaultOutputAtLastRefresh() const = 0;

    // Open the system's sound tools; false when none of them is installed
    // (nothing opened: the caller tells the learner, kNoSoundTool...).
    virtual bool openAudioMidiSetup() = 0;
    virtual bool openSoundSettings() = 0;

    static constexpr const char* kNoSoundToolTitle = "Aucun outil de réglage du son";
    static constexpr const char* kNoSoundToolMessage =
        "Ni le Contrôle du volume (pavucontrol) ni les paramètres du son de GNOME ou de KDE ne sont installés. "
        "Installez le Contrôle du volume avec \"sudo apt install pavucontrol\", puis réessayez.";
};

}  // namespace tessarine
