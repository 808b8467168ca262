#pragma once
// The one owner of what the program knows and does about its virtual audio
// device "Tessarine Audio": whether it is installed and whether the sound is
// routed through it; its installation and the restart of the sound server;
// the routing of the system output through the multi-output device
// "Tessarine Multi-Output" (the learner's real output plus the virtual
// device) with the virtual device as the default input; the launch check, the
// first configuration and the restore at exit; and the short messages shown
// to the learner meanwhile.
//
// What runs on the worker is SoundServerDevices (the sound server's devices,
// the driver and the restart), which tells our own devices apart; the
// devices kept in the settings are in OriginalDevicesStore. The manager
// holds the published state and the operations.
//
// Threads: main thread only. Operations that wait (refreshStatus, routing,
// installation, currentRealOutput) suspend on the main queue and never block
// it; those that change devices run one at a time on the shared
// AudioOperationQueue (with the volume control), in the order they were
// asked for, and report through their completion, called on the main thread.
// Within them every read and write of the sound server, and every run of
// another program (the server's restart), is made on the queue's worker
// thread, step by step in the operation's order, and the published state
// changes on the main thread once the step's answer is back: the worker's
// steps reach only SoundServerDevices, never the manager. The few
// synchronous queries below (the detection tests, the multi-output device)
// are still round trips made on the main thread; the windows use the
// readings below instead, made on the worker. Completions must not destroy the
// manager; destroying it cancels its operations and waits for the call it
// may have running on the worker (which ends within its time limit).
//
// Device-change handshake with the live-capture side: before switching the
// devices under a running capture, enableRouting posts
// "TessarineAudioDeviceChanged" with the object "stop" and waits, at most
// 10 s, for "TessarineAudioCaptureStopped"; after the change (also after a
// failed one) it posts "TessarineAudioDeviceChanged" with "start".

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "audio/AudioDevice.h"
#include "audio/AudioOperationQueue.h"
#include "audio/AudioSetupBackend.h"
#include "audio/OriginalDevicesStore.h"
#include "audio/SoundServerDevices.h"
#include "platform/Async.h"
#include "audio/DriverError.h"
#include "audio/DriverInstallationError.h"
#include "model/CaptureNotifications.h"
#include "audio/DriverStatus.h"
#include "platform/AudioSystem.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualAudioDriver.h"

#include <exception>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The answer of the launch check: the routing is in place, needs activating,
// cannot be made because the driver is missing, or the check itself failed
// (the sound server did not answer, for one), with the failure's text.
struct AutoActivationResult {
    enum class Kind { alreadyRouted, needsActivation, driverMissing, error };
    Kind kind = Kind::needsActivation;
    std::string errorText;  // for Kind::error

    static const AutoActivationResult alreadyRouted;
    static const AutoActivationResult needsActivation;
    static const AutoActivationResult driverMissing;
    static AutoActivationResult error(std::string text) { return {Kind::error, std::move(text)}; }

    friend bool operator==(const AutoActivationResult&, const AutoActivationResult&) = default;
    friend std::ostream& operator<<(std::ostream& out, const AutoActivationResult& result);
};

inline const AutoActivationResult AutoActivationResult::alreadyRouted{Kind::alreadyRouted, {}};
inline const AutoActivationResult AutoActivationResult::needsActivation{Kind::needsActivation, {}};
inline const AutoActivationResult AutoActivationResult::driverMissing{Kind::driverMissing, {}};

class TessarineAudioManager final : public AudioSetupBackend {
public:
    // Matched as a substring of device names.
    static constexpr const char* kVirtualDeviceName = SoundServerDevices::kVirtualDeviceName;
    static constexpr const char* kProductWord = SoundServerDevices::kProductWord;
    static constexpr const char* kLoopbackProductName = SoundServerDevices::kLoopbackProductName;
    static constexpr const char* kMultiOutputName = SoundServerDevices::kMultiOutputName;
    static constexpr const char* kMultiOutputUIDPrefix = SoundServerDevices::kMultiOutputUIDPrefix;
    static constexpr const char* kAggregateName = SoundServerDevices::kAggregateName;
    static constexpr const char* kAggregateUIDPrefix = SoundServerDevices::kAggregateUIDPrefix;
    static constexpr const char* kOwnUIDPrefix = SoundServerDevices::kOwnUIDPrefix;

