// The way back of the capture after its sound has gone, and its following of
// a default output changed outside the program, over the audio manager on an
// in-memory device graph and the manual clock.

#include "audio/CaptureRecovery.h"
#include "CaptureCoordinatorDouble.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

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
        virtualSink = system.addOutputDevice("Tessarine Audio", "tessarine_audio");
        virtualSource = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    }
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
    }
    void settle() { main.advance(seconds(30)); }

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

    testing::InMemoryAudioSystem system;
    testing::FakeVirtualAudioDriver driver{system};
    testing::FakeProcessRunner processes;
    testing::ManualMainQueue main;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    TessarineAudioManager manager{system, driver, processes, operations, notifications, defaults, main, log};
    CaptureRecovery recovery{manager, notifications, main, log};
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
        main.runPending();
        EXPECT_TRUE(recovery.isWatching());
        if (c.deviceGone) {
            settle();
            EXPECT_EQ(starts(), 0) << "the routing cannot be made without the device";
            EXPECT_FALSE(log.linesStartingWith("⏳ CaptureRecovery: The audio routing cannot be made yet").empty());
            installDriver();
        }
        // The tries go on at most 8 s apart.
        main.advance(seconds(9));
        EXPECT_EQ(starts(), 1);
        EXPECT_TRUE(routedOn(speakers));
        EXPECT_FALSE(recovery.isWatching());
        settle();
        EXPECT_EQ(starts(), 1) << "one restart, once";
        deviceChanges.clear();
    }
}

TEST_F(CaptureRecoveryTest, ACaptureStartedMeanwhileEndsTheTries) {
    loseRouting(true);
    captureLost();
    main.advance(seconds(3));
    notifications.post("CaptureStatusChanged", {}, nlohmann::json{{"isCapturing", true}});
    main.runPending();
    EXPECT_FALSE(recovery.isWatching());
    installDriver();
    settle();
    EXPECT_EQ(starts(), 0);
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

}  // namespace
}  // namespace tessarine
