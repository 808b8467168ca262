// The way back of the capture after its sound has gone, and its following of
// a default output changed outside the program, over the audio manager on an
// in-memory device graph and the manual clock.

#include "audio/CaptureRecovery.h"
#include "CaptureCoordinatorDouble.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualAudioDeviceEvents.h"
#include "platform/testing/ManualMainQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>

namespace tessarine {
namespace {

using ::testing::Contains;

class CaptureRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        system.setDefault(AudioScope::output, speakers);
        system.setDefault(AudioScope::input, microphone);
        installDriver();
        std::optional<DriverError> error = DriverError::noOutputDevice();
        manager.enableRouting(speakers, false, [&](std::optional<DriverError> e) { error = e; });
        settle();
        ASSERT_FALSE(error) << error->description();
        ASSERT_TRUE(routedOn(speakers));
        capturing = true;
        deviceChanges.clear();
    }
    void installDriver() {
        installSink();
        installSource();
    }
    void installSink() { virtualSink = system.addOutputDevice("Tessarine Audio", "tessarine_audio"); }
    void installSource() { virtualSource = system.addInputDevice("Tessarine Audio", "tessarine_audio_input"); }
    // What the server shows after its restart, or once the virtual device
    // was unloaded: no routing device, the speakers the default output.
    void loseRouting(bool withTheDevice) {
        for (auto id : system.devices().value_or(std::vector<AudioDeviceID>{}))
            if (system.deviceName(id).value_or("").starts_with("Tessarine Multi-Output")) system.removeDevice(id);
        if (withTheDevice) {
            system.removeDevice(virtualSink);
            system.removeDevice(virtualSource);
        }
        system.setDefault(AudioScope::output, speakers);
        system.setDefault(AudioScope::input, microphone);
    }
    void captureLost() {
        capturing = false;
        notifications.post(CaptureRecovery::kCaptureLostNotification, std::string("Entity killed"));
        main.runPending();
    }
    void settle() { main.advance(seconds(30)); }
    // The capture session's answer to a restart: it runs, or its start failed.
    void captureStarted() {
        capturing = true;
        notifications.post(capture_notifications::kCaptureStatusChanged, {},
                           capture_notifications::statusUserInfo(true));
    }
    void startFailed(const std::string& why) { notifications.post(capture_notifications::kCaptureStartFailed, why); }

    // The default output is a multi-output device playing on `output`, and
    // the virtual device the default input.
    bool routedOn(AudioDeviceID output) {
        const auto chosen = system.defaultDevice(AudioScope::output);
        if (!chosen || !system.deviceName(*chosen).value_or("").starts_with("Tessarine Multi-Output")) return false;
        const auto subs = system.activeSubDevices(*chosen).value_or(std::vector<AudioDeviceID>{});
        const auto input = system.defaultDevice(AudioScope::input);
        return std::find(subs.begin(), subs.end(), output) != subs.end() && input == virtualSource;
    }
    long starts() const { return std::count(deviceChanges.begin(), deviceChanges.end(), "start"); }
    std::size_t failedTries() const {
        return log.linesStartingWith("⏳ CaptureRecovery: The audio routing cannot be made yet").size();
    }

    testing::InMemoryAudioSystem system;
    testing::FakeVirtualAudioDriver driver{system};
    testing::FakeProcessRunner processes;
    testing::ManualMainQueue main;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    testing::ManualAudioDeviceEvents deviceEvents;
    TessarineAudioManager manager{system, driver, processes, operations, notifications, defaults, main, log};
    CaptureRecovery recovery{manager, notifications, main, log, &deviceEvents};
    AudioDeviceID speakers = system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = system.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");
    AudioDeviceID microphone = system.addInputDevice("Built-in Audio Microphone", "alsa_input.analog-stereo");
    AudioDeviceID virtualSink = 0;
    AudioDeviceID virtualSource = 0;

    bool capturing = false;
    testsupport::CaptureCoordinatorDouble coordinator{
        notifications,
        main,
        {[this] { return capturing; }, [this] { capturing = false; }, [this] { capturing = true; }}};
    std::vector<std::string> deviceChanges;
    NotificationCenter::Token changes = notifications.addObserver(
        "TessarineAudioDeviceChanged",
        [this](const Notification& n) { deviceChanges.push_back(n.objectString().value_or("restart")); });
};