    static constexpr const char* kPreferredOutputUIDKey = OriginalDevicesStore::kPreferredOutputUIDKey;
    static constexpr const char* kPreferredOutputNameKey = OriginalDevicesStore::kPreferredOutputNameKey;
    static constexpr const char* kOriginalOutputUIDKey = OriginalDevicesStore::kOriginalOutputUIDKey;
    static constexpr const char* kOriginalOutputNameKey = OriginalDevicesStore::kOriginalOutputNameKey;
    static constexpr const char* kOriginalInputUIDKey = OriginalDevicesStore::kOriginalInputUIDKey;
    static constexpr const char* kOriginalInputNameKey = OriginalDevicesStore::kOriginalInputNameKey;
    static constexpr const char* kOriginalDevicesPendingKey = OriginalDevicesStore::kOriginalDevicesPendingKey;

    static constexpr const char* kDeviceChangedNotification = "TessarineAudioDeviceChanged";
    static constexpr const char* kCaptureStoppedNotification = "TessarineAudioCaptureStopped";
    // Posted by the live session while it listens (or is paused) when an
    // output of the sound server went away; the manager then follows the
    // sound with followLostOutput.
    static constexpr const char* kOutputRemovedNotification = capture_notifications::kOutputRemoved;
    // Posted when the routing was taken off because no real output is left;
    // the live session tells the learner.
    static constexpr const char* kRoutingLostNotification = capture_notifications::kRoutingLost;
    static constexpr Duration kCaptureStopTimeout = seconds(10);
    // The sound server's restart: how often it is asked whether the old
    // server has ended (up to 10 s) and whether the new one answers (up to
    // 5 s after each start, the start made at most three times).
    static constexpr double kServerPollInterval = 0.2;
    static constexpr int kServerEndChecks = 50;
    static constexpr int kServerAnswerChecks = 25;
    static constexpr int kServerStartAttempts = 3;

    using DriverCompletion = std::function<void(std::optional<DriverError> error)>;
    using InstallationCompletion = std::function<void(std::optional<DriverInstallationError> error)>;

    // Reads nothing from the server: the first values come with the first
    // refreshStatus.
    TessarineAudioManager(AudioSystem& audioSystem, VirtualAudioDriver& driver, ProcessRunner& processes,
                          AudioOperationQueue& operations, NotificationCenter& notifications, UserDefaults& defaults,
                          MainQueue& mainQueue, Log& log);
    ~TessarineAudioManager() override;
    TessarineAudioManager(const TessarineAudioManager&) = delete;
    TessarineAudioManager& operator=(const TessarineAudioManager&) = delete;

    // ---- Published state --------------------------------------------------

    DriverStatus status() const override {
        mainThread_.check();
        return status_.get();
        ;
    }
    // The driver is present but the routing is not in place.
    bool canAutoFix() const {
        mainThread_.check();
        return canAutoFix_.get();
        ;
    }
    // Name of the default output device; empty when unknown.
    std::string currentOutputDevice() const override {
        mainThread_.check();
        return currentOutputDevice_.get();
        ;
    }
    // Real outputs the learner can pick.
    const std::vector<AudioDevice>& availableOutputDevices() const {
        mainThread_.check();
        return availableOutputDevices_.get();
        ;
    }
    // The real output that plays behind the multi-output device.
    const std::optional<AudioDevice>& selectedRealOutputDevice() const {
        mainThread_.check();
        return selectedRealOutputDevice_.get();
        ;
    }
    bool isTessarineRoutingEnabled() const {
        mainThread_.check();
        return isTessarineRoutingEnabled_.get();
        ;
    }
    // Whether the sound is to go through the routing: from the routing made,
    // followed or seen in place, until the learner turns it off, it is taken
    // off for want of a real output, or the devices are given back. Unlike
    // isTessarineRoutingEnabled (what the server shows), a restart of the
    // sound server or a change that failed halfway does not turn it off.
    bool wantsRouting() const {
        mainThread_.check();
        return wantsRouting_;
    }
    const std::optional<std::string>& userMessage() const {
        mainThread_.check();
        return userMessage_.get();
        ;
    }
    bool isShowingUserMessage() const {
        mainThread_.check();
        return isShowingUserMessage_.get();
        ;
    }

