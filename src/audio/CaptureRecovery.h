#pragma once
// Brings the capture back when the sound it records has gone, and keeps it
// on the output the learner chose outside the program.
//
// The live session tells it, through the notification centre (names and
// payloads in model/CaptureNotifications):
// - "TessarineAudioCaptureLost": the recording ended by itself (the virtual
//   device unloaded or unplugged, the sound server restarted) and the
//   session stopped. From then on it watches until the capture runs again.
//   It tries to make the routing again: both sides of the virtual device
//   present (its sink and the source remapped from it), then the launch's
//   check, and its activation when the routing is not in place; 1 s after
//   the loss, then after waits doubled up to 8 s, and at once whenever the
//   server's devices change. A server that answers anew (started again)
//   starts the waits over from 1 s: what failed on the one that went tells
//   nothing of it. Once the routing is made it asks for the
//   restart with "TessarineAudioDeviceChanged" "start" and waits for its
//   outcome: "CaptureStatusChanged" true ends the watch,
//   "TessarineAudioCaptureStartFailed" sends it back to its tries. A
//   restarted capture whose routing is no longer the default output (moved
//   between the routing and the start) has it made again as below.
//   A capture that starts meanwhile, whoever started it, ends the watch, as
//   does the learner's stop ("MenuBarToggleCapture" false); nothing else
//   does while the program runs. A default output that is the virtual
//   device itself (a restarted server may choose it) is no working routing:
//   the learner hears nothing there, so the routing is made on a real
//   output before the restart. A try, or a restart, whose answers have
//   not come after longestStep counts as failed.
// - "TessarineAudioDefaultOutputChanged": while capturing, the server's
//   default output became another device. When the routing is no longer the
//   default output (and the learner has not turned it off), the routing is
//   made again on the server's default real output, with the usual stop and
//   restart of the capture.
// When the routing cannot be made on a changed output, or the change has
// not ended after longestStep, it posts "TessarineAudioRoutingLost" (the
// session then tells the learner) and watches as after a loss. A capture
// that comes back after such a failure has its routing checked after the
// wait the next try would have had; at once when the server answered anew
// while the routing was made (the failure was the old server's) or answers
// anew during that wait.
//
// Threads: main thread only (checked); observers and device events post to
// the main queue, and its timers are main-queue timers.

#include "audio/TessarineAudioManager.h"
#include "model/CaptureNotifications.h"
#include "platform/AliveToken.h"
#include "platform/AudioDeviceEvents.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class CaptureRecovery {
public:
    static constexpr const char* kCaptureLostNotification = capture_notifications::kCaptureLost;
    static constexpr const char* kDefaultOutputChangedNotification = capture_notifications::kDefaultOutputChanged;
    static constexpr const char* kRoutingLostNotification = capture_notifications::kRoutingLost;
    // The wait before the first try after a loss, doubled after each failed
    // try up to the longest.
    static constexpr Duration firstRetryDelay = seconds(1);
    static constexpr Duration longestRetryDelay = seconds(8);
    // The longest wait for the answers of one try, of the restart it asked
    // for, or of a routing made again on another output (the capture's stop
    // included): one that has not ended by then counts as failed, and a
    // late answer is dropped.
    static constexpr Duration longestStep = seconds(30);

    // `deviceEvents` (none: the waits alone) tells when the server's devices
    // change; it is watched for as long as this object lives.
    CaptureRecovery(TessarineAudioManager& audio, NotificationCenter& notifications, MainQueue& mainQueue, Log& log,
                    AudioDeviceEvents* deviceEvents = nullptr);
    ~CaptureRecovery();
    CaptureRecovery(const CaptureRecovery&) = delete;
    CaptureRecovery& operator=(const CaptureRecovery&) = delete;

    // It watches for the capture to come back: tries to make the routing
    // are under way, or the restart it asked for.
    bool isWatching() const { return phase_ != Phase::idle; }

private:
    enum class Phase {
        idle,
        waiting,     // for the next try
        trying,      // a try's answers are awaited
        restarting,  // the restart's outcome is awaited
    };

    void captureLost();
    void captureRunning();
    void learnerStopped();
    void captureStartFailed(const std::string& why);
    void devicesChanged();
    // The server answers anew (started again): the waits start over, and a
    // routing check that waits comes at once.
    void serverAnswered();
    void defaultOutputChanged(const std::string& name);
    // The routing made again on the server's default real output.
    // While idle again after a start: routes the capture again when the
    // default output is not the program's routing.
    void checkRoutingOfRunningCapture();
    void followFallbackOutput(bool virtualDeviceIsDefault);
    void routeAgainOn(AudioDeviceID output);
    void routingLost(const std::string& why);
    // The next try after the current wait (doubling it), or at once when
    // the devices changed while the last one ran.
    void scheduleTry();
    void tryAt(Duration delay);
    void tryRouting();
    void checkAndActivate();
    void routingBack();
    // The routing made on a real output when the default output is the
    // virtual device itself, then the restart.
    void routeForRestart();
    // The routing shown is one the learner hears.
    static bool routingWorks(const RoutingReading& reading);
    // A follow that has not ended by its limit is dropped as failed.
    void followStarted();
    bool isCurrentFollow(std::uint64_t number) const { return following_ && number == followNumber_; }
    void tryFailed(const std::string& why);
    void stopWatching();
    void followingEnded();
    // Ends the follow without looking at what came meanwhile: it failed.
    void dropFollow();

    TessarineAudioManager& audio_;
    NotificationCenter& notifications_;
    MainQueue& mainQueue_;
    Log& log_;
    AudioDeviceEvents* deviceEvents_;
    ThreadChecker mainThread_;

    Phase phase_ = Phase::idle;
    Duration nextDelay_ = firstRetryDelay;
    // The pending try's number: a try whose number has passed does not run.
    std::uint64_t tryNumber_ = 0;
    // The devices changed during a try or a restart: the next try comes at once.
    bool changedMeanwhile_ = false;
    // The routing is being made again on another output (read, then
    // enabled): a second change meanwhile would stop the restart of the first.
    bool following_ = false;
    // A default output that changed while the routing was read or made: it
    // is looked at once that ends, since the reading may predate it.
    std::optional<std::string> changedDuringFollow_;
    // The check of a restarted capture's routing came while a follow ran:
    // it is made once that ends.
    bool checkAfterFollow_ = false;
    // The running follow's number: the answers of one dropped at its limit
    // find another number.
    std::uint64_t followNumber_ = 0;
    // The loss pending came from a routing that could not follow an output.
    bool routingFailed_ = false;
    // ... and the server answered anew while that routing was made: it
    // failed on the server that went away.
    bool routingFailedAsTheServerWent_ = false;
    // The server answered anew while the routing was made again on another
    // output.
    bool serverAnsweredDuringFollow_ = false;
    // The check of a restarted capture's routing waits for its timer.
    bool checkPending_ = false;
    std::vector<NotificationCenter::Token> observers_;
    // Late answers and timers find it expired once this object has gone.
    AliveToken alive_;
};

}  // namespace tessarine