TEST_F(CaptureRecoveryTest, RoutesAgainAndAsksForTheRestartOnceTheLostDeviceIsBack) {
    struct Case {
        const char* what;
        bool deviceGone;
    };
    for (const Case& c : {Case{"the sound server restarted", false}, Case{"the virtual device unloaded", true}}) {
        SCOPED_TRACE(c.what);
        loseRouting(c.deviceGone);
        captureLost();
        EXPECT_TRUE(recovery.isWatching());
        if (c.deviceGone) {
            settle();
            EXPECT_EQ(starts(), 0) << "the routing cannot be made without the device";
            EXPECT_GT(failedTries(), 0u);
            installDriver();
        }
        // The tries go on at most 8 s apart.
        main.advance(seconds(9));
        EXPECT_EQ(starts(), 1);
        EXPECT_TRUE(routedOn(speakers));
        EXPECT_TRUE(recovery.isWatching()) << "until the capture runs";
        captureStarted();
        main.runPending();
        EXPECT_FALSE(recovery.isWatching());
        settle();
        EXPECT_EQ(starts(), 1) << "one restart, once";
        deviceChanges.clear();
    }
}

TEST_F(CaptureRecoveryTest, ARestartThatFailsIsAskedForAgainUntilTheCaptureRuns) {
    loseRouting(false);
    captureLost();
    // The first try, 1 s after the loss, makes the routing again.
    main.advance(seconds(3));
    ASSERT_EQ(starts(), 1);
    // The restarts fail, as when the server answers before the virtual
    // source can be recorded: each one is followed by another try, at waits
    // doubled up to 8 s.
    const char* failures[] = {"Tessarine Audio device found in system but cannot be accessed",
                              "Tessarine Audio driver is not installed. Please configure it in Settings.",
                              "Connection refused", "Connection refused", "Connection refused"};
    const double waits[] = {2, 4, 8, 8, 8};
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        SCOPED_TRACE(failures[i]);
        startFailed(failures[i]);
        main.advance(seconds(waits[i] - 0.01));
        EXPECT_EQ(starts(), static_cast<long>(i) + 1) << "not before the wait";
        main.advance(seconds(0.01));
        EXPECT_EQ(starts(), static_cast<long>(i) + 2);
        EXPECT_TRUE(recovery.isWatching());
    }
    EXPECT_EQ(log.linesStartingWith("⏳ CaptureRecovery: The capture did not start again").size(), std::size(failures));
    captureStarted();
    settle();
    EXPECT_FALSE(recovery.isWatching());
    EXPECT_EQ(starts(), static_cast<long>(std::size(failures)) + 1);
}

TEST_F(CaptureRecoveryTest, TheSinkBackWithoutItsSourceIsNotBack) {
    loseRouting(true);
    captureLost();
    main.advance(seconds(4));
    installSink();
    deviceEvents.tell();
    settle();
    EXPECT_EQ(starts(), 0) << "a restart on a device that cannot be recorded";
    EXPECT_FALSE(
        log.linesStartingWith("⏳ CaptureRecovery: The audio routing cannot be made yet (the input of").empty());

    // The source comes: the server's word is enough, no wait.
    installSource();
    deviceEvents.tell();
    main.advance(seconds(2));
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(routedOn(speakers));
}

TEST_F(CaptureRecoveryTest, DeviceEventsBringTheNextTryForward) {
    ASSERT_TRUE(deviceEvents.isWatched());
    // While nothing is lost, events do nothing.
    deviceEvents.tell();
    settle();
    EXPECT_EQ(failedTries(), 0u);

    loseRouting(true);
    captureLost();
    main.advance(seconds(1 + 2 + 4 + 8));
    const std::size_t tries = failedTries();
    EXPECT_EQ(tries, 4u) << "1, 2, 4 and 8 s apart";
    // A burst of events, as when a module loads its devices one by one:
    // tries at once, each on the devices then shown.
    installDriver();
    deviceEvents.tell();
    deviceEvents.tell();
    // (The activation itself takes about 1 s; the next wait was 8 s.)
    main.advance(seconds(3));
    EXPECT_EQ(starts(), 1);
    // Events during the restart wait for its outcome.
    deviceEvents.tell();
    main.advance(seconds(0.01));
    EXPECT_EQ(starts(), 1);
    startFailed("Connection refused");
    main.advance(seconds(1));
    EXPECT_EQ(starts(), 2) << "the devices changed during the restart: tried again at once";
}