    // Called after every publication, whichever property.
    [[nodiscard]] Subscription observeChanges(std::function<void()> handler) override;
    [[nodiscard]] Subscription subscribeStatus(Observable<DriverStatus>::Handler handler) {
        mainThread_.check();
        return status_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeCanAutoFix(Observable<bool>::Handler handler) {
        mainThread_.check();
        return canAutoFix_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeCurrentOutputDevice(Observable<std::string>::Handler handler) {
        mainThread_.check();
        return currentOutputDevice_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeAvailableOutputDevices(Observable<std::vector<AudioDevice>>::Handler handler) {
        mainThread_.check();
        return availableOutputDevices_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeSelectedRealOutputDevice(
        Observable<std::optional<AudioDevice>>::Handler handler) {
        mainThread_.check();
        return selectedRealOutputDevice_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeIsTessarineRoutingEnabled(Observable<bool>::Handler handler) {
        mainThread_.check();
        return isTessarineRoutingEnabled_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeUserMessage(Observable<std::optional<std::string>>::Handler handler) {
        mainThread_.check();
        return userMessage_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeIsShowingUserMessage(Observable<bool>::Handler handler) {
        mainThread_.check();
        return isShowingUserMessage_.subscribe(std::move(handler));
    }

    // ---- Status and detection ---------------------------------------------

    // After 0.1 s recomputes status, canAutoFix and currentOutputDevice; never
    // fails. Not serialised with the device operations (it only reads).
    void refreshStatus(std::function<void()> completion = {}) override;
    // Some combined device holds a device named with "Tessarine Audio" and
    // another one with output streams.
    bool isRoutingDevicePresent() override;
    // The default output is a combined device holding the virtual device, or
    // the virtual device itself.
    bool isRoutedAsDefaultOutput() override;
    // Readings made on the worker, for the windows: each completion is
    // called on the main thread with the answer (never once the manager is
    // gone). Not serialised with the device operations (they only read).
    void readDriver(std::function<void(DriverReading)> completion);
    void readRouting(std::function<void(RoutingReading)> completion);
    // isRoutingDevicePresent() && isRoutedAsDefaultOutput(), the second test
    // only when the first holds.
    void readRoutingInPlace(std::function<void(bool)> completion);
    // One real output to route to when none is chosen, read on the worker.
    void readFallbackOutputDevice(std::function<void(std::optional<AudioDeviceID>)> completion);
    bool routingDevicePresentAtLastRefresh() const override {
        mainThread_.check();
        return lastRoutingDevicePresent_;
        ;
    }
    bool routedAsDefaultOutputAtLastRefresh() const override {
        mainThread_.check();
        return lastRoutedAsDefaultOutput_;
        ;
    }

    // ---- Installation -----------------------------------------------------

    // Writes the sound server's configuration fragment for the virtual
    // device, records the learner's devices (the new input may become the
    // server's default), creates the device in the running server and
    // refreshes the status. Only when the running server could not make it,
    // restarts the server (which then reads the fragment) and waits 2 s
    // before the refresh.
    void reinstallDriver(InstallationCompletion completion = {}) override;
    // Restarts the user's sound server (systemctl --user where it runs as a
    // user unit, else the server's own restart), then waits 1.5 s.
    void restartCoreAudio(InstallationCompletion completion = {});

    // ---- Messages and the system's sound tools ----------------------------

    // Shows `text` for `duration`; a later message is not cut short by the
    // clearing of an earlier one.
    void showUserMessage(const std::string& text, Duration duration);
    // The sound server's device tool: pavucontrol when installed, else the
    // system's sound settings.
    bool openAudioMidiSetup() override;
    // The desktop's sound settings (GNOME, KDE), else pavucontrol.
    bool openSoundSettings() override;

    // ---- Device choice (blocking, on the main thread) ---------------------

    // The system's multi-output device.
    std::optional<AudioDeviceID> findMultiOutputDevice();
    // The real output inside the system's multi-output device.
    std::optional<AudioDeviceID> multiOutputRealDevice();
    std::optional<AudioDeviceID> loadPreferredOutput();
    void savePreferredOutput(AudioDeviceID device);
    // A routing device of ours: combined, and named with "Tessarine" or
    // identified by "com.tessarine.".
    bool isRoutingDevice(AudioDeviceID device);
    // Removes every routing device; failures are only logged.
    void destroyRoutingDevices();
    // Makes the virtual device the default input (the originals recorded
    // first), serialised with the device operations, its reads and its
    // write on the worker; never fails. `completion` is called on the main
    // thread at its end.
    void setDefaultInputToVirtualDevice(std::function<void()> completion);

    // ---- Routing (serialised) ---------------------------------------------

    void enableRouting(AudioDeviceID output, bool restartCapture, DriverCompletion completion = {});
    void disableRouting(DriverCompletion completion = {});
    void changeOutputDevice(AudioDeviceID device, DriverCompletion completion = {});
    // When the real output behind the multi-output device has gone (the
    // multi-output still the default output, playing only to the virtual
    // device, so that the learner hears nothing): the routing is made again
    // on the output the server falls back to, its default when that is a
    // real output, else the first real output, with no stop of the capture
    // (it records the virtual device, which stays). The new multi-output
    // device becomes the default output before the old one goes, so the
    // sound moves once. With no real output left the routing is taken off
    // (DriverError::noOutputDevice, and kRoutingLostNotification posted).
    // Nothing when the routing is off or the multi-output still plays on a
    // real output.
    void followLostOutput(DriverCompletion completion = {});
    // Refreshes availableOutputDevices, selectedRealOutputDevice and
    // isTessarineRoutingEnabled at once; never fails. Returns at once: the
    // server is read on the worker, the properties change with the answer.
    void currentRealOutput();
    // The outputs the learner may pick, read from the server now (on the
    // worker); `completion` gets them on the main thread.
    void readRealOutputDevices(std::function<void(std::vector<AudioDevice>)> completion);
    // What the last currentRealOutput read beside them, set before it
    // publishes (no call to the server): the name of an available output or
    // of the selected one ("Unknown Device" for one it did not list), and
    // whether the virtual device was there at the last currentRealOutput or
    // status refresh, whichever came last (false before the first read).
    std::string availableOutputName(AudioDeviceID device) const;
    bool isVirtualDriverInstalledAtLastRead() const {
        mainThread_.check();
        return virtualDriverAtLastRead_;
        ;
    }

    // ---- Launch, first configuration and exit (serialised) ------------------

    // With the routing in place, also makes the virtual device the capture
    // input. A failed check (the server does not answer) is an error result.
    void checkAutoActivation(std::function<void(AutoActivationResult)> completion);
    void autoActivate(DriverCompletion completion = {});
    void autoConfigure(DriverCompletion completion = {}) override;
    // When the routing is on or originals are recorded: removes the routing
    // devices and gives back the original output and input (a recorded one
    // that is gone: the best real device, never one of ours); never fails.
    void restoreOriginalAudioDevice(std::function<void()> completion = {});

    // The same three for a caller that awaits them (the launch and the
    // termination): serialised with the device operations as above, each
    // resumes its awaiter on the main thread with the operation's answer.
    // An awaiter destroyed first lets the operation run to its end;
    // destroying the manager cancels it, and the awaiter is never resumed.
    // The restore calls `started` (on the main thread) when its turn comes,
    // before its first step.
    Async<AutoActivationResult> autoActivationCheck();
    Async<std::optional<DriverError>> autoActivation();
    Async<void> originalDeviceRestore(std::function<void()> started = {});
    // Drops the launch's check and activation asked for through the two
    // coroutines above, waiting or running (a running one is destroyed
    // where it waits; its call on the worker, if any, ends within its time
    // limit): at the termination, the restore then comes next. Their
    // awaiters are never resumed. What a dropped activation changed is
    // given back by the restore (the originals were recorded first).
    void cancelLaunchOperations();

private:
    Async<void> refreshStatusAsync();
    Async<void> reinstallDriverAsync();
    Async<void> restartCoreAudioAsync();
    // The restart: the commands that end the server, a wait for its end,
    // the start, and a wait until a server answers, the start made again
    // while none does; only then "restarted". After an installation, a
    // server that offers no way to restart it but already shows the device
    // needs no restart: that is a log line, not a failure.
    Async<void> restartSoundServerAsync(bool afterInstallation);
    // One command of the restart, run and logged (a failure too); whether
    // it succeeded.
    Async<bool> runRestartStep(std::vector<std::string> argv);
    Async<AudioDeviceID> createMultiOutputDevice(std::string name, AudioDeviceID mainDevice,
                                                 std::vector<AudioDeviceID> additionalDevices);
    Async<AudioDeviceID> createAggregateDevice(std::string name, std::vector<AudioDeviceID> devices);
    Async<bool> stopCaptureAndWait();
    Async<void> enableRoutingAsync(AudioDeviceID output, bool restartCapture);
    Async<void> routeThrough(AudioDeviceID output, AudioDeviceID virtualDevice);
    Async<void> disableRoutingAsync();
    Async<void> changeOutputDeviceAsync(AudioDeviceID device);
    Async<void> followLostOutputAsync();
    Async<AutoActivationResult> checkAutoActivationAsync();
    Async<void> autoActivateAsync();
    Async<void> autoConfigureAsync();
    Async<void> restoreOriginalAudioDeviceAsync();
    // After a failure: the routing flag from what the server shows, and the status.
    Async<void> refreshPublishedState();

    // The operations' answers, whatever their bodies throw: an error of
    // another kind than the operation's own is logged and answered with its
    // text (the launch check's as an error result; the restore has none).
    Async<std::optional<DriverError>> driverResult(Async<void> body);
    Async<AutoActivationResult> checkedAutoActivation();
    Async<void> checkedRestore();
    // Serialised, reporting a DriverError (or nothing) to the completion.
    Async<void> reportDriverResult(Async<void> body, DriverCompletion completion);
    Async<void> reportInstallationResult(Async<void> body, InstallationCompletion completion);
    // Adds `body` to the serialised operations under `owner` (the manager,
    // or launchOperations_ for the launch's); the returned body, once
    // awaited, waits for its answer.
    template <typename T>
    Async<T> queued(Async<T> body, AudioOperationQueue::Owner owner);
    // Logs an error that is not the operation's own; returns its text.
    std::string unexpectedError(std::exception_ptr error);
    // Runs a body beside the serialised ones, owned by the manager.
    void runDetached(Async<void> body);
    // Awaitable: `work` on the operation queue's worker thread. (GCC 12
    // destroys the captures of a lambda made inside a co_await expression
    // twice: work that captures more than plain values is named first.)
    template <typename Work>
    auto offMain(Work work) {
        return operations_.offMainThread(std::move(work));
    }
    Async<DriverReading> readDriverAsync();
    Async<RoutingReading> readRoutingAsync();
    Async<bool> routingInPlaceAsync();
    Async<std::optional<AudioDeviceID>> fallbackOutputDeviceAsync();
    Async<void> refreshCurrentOutputNameAsync();
    Async<void> currentRealOutputAsync();
    Async<void> readRealOutputDevicesAsync(std::function<void(std::vector<AudioDevice>)> completion);
    // Records the default output and input as the learner's own before the
    // program first changes either (every path that changes them calls it):
    // once, until restoreOriginalAudioDevice gives them back. Neither is
    // recorded when it is one of our devices. Reads on the worker.
    Async<void> saveOriginalDevicesAsync();
    // setDefaultInputToVirtualDevice with its reads and write on the worker.
    Async<void> setDefaultInputToVirtualDeviceAsync();
    Sleep wait(double secondsToWait) { return sleepFor(mainQueue_, seconds(secondsToWait)); }
    void postDeviceChanged(std::optional<std::string> object);
    // False when none is installed.
    bool launchFirstInstalled(const std::vector<std::vector<std::string>>& candidates);

    // The worker's side: its steps reach only this object (it outlives
    // them: the destructor waits for the running call).
    SoundServerDevices devices_;
    OriginalDevicesStore originals_;
    // The system's sound tools are launched from the main thread.
    ProcessRunner& processes_;
    AudioOperationQueue& operations_;
    NotificationCenter& notifications_;
    MainQueue& mainQueue_;
    Log& log_;

    Observable<DriverStatus> status_{DriverStatus::checking};
    Observable<bool> canAutoFix_{false};
    Observable<std::string> currentOutputDevice_;
    Observable<std::vector<AudioDevice>> availableOutputDevices_;
    Observable<std::optional<AudioDevice>> selectedRealOutputDevice_;
    Observable<bool> isTessarineRoutingEnabled_{false};
    bool wantsRouting_ = false;
    Observable<std::optional<std::string>> userMessage_;
    Observable<bool> isShowingUserMessage_{false};

    std::uint64_t messageGeneration_ = 0;
    bool lastRoutingDevicePresent_ = false;
    std::vector<std::pair<AudioDeviceID, std::string>> availableOutputNames_;
    bool virtualDriverAtLastRead_ = false;
    bool lastRoutedAsDefaultOutput_ = false;
    std::list<Async<void>> detached_;
    NotificationCenter::Token outputRemovedObserver_;
    // The owner of the launch's operations in the queue (its address only).
    const char launchOperations_ = 0;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
