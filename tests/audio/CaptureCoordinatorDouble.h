#pragma once
// The capture side of the device-change handshake, answering as the
// live-session coordinator does: on "TessarineAudioDeviceChanged" with
// "stop" it stops a running capture (remembering to restart it) and then
// confirms with "TessarineAudioCaptureStopped" on a later turn of the main
// queue, or confirms at once when nothing runs; on "start" it restarts, 0.5 s
// later, a capture that a "stop" had stopped; on any other object it
// restarts, 0.5 s later, a running capture. It can be told to stay silent.

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class CaptureCoordinatorDouble {
public:
    struct Capture {
        std::function<bool()> isRunning;
        std::function<void()> stop;
        std::function<void()> start;
    };

    CaptureCoordinatorDouble(NotificationCenter& notifications, MainQueue& mainQueue, Capture capture)
        : notifications_(notifications), mainQueue_(mainQueue), capture_(std::move(capture)) {
        token_ = notifications_.addObserver("TessarineAudioDeviceChanged",
                                            [this](const Notification& n) { handle(n.objectString()); });
    }

    // False: a "stop" is never answered (a coordinator that hangs).
    void setAnswers(bool answers) { answers_ = answers; }
    // What it received and did, in order: "stop", "stopped capture",
    // "confirmed", "start", "restarted capture", "changed".
    const std::vector<std::string>& events() const { return events_; }

private:
    void handle(std::optional<std::string> object) {
        const std::string what = object.value_or("restart");
        if (what == "stop") {
            events_.push_back("stop");
            if (!answers_) return;
            if (capture_.isRunning()) {
                restartNeeded_ = true;
                capture_.stop();
                events_.push_back("stopped capture");
                mainQueue_.post([this] { confirm(); });
            } else {
                confirm();
            }
        } else if (what == "start") {
            events_.push_back("start");
            mainQueue_.postAfter(seconds(0.5), [this] {
                if (!restartNeeded_) return;
                restartNeeded_ = false;
                capture_.start();
                events_.push_back("restarted capture");
            });
        } else {
            events_.push_back("changed");
            mainQueue_.postAfter(seconds(0.5), [this] {
                if (!capture_.isRunning()) return;
                capture_.stop();
                capture_.start();
                events_.push_back("restarted capture");
            });
        }
    }
    void confirm() {
        events_.push_back("confirmed");
        notifications_.post("TessarineAudioCaptureStopped");
    }

    NotificationCenter& notifications_;
    MainQueue& mainQueue_;
    Capture capture_;
    NotificationCenter::Token token_;
    bool answers_ = true;
    bool restartNeeded_ = false;
    std::vector<std::string> events_;
};

}  // namespace tessarine::testsupport
