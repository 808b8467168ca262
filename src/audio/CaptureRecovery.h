#pragma once
// Brings the capture back when the sound it records has gone, and keeps it
// on the output the learner chose outside the program.
//
// The live session tells it, through the notification centre:
// - "TessarineAudioCaptureLost": the recording ended by itself (the virtual
//   device unloaded or unplugged, the sound server restarted) and the
//   session stopped. From then on it tries to make the routing again (the
//   launch's check, then its activation when the routing is not in place),
//   1 s after the loss, then after waits doubled up to 8 s, until it works;
//   then it asks for the restart with "TessarineAudioDeviceChanged" "start".
//   A capture that starts meanwhile ("CaptureStatusChanged" true) ends the
//   tries.
// - "TessarineAudioDefaultOutputChanged": while capturing, the server's
//   default output became another device. When the routing is no longer the
//   default output (and the learner has not turned it off), the routing is
//   made again on the server's default real output, with the usual stop and
//   restart of the capture.
// When the routing cannot be made on a changed output it posts
// "TessarineAudioRoutingLost" (the session then tells the learner) and tries
// again as after a loss.
//
// Threads: main thread only (checked); observers post to the main queue.

#include "audio/TessarineAudioManager.h"
#include "platform/AliveToken.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"

#include <memory>
#include <string>
#include <vector>

namespace tessarine {

class CaptureRecovery {
public:
    static constexpr const char* kCaptureLostNotification = "TessarineAudioCaptureLost";
    static constexpr const char* kDefaultOutputChangedNotification = "TessarineAudioDefaultOutputChanged";
    static constexpr const char* kRoutingLostNotification = "TessarineAudioRoutingLost";
    // The wait before the first try after a loss, doubled after each failed
    // try up to the longest.
    static constexpr Duration firstRetryDelay = seconds(1);
    static constexpr Duration longestRetryDelay = seconds(8);

    CaptureRecovery(TessarineAudioManager& audio, NotificationCenter& notifications, MainQueue& mainQueue, Log& log);
    ~CaptureRecovery();
    CaptureRecovery(const CaptureRecovery&) = delete;
    CaptureRecovery& operator=(const CaptureRecovery&) = delete;

    // Tries to make the routing again are under way.
    bool isWatching() const { return watching_; }

private:
    void captureLost();
    void defaultOutputChanged(const std::string& name);
    void routeAgainOn(AudioDeviceID output);
    void routingLost(const std::string& why);
    void scheduleTry();
    void tryRouting();
    void routingBack();
    void tryFailed(const std::string& why);

    TessarineAudioManager& audio_;
    NotificationCenter& notifications_;
    MainQueue& mainQueue_;
    Log& log_;
    ThreadChecker mainThread_;

    bool watching_ = false;
    bool trying_ = false;  // a try's answers are awaited
    Duration nextDelay_ = firstRetryDelay;
    std::vector<NotificationCenter::Token> observers_;
    // Late answers and timers find it expired once this object has gone.
    AliveToken alive_;
};

}  // namespace tessarine
