// The coordinator's side of the device-change handshake on the manual clock:
// stop and confirm, restart 0.5 s after "start", and the full stop and
// restart of an unannounced change.

#include "PlayerViewModelFixture.h"

#include "model/CaptureNotifications.h"

#include <gmock/gmock.h>

#include <any>

namespace tessarine {
namespace {

using ::testing::IsSupersetOf;

// Posts device-change notifications at a coordinator running on the remote engine and checks what
// it posts, logs and records in answer. A "stop" text is confirmed and remembers whether a capture
// was running, a "start" text restarts a remembered one, and other objects lead to a full stop and
// a new recording. The tests share the fixture's manual clock, so delays pass when a test advances
// the queue, while engine work that ends later is awaited with waitUntil. The recorded events and
// the log pile up, so tests clear them before comparing exact lists.
class PlayerViewModelHandshake : public testsupport::PlayerViewModelFixture {
protected:
    void SetUp() override {
        PlayerViewModelFixture::SetUp();
        chooseRemoteEngine();
        make();
    }
    void post(std::any object) {
        notifications.post("TessarineAudioDeviceChanged", std::move(object));
        queue.runPending();
    }
    // Counts the confirmations recorded since the last clear, not since the call. A test that
    // posts a second "stop" must therefore wait for 2, because waiting for 1 would succeed at once
    // on the earlier confirmation.
    bool waitForConfirmation(std::size_t count = 1) {
        return waitUntil([&] {
            const auto events = recorded.events();
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), "TessarineAudioCaptureStopped")) >=
                   count;
        });
    }
};

// The confirmation is posted even with nothing to stop, so the sender gets its answer either way.
// The restart flag stays false, which sends the later "start" down the branch that just logs.
TEST_F(PlayerViewModelHandshake, StopWhileIdleConfirmsAtOnceAndTheStartOnlyLogs) {
    post(std::string("stop"));
    ASSERT_TRUE(waitForConfirmation());
    EXPECT_FALSE(vm().shouldRestartCaptureAfterDeviceChange());
    EXPECT_TRUE(log.contains("🛑 Audio device changing, but capture not active"));
    EXPECT_EQ(recorded.events(), std::vector<std::string>{"TessarineAudioCaptureStopped"});

    post(std::string("start"));
    queue.advance(seconds(0.5));
    EXPECT_TRUE(log.contains("▶️ Audio device changed, but no capture restart needed"));
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_EQ(transducer->loadCount() + remote->loadCount(), 0);
}

TEST_F(PlayerViewModelHandshake, StopThenStartBringsTheCaptureBackHalfASecondLaterInTheSameRecording) {
    start();
    const Uuid recording = store.currentSession()->id;
    sayFinal("before the change");
    // Text the engine still holds when the stop arrives. It has to reach the history as a line of
    // its own, after the final one.
    remote->setPendingText("its last words");
    // Drops the events and log lines of the start, so the exact event list and the search for a
    // new recording further down cover the handshake alone.
    recorded.clear();
    log.clear();

    post(std::string("stop"));
    ASSERT_TRUE(waitForConfirmation());
    EXPECT_TRUE(vm().shouldRestartCaptureAfterDeviceChange());
    // The order matters here: the confirmation goes out before the status change is announced.
    EXPECT_EQ(recorded.events(),
              (std::vector<std::string>{"TessarineAudioCaptureStopped", "CaptureStatusChanged:false"}));
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_EQ(vm().state().captureStatus, PlayerViewModel::CaptureStatus::idle());
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(remote->isRecognizing());
    EXPECT_THAT(log.lines(), IsSupersetOf({"🛑 Stopping capture before audio device change...",
                                           "✅ Capture fully stopped, sending confirmation..."}));
    // No save and no translation of the open line: the recording goes on.
    EXPECT_TRUE(store.isRecording());
    EXPECT_TRUE(store.sessions().empty());
    EXPECT_TRUE(translator.requests().empty());
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"before the change", "its last words"}));

    post(std::string("start"));
    // The two advances close in on the 0.5 s delay: nothing has happened at 0.49 s, and the
    // restart has been logged at 0.51 s.
    queue.advance(seconds(0.49));
    EXPECT_FALSE(log.contains("▶️ Restarting capture after audio device change..."));
    queue.advance(seconds(0.02));
    EXPECT_TRUE(log.contains("▶️ Restarting capture after audio device change..."));
    // The restart uses up the flag, so a further "start" would find nothing to bring back.
    EXPECT_FALSE(vm().shouldRestartCaptureAfterDeviceChange());
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_EQ(store.currentSession()->id, recording);
    // The log was cleared after the first start, so zero lines means the restart opened no second
    // recording.
    EXPECT_EQ(log.linesStartingWith("📝 Started transcription recording").size(), 0u);

    sayFinal("after the change");
    stop();
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(store.sessions()[0].id, recording);
    EXPECT_EQ(texts(store.sessions()[0]),
              (std::vector<std::string>{"before the change", "its last words", "after the change"}));
}