TEST_F(CaptureRecoveryTest, OnlyTheLearnersStopOrARunningCaptureEndsTheWatch) {
    struct Case {
        const char* what;
        std::function<void()> act;
        bool ends;
    };
    const Case cases[] = {
        {"a capture started meanwhile", [this] { captureStarted(); }, true},
        {"the learner's stop",
         [this] {
             notifications.post(capture_notifications::kToggleCapture, {},
                                capture_notifications::toggleUserInfo(false));
         },
         true},
        {"the learner's start that failed", [this] { startFailed("Connection refused"); }, false},
        {"a flip asked for (a start)",
         [this] {
             notifications.post(capture_notifications::kToggleCapture, {},
                                capture_notifications::toggleUserInfo(std::nullopt));
         },
         false},
        {"a stop announced",
         [this] {
             notifications.post(capture_notifications::kCaptureStatusChanged, {},
                                capture_notifications::statusUserInfo(false));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loseRouting(true);
        captureLost();
        main.advance(seconds(3));
        c.act();
        main.runPending();
        EXPECT_EQ(recovery.isWatching(), !c.ends);
        installDriver();
        deviceEvents.tell();
        settle();
        EXPECT_EQ(starts(), c.ends ? 0 : 1);
        // Back to listening for the next case.
        captureStarted();
        main.runPending();
        deviceChanges.clear();
    }
}

TEST_F(CaptureRecoveryTest, FollowsADefaultOutputChangedOutsideWithTheCapturesStopAndRestart) {
    // The learner's `pactl set-default-sink` to the headphones.
    system.setDefault(AudioScope::output, headphones);
    notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("alsa_output.usb-headphones"));
    settle();
    EXPECT_TRUE(routedOn(headphones));
    EXPECT_EQ(deviceChanges, (std::vector<std::string>{"stop", "start"}));
    EXPECT_THAT(coordinator.events(), Contains("restarted capture"));
    EXPECT_TRUE(capturing);

    // The program's own routing as the default output: nothing to follow.
    deviceChanges.clear();
    notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("com.tessarine.multioutput"));
    settle();
    EXPECT_TRUE(deviceChanges.empty());
    EXPECT_TRUE(routedOn(headphones));

    // The learner turned the routing off: the direct output stays.
    std::optional<DriverError> error = DriverError::noOutputDevice();
    manager.disableRouting([&](std::optional<DriverError> e) { error = e; });
    settle();
    ASSERT_FALSE(error) << error->description();
    notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("alsa_output.usb-headphones"));
    settle();
    EXPECT_TRUE(deviceChanges.empty());
    EXPECT_EQ(system.defaultDevice(AudioScope::output), headphones);
}

TEST_F(CaptureRecoveryTest, AFollowThatFailsHalfwayIsMadeAgainOnceTheCaptureRunsAgain) {
    // The default output moves while the sound server restarts: the new
    // multi-output device cannot be made the default, so the server shows
    // no routing when the change gives up, and the change restarts the
    // capture on the device nothing plays to.
    system.setSetDefaultStatus(-1);
    system.setDefault(AudioScope::output, headphones);
    notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("alsa_output.usb-headphones"));
    main.advance(seconds(5));
    ASSERT_THAT(log.lines(), Contains(::testing::StartsWith("⚠️ CaptureRecovery: The capture could not follow")));
    ASSERT_FALSE(routedOn(headphones));
    EXPECT_TRUE(capturing) << "the change gives the capture back";

    // The server takes changes again; the restarted capture is announced.
    system.setSetDefaultStatus(kAudioStatusOK);
    captureStarted();
    main.advance(seconds(20));
    EXPECT_TRUE(routedOn(headphones)) << "the restarted capture records a device nothing plays to";
    EXPECT_TRUE(capturing);
    EXPECT_TRUE(manager.wantsRouting());
}

// The server restarts again and again while the default output moves:
// every routing made again fails halfway, and the checks of the capture
// given back come after doubled waits, up to 8 s. Then the server comes
// back for good: it answers anew, and takes changes again.
class CaptureRecoveryAcrossRestartsTest : public CaptureRecoveryTest, public ::testing::WithParamInterface<bool> {
protected:
    std::size_t followFailures() const {
        return log.linesStartingWith("⚠️ CaptureRecovery: The capture could not follow").size();
    }
};

