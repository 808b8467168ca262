// The coordinator when the recording ends by itself (the captured device or
// the sound server gone) and when the default output changes under a
// running capture, on the manual clock and the scripted audio engine.

#include "PlayerViewModelFixture.h"
#include "subtitles/SubtitleViewModel.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <any>

namespace tessarine {
namespace {

using ::testing::HasSubstr;

// Every notification of one name, with its object's text.
class NamedNotifications {
public:
    // The callback captures this, so the object must stay where it was built; the mutex member
    // already rules out copies and moves.
    NamedNotifications(NotificationCenter& center, const std::string& name)
        : token_(center.addObserver(name, [this](const Notification& n) {
              std::lock_guard lock(mutex_);
              // A notification without an object's text is recorded as an empty string, so the
              // size of the list still counts every notification received.
              objects_.push_back(n.objectString().value_or(""));
          })) {}
    // Returns a copy made under the lock, so a test can compare it while further notifications
    // arrive.
    std::vector<std::string> objects() const {
        std::lock_guard lock(mutex_);
        return objects_;
    }

private:
    // The callback uses mutex_ and objects_, so both are declared before token_: they exist before
    // the observer is registered and are destroyed after the token.
    mutable std::mutex mutex_;
    std::vector<std::string> objects_;
    NotificationCenter::Token token_;
};

// Builds the event with which a scripted input reports that its recording ended by itself; the
// reason comes back in the log and in the loss notification.
AudioEngineEvent ended(std::string reason) { return {AudioEngineEvent::Kind::ended, std::move(reason)}; }

// The parameter says whether the capture is paused before it is lost, so the same expectations
// hold for a listening and for a paused coordinator.
class PlayerViewModelCaptureLoss : public testsupport::PlayerViewModelFixture,
                                   public ::testing::WithParamInterface<bool> {
protected:
    // The remote engine is chosen before make(). No capture runs yet: each test calls start()
    // itself, so it can prepare its own observers first.
    void SetUp() override {
        PlayerViewModelFixture::SetUp();
        chooseRemoteEngine();
        make();
    }
    // Both parts are needed: isCapturing is also false after an ordinary stop, and only the status
    // tells a loss from the idle state.
    bool lost() const {
        return !vm().state().isCapturing && vm().state().captureStatus == PlayerViewModel::CaptureStatus::captureLost();
    }
    // This const overload serves lost(). Declaring it hides the base class's vm(), so the using
    // line below brings that one back for calls that change the coordinator.
    const PlayerViewModel& vm() const { return *coordinator; }
    using PlayerViewModelFixture::vm;

    // As members of the derived fixture, both observers are built after the base's notification
    // centre and before SetUp() runs, so they miss nothing, and they are destroyed before it.
    NamedNotifications losses{notifications, "TessarineAudioCaptureLost"};
    NamedNotifications outputChanges{notifications, "TessarineAudioDefaultOutputChanged"};
};

TEST_P(PlayerViewModelCaptureLoss, AnEndedRecordingIsToldOverTheLastLineAndComesBackAtTheRoutingsStart) {
    const bool pausedFirst = GetParam();
    start();
    sayFinal("what was said before");
    if (pausedFirst) {
        vm().pauseCapture();
        finishCaptureSteps();
        ASSERT_TRUE(vm().state().isCapturePaused);
    }
    // Keeps hold of the input that is about to end, so its own state can be checked after the
    // loss; latest() could name another one once the capture has been restarted.
    const auto input = audioEngines.latest();
    // Drops the events of the start and of the optional pause, so that the list below holds only
    // what the loss causes.
    recorded.clear();

    ASSERT_TRUE(input->report(ended("Entity killed")));
    ASSERT_TRUE(waitUntil([&] { return lost(); })) << "the coordinator still shows a running capture";
    // The loss also clears the pause. Otherwise the paused variant would come back from the
    // restart still paused.
    EXPECT_FALSE(vm().state().isCapturePaused);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(remote->isRecognizing());
    EXPECT_EQ(input->state(), testing::ScriptedAudioInput::State::stopped);
    EXPECT_EQ(losses.objects(), std::vector<std::string>{"Entity killed"});
    // Exactly one status change is expected, in the paused variant too: stopping the capture and
    // telling the loss must not each send their own.
    EXPECT_EQ(recorded.events(), std::vector<std::string>{"CaptureStatusChanged:false"});
    EXPECT_TRUE(log.contains("⚠️ AudioCaptureEngine: The recording has ended: Entity killed"));
    EXPECT_FALSE(
        log.linesStartingWith("⚠️ PlayerViewModel: The sound is no longer captured (Entity killed)").empty());
    // The learner reads it in French, with what to do, even over the last line.
    const auto message = vm().state().captureStatus.statusMessage();
    // Stops the test here if there is no message, since the next lines dereference it.
    ASSERT_TRUE(message);
    EXPECT_THAT(*message, HasSubstr("n'est plus capturé"));
    EXPECT_THAT(*message, HasSubstr("Démarrer"));
    // The last line must still be there, or the check of the overlay would not show that the
    // status wins over a segment.
    ASSERT_TRUE(vm().state().currentSegment);
    EXPECT_EQ(SubtitleViewModel::chooseState(AppStatus{}, vm().state()), SubtitleOverlayState::status);
    // The words said before are kept.
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(texts(store.sessions()[0]), std::vector<std::string>{"what was said before"});

    // The routing is made again: the capture comes back by itself.
    const int made = audioEngines.madeCount();
    // Only the notification asks for the restart; the test never calls start() again. The half
    // second on the manual clock lets the delayed restart run.
    notifications.post("TessarineAudioDeviceChanged", std::string("start"));
    queue.runPending();
    queue.advance(seconds(0.5));
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    EXPECT_EQ(vm().state().captureStatus, PlayerViewModel::CaptureStatus::capturing());
    EXPECT_FALSE(vm().state().isCapturePaused);
    // One engine more than before the restart: a second one would mean that the capture was
    // started twice for one notification.
    EXPECT_EQ(audioEngines.madeCount(), made + 1);
    EXPECT_TRUE(remote->isRecognizing());
    // The wish to restart is used up once the capture runs, and the overlay goes back from the
    // status to the segment.
    EXPECT_FALSE(vm().shouldRestartCaptureAfterDeviceChange());
    EXPECT_EQ(SubtitleViewModel::chooseState(AppStatus{}, vm().state()), SubtitleOverlayState::segment);
}

// The suffix names the variant in the test's name, "paused" for true and "listening" for false,
// instead of an index.
INSTANTIATE_TEST_SUITE_P(WhileListeningOrPaused, PlayerViewModelCaptureLoss, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "paused" : "listening"; });

// Gives the TEST_F tests the same set-up and observers, run once instead of once per parameter.
// GetParam() has no value in them and must not be called.
class PlayerViewModelCaptureEvents : public PlayerViewModelCaptureLoss {};

TEST_F(PlayerViewModelCaptureEvents, AChangedDefaultOutputIsPassedOnWhileTheCaptureGoesOn) {
    start();
    ASSERT_TRUE(audioEngines.latest()->report({AudioEngineEvent::Kind::defaultOutputChanged, "headphones"}));
    // Waits for the notification first, so that the checks below that the capture still runs are
    // made after the change was handled.
    ASSERT_TRUE(waitUntil([&] { return !outputChanges.objects().empty(); }));
    EXPECT_EQ(outputChanges.objects(), std::vector<std::string>{"headphones"});
    EXPECT_TRUE(log.contains("🔄 AudioCaptureEngine: The default output is now headphones"));
    EXPECT_TRUE(vm().state().isCapturing);
    EXPECT_TRUE(capture.isCapturing());
}

TEST_F(PlayerViewModelCaptureEvents, ARoutingLostIsToldWhetherTheCaptureRunsOrWaitsForItsRestart) {
    // While listening (a server that kept the virtual source when its sink
    // went): the capture stops as at a loss.
    start();
    // Posted without an object, so the loss is counted by the number of notifications and not by a
    // reason.
    notifications.post("TessarineAudioRoutingLost");
    ASSERT_TRUE(waitUntil([&] { return lost(); }));
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(losses.objects().size(), 1u);
    EXPECT_TRUE(vm().shouldRestartCaptureAfterDeviceChange());

    // Stopped for a change of the output that then failed.
    notifications.post("TessarineAudioDeviceChanged", std::string("start"));
    queue.runPending();
    queue.advance(seconds(0.5));
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    notifications.post("TessarineAudioDeviceChanged", std::string("stop"));
    queue.runPending();
    // Waits for the state and the engine together, so the routing is lost only once the capture
    // has really stopped.
    ASSERT_TRUE(waitUntil([&] { return !vm().state().isCapturing && !capture.isCapturing(); }));
    ASSERT_TRUE(vm().shouldRestartCaptureAfterDeviceChange());
    EXPECT_EQ(vm().state().captureStatus, PlayerViewModel::CaptureStatus::idle());
    // No capture runs now, so only the status changes, from idle to lost. The count of losses
    // stays at the one from the first half.
    notifications.post("TessarineAudioRoutingLost");
    queue.runPending();
    EXPECT_EQ(vm().state().captureStatus, PlayerViewModel::CaptureStatus::captureLost());
    EXPECT_EQ(losses.objects().size(), 1u);
}

TEST_F(PlayerViewModelCaptureEvents, ALostCaptureIsRestartedUntilAStartWorksAndTheWindowKeepsTellingTheLoss) {
    NamedNotifications failedStarts{notifications, "TessarineAudioCaptureStartFailed"};
    start();
    sayFinal("what was said before");
    ASSERT_TRUE(audioEngines.latest()->report(ended("Entity killed")));
    ASSERT_TRUE(waitUntil([&] { return lost(); }));
    // One round of recovery: the notification, the work it queues, then the half second after
    // which the restart is tried.
    const auto restart = [&] {
        notifications.post("TessarineAudioDeviceChanged", std::string("start"));
        queue.runPending();
        queue.advance(seconds(0.5));
    };

    // Restarts that fail (the server answers, its source cannot be
    // recorded yet): each is told to the recovery, the window goes on
    // saying that the sound is lost and will come back, and the next
    // "start" tries again.
    audioEngines.setFailToMake(true);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        restart();
        // lost() is already true before each attempt, so the test waits for the failure count
        // instead. Equality also shows that one restart gives one failure.
        ASSERT_TRUE(waitUntil([&] { return failedStarts.objects().size() == static_cast<std::size_t>(attempt); }));
        EXPECT_EQ(failedStarts.objects().back(), "Failed to initialize audio engine");
        EXPECT_TRUE(lost());
        EXPECT_EQ(SubtitleViewModel::chooseState(AppStatus{}, vm().state()), SubtitleOverlayState::status);
        // A failed start must leave the wish to restart in place, or the next "start" would be
        // ignored.
        EXPECT_TRUE(vm().shouldRestartCaptureAfterDeviceChange());
    }
    audioEngines.setFailToMake(false);
    restart();
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    EXPECT_EQ(vm().state().captureStatus, PlayerViewModel::CaptureStatus::capturing());
    EXPECT_FALSE(vm().shouldRestartCaptureAfterDeviceChange());
}