// The latest stop decides. The first one finds a running capture and sets the flag; the second
// finds it already idle and leaves the flag false, so the start has nothing to restart.
TEST_F(PlayerViewModelHandshake, TwoStopsBeforeOneStartLeaveTheCaptureStopped) {
    start();
    post(std::string("stop"));
    ASSERT_TRUE(waitForConfirmation(1));
    post(std::string("stop"));
    ASSERT_TRUE(waitForConfirmation(2));
    EXPECT_FALSE(vm().shouldRestartCaptureAfterDeviceChange());
    post(std::string("start"));
    queue.advance(seconds(1));
    EXPECT_TRUE(log.contains("▶️ Audio device changed, but no capture restart needed"));
    EXPECT_FALSE(vm().state().isCapturing);
}

TEST_F(PlayerViewModelHandshake, AStartWithoutAStopRestartsNothing) {
    start();
    // Taken before the post, so an unchanged count proves that the running engine was left alone
    // rather than stopped and started again.
    const int starts = remote->startCount();
    post(std::string("start"));
    queue.advance(seconds(1));
    EXPECT_TRUE(log.contains("▶️ Audio device changed, but no capture restart needed"));
    EXPECT_EQ(remote->startCount(), starts);
    EXPECT_TRUE(vm().state().isCapturing);
}

// An object that is neither "stop" nor "start": empty, another text, or a value that is not text.
// The three must be treated alike.
struct UnannouncedCase {
    const char* name;
    std::any object;
};

class PlayerViewModelUnannouncedChange : public PlayerViewModelHandshake,
                                         public ::testing::WithParamInterface<UnannouncedCase> {};

// Two delays follow each other: 0.5 s from the notification to the stop, then 2 s to the new
// start. After the stop the clock moves 1.9 s, with no capture yet, and then 0.2 s more, which
// makes 2.1 s and passes the second delay.
TEST_P(PlayerViewModelUnannouncedChange, StopsFullyThenStartsTwoSecondsLaterWithANewRecording) {
    start();
    const Uuid first = store.currentSession()->id;
    sayFinal("before");
    recorded.clear();

    post(GetParam().object);
    queue.advance(seconds(0.5));
    EXPECT_TRUE(log.contains("🔄 Audio device changed, restarting capture..."));
    // The stop finishes away from the manual clock, so its log line is awaited before the store is
    // read.
    ASSERT_TRUE(waitUntil([&] { return log.contains("⏹️ PlayerViewModel: Real-time capture stopped"); }));
    ASSERT_EQ(store.sessions().size(), 1u) << "the full stop saves the recording";
    EXPECT_EQ(store.sessions()[0].id, first);
    // The list holds no "TessarineAudioCaptureStopped": that confirmation answers an announced
    // stop, not this path.
    EXPECT_EQ(recorded.events(), std::vector<std::string>{"CaptureStatusChanged:false"});

    queue.advance(seconds(1.9));
    EXPECT_FALSE(vm().state().isCapturing);
    queue.advance(seconds(0.2));
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    ASSERT_TRUE(store.currentSession());
    EXPECT_NE(store.currentSession()->id, first);
    EXPECT_EQ(recorded.events(), (std::vector<std::string>{"CaptureStatusChanged:false", "CaptureStatusChanged:true"}));
}

INSTANTIATE_TEST_SUITE_P(Objects, PlayerViewModelUnannouncedChange,
                         ::testing::Values(UnannouncedCase{"none", std::any{}},
                                           UnannouncedCase{"otherText", std::any{std::string("restart")}},
                                           UnannouncedCase{"notText", std::any{42}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerViewModelHandshake, AnUnannouncedChangeWhileIdleIsSkipped) {
    post(std::any{});
    queue.advance(seconds(0.5));
    EXPECT_TRUE(log.contains("🔄 Audio device changed, but capture not active - skipping restart"));
    // Goes well past the 2 s restart delay, so a restart scheduled in spite of the log line would
    // show up here.
    queue.advance(seconds(3));
    EXPECT_FALSE(vm().state().isCapturing);
}

// The shell's menu follows the pause ("CapturePauseChanged", once per
// change, a stop ending it too) and resumes through "MenuBarResumeCapture".
TEST_F(PlayerViewModelHandshake, ThePauseIsAnnouncedAndTheShellCanResume) {
    std::vector<bool> announced;
    auto watch = notifications.addObserver(capture_notifications::kCapturePauseChanged, [&](const Notification& n) {
        // A notification whose user info yields no pause state is left out, so the list holds
        // announced states in their order of arrival.
        if (const auto paused = capture_notifications::announcedPauseState(n.userInfo)) announced.push_back(*paused);
    });
    start();
    vm().pauseCapture();
    finishCaptureSteps();
    ASSERT_TRUE(vm().state().isCapturePaused);
    EXPECT_EQ(announced, std::vector<bool>{true});

    // The request travels as a notification, so the queue has to run to deliver it before the
    // audio steps of the resume can be finished.
    notifications.post(capture_notifications::kResumeCapture);
    queue.runPending();
    finishCaptureSteps();
    ASSERT_TRUE(waitUntil([&] { return !vm().state().isCapturePaused; })) << "the shell's request did not resume";
    EXPECT_TRUE(vm().state().isCapturing);
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));

    // Pauses a second time so that the stop meets a paused capture. No resume is asked for, so the
    // last false in the list comes from the stop itself.
    vm().pauseCapture();
    finishCaptureSteps();
    stop();
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_EQ(announced, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace tessarine