TEST_P(CaptureRecoveryAcrossRestartsTest, ARoutingThatFailedOnTheServerThatWentIsMadeAgainAtOnceOnTheNewOne) {
    const bool duringTheFollow = GetParam();
    system.setSetDefaultStatus(-1);
    system.setDefault(AudioScope::output, headphones);
    notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("alsa_output.usb-headphones"));
    main.advance(seconds(5));
    // The capture given back is checked 1, 2, 4 and 8 s later, and fails again.
    for (int again = 0; again < 4; ++again) {
        captureStarted();
        main.advance(seconds(8 + 5));
    }
    ASSERT_EQ(followFailures(), 5u);
    captureStarted();
    main.runPending();
    if (duringTheFollow) {
        // The check 8 s later makes the routing again; the server answers
        // anew meanwhile, and the routing fails on the one that went.
        main.advance(seconds(8));
        deviceEvents.tell(AudioDeviceEvents::Change::serverAnswered);
        main.advance(seconds(5));
        ASSERT_EQ(followFailures(), 6u);
        captureStarted();
        main.runPending();
    } else {
        deviceEvents.tell(AudioDeviceEvents::Change::serverAnswered);
    }
    system.setSetDefaultStatus(kAudioStatusOK);
    main.advance(seconds(3));
    EXPECT_TRUE(routedOn(headphones)) << "the new server's routing waited for the old one's doubled wait";
    EXPECT_TRUE(capturing);
}

INSTANTIATE_TEST_SUITE_P(ServerBack, CaptureRecoveryAcrossRestartsTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WhileTheRoutingIsMade" : "WhileTheCheckWaits");
});

// An operation of the shared queue that does not end until it is cancelled:
// a call to a server that never answers holds every later one.
Async<void> neverEnding(Signal<bool> released) { co_await released.wait(); }

TEST_F(CaptureRecoveryTest, TheVirtualDeviceAloneAsTheDefaultOutputIsRoutedThroughARealOutput) {
    struct Case {
        const char* what;
        bool afterALoss;
    };
    for (const Case& c :
         {Case{"the restarted server chose it", true}, Case{"it became the default meanwhile", false}}) {
        SCOPED_TRACE(c.what);
        deviceChanges.clear();
        if (c.afterALoss) {
            loseRouting(false);
            captureLost();
        }
        system.setDefault(AudioScope::output, virtualSink);
        if (!c.afterALoss)
            notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("tessarine_audio"));
        main.advance(seconds(9));
        // What plays there is captured, but the learner hears none of it.
        EXPECT_TRUE(routedOn(speakers));
        EXPECT_EQ(starts(), 1);
        if (c.afterALoss) {
            EXPECT_EQ(deviceChanges, std::vector<std::string>{"start"}) << "routed before the restart, not after";
            captureStarted();
        }
        settle();
        EXPECT_FALSE(recovery.isWatching());
        EXPECT_TRUE(capturing);
        EXPECT_TRUE(routedOn(speakers));
    }
}

TEST_F(CaptureRecoveryTest, WithNoRealOutputTheCaptureComesBackOnTheVirtualDeviceAlone) {
    loseRouting(false);
    captureLost();
    system.removeDevice(speakers);
    system.removeDevice(headphones);
    system.setDefault(AudioScope::output, virtualSink);
    main.advance(seconds(9));
    // Nothing else to play to: the virtual device is the whole routing.
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(deviceChanges, std::vector<std::string>{"start"});
    captureStarted();
    settle();
    EXPECT_FALSE(recovery.isWatching());
    EXPECT_TRUE(capturing);
}

TEST_F(CaptureRecoveryTest, ARestartThatIsNeverAnsweredIsAskedForAgain) {
    loseRouting(false);
    captureLost();
    main.advance(seconds(9));
    ASSERT_EQ(starts(), 1);
    // The capture session neither starts nor tells of a failure.
    main.advance(CaptureRecovery::longestStep + seconds(9));
    EXPECT_EQ(starts(), 2);
    EXPECT_TRUE(recovery.isWatching());
    captureStarted();
    main.runPending();
    EXPECT_FALSE(recovery.isWatching());
}

TEST_F(CaptureRecoveryTest, AFollowWhoseRoutingNeverAnswersEndsAsALostRouting) {
    std::size_t routingLosses = 0;
    auto lost = notifications.addObserver(CaptureRecovery::kRoutingLostNotification,
                                          [&](const Notification&) { ++routingLosses; });
    const char blocker = 0;
    Signal<bool> released;
    operations.add(&blocker, neverEnding(released));
    system.setDefault(AudioScope::output, headphones);
    notifications.post(CaptureRecovery::kDefaultOutputChangedNotification, std::string("alsa_output.usb-headphones"));
    main.advance(CaptureRecovery::longestStep + seconds(1));
    // The learner hears nothing yet: told so, and the tries go on.
    EXPECT_EQ(routingLosses, 1u);
    EXPECT_TRUE(recovery.isWatching());

    // The server answers again: the routing is made, the capture restarted.
    operations.cancel(&blocker);
    settle();
    captureStarted();
    settle();
    EXPECT_TRUE(routedOn(headphones));
    EXPECT_TRUE(capturing);
    EXPECT_FALSE(recovery.isWatching());
}

}  // namespace
}  // namespace tessarine