TEST_F(PlayerViewModelCaptureEvents, TheLearnersStopWhileTheCaptureIsLostKeepsItStopped) {
    start();
    ASSERT_TRUE(audioEngines.latest()->report(ended("Entity killed")));
    ASSERT_TRUE(waitUntil([&] { return lost(); }));
    notifications.post("MenuBarToggleCapture", {}, nlohmann::json{{"start", false}});
    // isCapturing is already false here, so the move from lost to idle is the sign that the stop
    // was taken in.
    ASSERT_TRUE(waitUntil([&] { return vm().state().captureStatus == PlayerViewModel::CaptureStatus::idle(); }));
    EXPECT_FALSE(vm().shouldRestartCaptureAfterDeviceChange());
    notifications.post("TessarineAudioDeviceChanged", std::string("start"));
    queue.runPending();
    // Twice the half second that is enough for a restart in the other tests, so a restart still
    // planned would show.
    queue.advance(seconds(1));
    EXPECT_FALSE(vm().state().isCapturing);
}

TEST_F(PlayerViewModelCaptureEvents, AFailedStartIsToldOverTheLastLine) {
    start();
    sayFinal("what was said before");
    stop();
    // The line has to survive the stop, otherwise the error would have nothing to compete with in
    // the overlay.
    ASSERT_TRUE(vm().state().currentSegment);
    audioEngines.setFailToMake(true);
    vm().toggleCapture(true);
    ASSERT_TRUE(
        waitUntil([&] { return vm().state().captureStatus.kind() == PlayerViewModel::CaptureStatus::Kind::error; }));
    EXPECT_EQ(SubtitleViewModel::chooseState(AppStatus{}, vm().state()), SubtitleOverlayState::status)
        << "the error hidden under the last line";
}

}  // namespace
}  // namespace tessarine
