// The device-change handshake on a real sound server: a private PulseAudio
// daemon with the learner's speakers and headphones, the real audio manager
// changing the output, the real capture service recording the virtual
// device, and the coordinator over the engine manager with a scripted
// remote engine. The main queue is manual; the capture's own threads run
// for real, so the test waits for them (bounded) while it moves the clock.

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioOperationQueue.h"
#include "audio/TessarineAudioManager.h"
#include "language/DifficultyScorer.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/ASREngineManager.h"
#include "speech/testing/ScriptedASREngine.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "subtitles/testing/TableWordLookup.h"
#include "support/PulseAudioDaemon.h"
#include "support/RunningAsync.h"
#include "support/TempDir.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;

// Checks what a running capture does when the output device changes: with routing active it stops,
// confirms and restarts inside one recording, and without routing it stops in full and starts a
// new one. Control runs from a test's call on the audio manager, through notifications, to the
// coordinator, which drives the capture and the engine. Buffers from the capture reach the
// scripted engine handed out by the slot, and the text that engine emits ends up as segments in
// the store. Work on the manual queue waits until a helper pumps it; `drive` also moves the clock
// while `waitUntil` leaves it still, so times noted by the observers can be compared closely.
class RemoteSlot final : public RemoteEngineProvider {
public:
    explicit RemoteSlot(std::shared_ptr<ASREngine> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<ASREngine> engine() override { return engine_; }
    void loadStoredKey() override {}

private:
    std::shared_ptr<ASREngine> engine_;
};

class PlayerViewModelOnPulseAudio : public ::testing::Test {
protected:
    // Objects are built in dependency order, since each takes references to earlier ones. A skip
    // returns from here with the pointers still null, and GoogleTest calls `TearDown` all the
    // same.
    void SetUp() override {
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
        daemon->loadModule("module-null-sink",
                           "sink_name=speakers sink_properties=\"device.description='Built-in Audio Analog Stereo'\"");
        daemon->loadModule("module-null-sink",
                           "sink_name=headphones sink_properties=\"device.description='USB Headphones'\"");
        daemon->setDefaultSink("speakers");
        systemScript = xdg.root() / "system-default.pa";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the driver is given its path.
        std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
        processes.install("pulseaudio");

        pulse::PulseConnectionOptions connection;
        // The same connection options go to the system, the driver and the engine factory, so they
        // all talk to the private daemon and not to the server of whoever runs the test.
        connection.server = daemon->serverAddress();
        connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
        system = std::make_unique<PulseAudioSystem>(connection);
        driver = std::make_unique<PulseVirtualAudioDriver>(processes, connection, systemScript);
        audioManager = std::make_unique<TessarineAudioManager>(*system, *driver, processes, operations, notifications,
                                                               defaults, main, log);
        PulseAudioEngineOptions engineOptions;
        engineOptions.connection = connection;
        engines = std::make_unique<PulseAudioEngineFactory>(engineOptions);
        capture = std::make_unique<AudioCaptureEngine>(*system, *engines, converters, permission, main, log);

        // The choice is stored before the engine manager is built, so it is in place whenever the
        // manager reads it. Just the remote slot is filled below; the other two are null.
        defaults.setValue(ASREngineManager::kSelectedEngineKey, "gpt-live-transcribe");
        engineManager = std::make_unique<ASREngineManager>(ASREngineManager::Engines{nullptr, &remoteSlot, nullptr},
                                                           defaults, main, log);
        store = std::make_unique<TranscriptionRepository>(main, log, xdg.dataHome() / "Tessarine");
        tracker = std::make_unique<WordTracker>(main, log, xdg.dataHome() / "Tessarine" / "word_encounters.json");
        calculator = std::make_unique<ParetoProficiencyCalculator>(main, log, xdg.dataHome() / "resources");
        scorer = std::make_unique<DifficultyScorer>(*calculator, log);
        // The coordinator comes last because its services refer to nearly everything built above.
        coordinator = std::make_unique<PlayerViewModel>(
            PlayerViewModel::Services{profile, *tracker, *capture, permission, *engineManager, translator, *store,
                                      notifications, main, log, words, *scorer, defaults});

        // A change announced without an object string is kept as "(none)", which is how the tests
        // tell a direct change from the "start" step of the handshake. Times come from the manual
        // clock.
        deviceChanges = notifications.addObserver("TessarineAudioDeviceChanged", [this](const Notification& n) {
            changeTimes.emplace_back(n.objectString().value_or("(none)"), main.now());
        });
        // Status posts with `isCapturing` false or absent are ignored, so the list holds starts
        // alone and its size counts them.
        statusChanges = notifications.addObserver("CaptureStatusChanged", [this](const Notification& n) {
            if (n.userInfo.value("isCapturing", false)) startTimes.push_back(main.now());
        });
        ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    }
    // The coordinator goes first, so it can't react to the stop that follows. The capture is then
    // stopped while the system and daemon still exist; it is null when the set-up was skipped.
    void TearDown() override {
        coordinator.reset();
        if (capture) capture->stop();
    }

    // Moves the manual clock in 10 ms steps until `done` holds, letting the
    // real threads (the capture stop, the engine selection) catch up: while
    // a stop for the device change is under way the clock does not move, so
    // the manager's 10 s limit is never what answers it.
    bool drive(const std::function<bool()>& done, Duration limit = seconds(60)) {
        // The real bound only a fault reaches: a loaded machine moves the
        // manual clock far slower than real time.
        const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The limit is in manual time. The default 60 s is 6000 steps of 10 ms, which take at
        // least 1.2 s of real time with the 200 µs sleep in each.
        const TimePoint end = main.now() + limit;
        while (main.now() < end && std::chrono::steady_clock::now() < realDeadline) {
            // Queued work runs and the condition is checked before the clock moves again, so on
            // success `main.now()` is the step at which the condition was first seen. The timing
            // checks in the tests rely on this.
            main.runPending();
            if (done()) return true;
            // Both counts run over the whole log. With one stop begun and none confirmed, 1 > 0
            // holds the clock; the confirmation makes it 1 > 1 and the steps resume. Clearing the
            // log between the two lines would upset this balance.
            const auto stopping = log.linesStartingWith("🛑 Stopping capture before audio device change").size();
            const auto confirmed = log.linesStartingWith("✅ Capture fully stopped").size();
            if (stopping > confirmed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Skipping the advance leaves the manual time unchanged, so during a stop only the
                // real deadline can end the loop.
                continue;
            }
            main.advance(seconds(0.01));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The last step may have made the condition true after the check in the loop, so it gets
        // one more try.
        return done();
    }
    // Without moving the clock (at most a minute).
    bool waitUntil(const std::function<bool()>& done) {
        // The bound has to be real time, because the manual clock stands still here and would
        // never reach a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            main.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Pumps the queue until the coroutine has finished. A failed ASSERT returns from this helper
    // alone and the caller goes on, which is why `startCapture` checks the resulting state for
    // itself.
    void run(Async<void> body) {
        testsupport::RunningAsync<void> running(std::move(body));
        ASSERT_TRUE(waitUntil([&] { return running.isFinished(); }));
    }
    void startCapture() {
        run(coordinator->performCaptureLifecycle([this] { return coordinator->startCapture(); }));
        ASSERT_TRUE(coordinator->state().isCapturing)
            << coordinator->state().captureStatus.statusMessage().value_or("");
    }
    void stopCapture() {
        run(coordinator->performCaptureLifecycle([this] { return coordinator->stopCapture(); }));
    }
    // Waits until the engine has been fed `count` more buffers of real audio.
    bool audioReachesTheEngine(int count = 3) {
        // The target counts from the buffers already received, so earlier audio can't satisfy the
        // wait: with 10 received and a count of 3, it waits for 13.
        const int target = remote->buffersReceived() + count;
        return waitUntil([&] { return remote->buffersReceived() >= target; });
    }
    // Emits a final text, the kind that gets recorded. The second run takes up work that the first
    // may have queued.
    void sayFinal(const std::string& text) {
        remote->emitText(text, true);
        main.runPending();
        main.runPending();
    }
    // A failed device listing counts as an empty one and gives no value. The tests dereference the
    // result directly, so they depend on the sinks loaded in `SetUp`, whose names serve as UIDs.
    std::optional<AudioDeviceID> byUID(const std::string& uid) {
        for (auto id : system->devices().value_or(std::vector<AudioDeviceID>{}))
            if (system->deviceUID(id) == uid) return id;
        return std::nullopt;
    }
    std::vector<std::string> texts(const TranscriptionSession& session) {
        std::vector<std::string> out;
        for (const auto& s : session.segments) out.push_back(s.text);
        return out;
    }
    // Returns the first match, so a test clears `changeTimes` before the change it wants to
    // measure.
    std::optional<TimePoint> changeTime(const std::string& object) {
        for (const auto& [what, when] : changeTimes)
            if (what == object) return when;
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the directory and the daemon outlive the objects
    // that use them. The order also matters for initialisers: `remote` needs `main`, and
    // `remoteSlot` needs `remote`.
    testsupport::TempXdgHome xdg;
    std::filesystem::path systemScript;
    std::unique_ptr<PulseAudioDaemon> daemon;
    testing::FakeProcessRunner processes;
    testing::ManualMainQueue main;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    std::unique_ptr<PulseAudioSystem> system;
    std::unique_ptr<PulseVirtualAudioDriver> driver;
    std::unique_ptr<TessarineAudioManager> audioManager;
    std::unique_ptr<PulseAudioEngineFactory> engines;
    SoxrSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    std::unique_ptr<AudioCaptureEngine> capture;
    // Shared with the slot, so the test reads the buffer count and emits text on the very engine
    // that the manager uses.
    std::shared_ptr<testing::ScriptedASREngine> remote = std::make_shared<testing::ScriptedASREngine>(main);
    RemoteSlot remoteSlot{remote};
    std::unique_ptr<ASREngineManager> engineManager;
    testing::InMemoryUserProfileHolder profile;
    testing::ScriptedTranslator translator{main};
    std::unique_ptr<TranscriptionRepository> store;
    std::unique_ptr<WordTracker> tracker;
    std::unique_ptr<ParetoProficiencyCalculator> calculator;
    std::unique_ptr<DifficultyScorer> scorer;
    testing::TableWordLookup words{main};
    std::unique_ptr<PlayerViewModel> coordinator;

    NotificationCenter::Token deviceChanges, statusChanges;
    std::vector<std::pair<std::string, TimePoint>> changeTimes;
    std::vector<TimePoint> startTimes;
};

TEST_F(PlayerViewModelOnPulseAudio, AnOutputChangeStopsConfirmsAndRestartsHalfASecondLaterInTheSameRecording) {
    bool activated = false;
    // Routing must be active before the change, because that is what makes the manager go through
    // the handshake.
    audioManager->autoActivate([&](std::optional<DriverError> error) {
        // The streamed message is evaluated only when the check fails, so the empty optional isn't
        // dereferenced on success.
        EXPECT_FALSE(error) << error->description();
        activated = true;
    });
    ASSERT_TRUE(drive([&] { return activated; }));
    startCapture();
    ASSERT_TRUE(audioReachesTheEngine()) << daemon->log();
    const Uuid recording = store->currentSession()->id;
    sayFinal("before the change");
    // From here on the log and both time lists describe this change alone. No stop is under way,
    // so the counts that `drive` compares stay balanced.
    log.clear();
    changeTimes.clear();
    startTimes.clear();

    bool changed = false;
    audioManager->changeOutputDevice(*byUID("headphones"), [&](std::optional<DriverError> error) {
        EXPECT_FALSE(error) << error->description();
        changed = true;
    });
    ASSERT_TRUE(
        drive([&] { return changed && log.contains("▶️ Restarting capture after audio device change..."); }));
    // Read before the next wait, which doesn't move the clock, so this is the manual time at which
    // the restart line was seen.
    const TimePoint restartAt = main.now();
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().isCapturing; }));

    const auto lines = log.lines();
    // Gives the position of the first exact match, or -1. As the first position must be at least 0
    // and each later one greater than the one before, a missing line fails the chain as surely as
    // a wrong order.
    auto at = [&](const std::string& line) {
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1L : static_cast<long>(it - lines.begin());
    };
    const long stopping = at("🛑 Stopping capture before audio device change...");
    const long stopped = at("✅ Capture fully stopped, sending confirmation...");
    const long received = at("✅ Received capture stopped confirmation");
    const long routed = at("✅ Tessarine routing enabled with USB Headphones");
    const long restarting = at("▶️ Restarting capture after audio device change...");
    EXPECT_GE(stopping, 0);
    EXPECT_GT(stopped, stopping);
    EXPECT_GT(received, stopped);
    EXPECT_GT(routed, received);
    EXPECT_GT(restarting, routed);
    // Shows that the confirmation let the change go on, and not the manager's time limit.
    EXPECT_FALSE(log.contains("⚠️ Timeout waiting for capture stop, proceeding anyway"));

    const auto startPosted = changeTime("start");
    ASSERT_TRUE(startPosted);
    // The tolerance is one 10 ms step plus 1 ms for rounding: a restart due 0.5 s after the post
    // may be seen at 0.5 s or at 0.51 s.
    EXPECT_NEAR((restartAt - *startPosted).count(), 0.5, 0.011);
    ASSERT_EQ(startTimes.size(), 1u);

    // The capture runs again, on the new output, in the same recording.
    EXPECT_TRUE(capture->isCapturing());
    ASSERT_TRUE(audioReachesTheEngine()) << daemon->log();
    EXPECT_EQ(store->currentSession()->id, recording);
    // Nothing is saved yet: the stop made for the handshake leaves the recording open, and only
    // the stop below closes it.
    EXPECT_TRUE(store->sessions().empty());
    sayFinal("after the change");
    stopCapture();
    ASSERT_EQ(store->sessions().size(), 1u);
    EXPECT_EQ(store->sessions()[0].id, recording);
    EXPECT_EQ(texts(store->sessions()[0]), (std::vector<std::string>{"before the change", "after the change"}));
}

TEST_F(PlayerViewModelOnPulseAudio, AnUnannouncedChangeStopsFullyAndStartsTwoSecondsLaterWithANewRecording) {
    // Without routing the output changes directly, announced without the
    // handshake.
    bool inputSet = false;
    // Makes the virtual device the input without turning routing on, so the capture can record
    // while an output change bypasses the handshake.
    audioManager->setDefaultInputToVirtualDevice([&] { inputSet = true; });
    ASSERT_TRUE(drive([&] { return inputSet; }));
    startCapture();
    ASSERT_TRUE(audioReachesTheEngine()) << daemon->log();
    const Uuid first = store->currentSession()->id;
    sayFinal("on the speakers");
    changeTimes.clear();
    startTimes.clear();

    bool changed = false;
    audioManager->changeOutputDevice(*byUID("headphones"), [&](std::optional<DriverError> error) {
        EXPECT_FALSE(error) << error->description();
        changed = true;
    });
    std::optional<TimePoint> startAskedAt;
    // The observer is added before the clock next moves, and it keeps only the first request for
    // permission, which marks the moment the new start begins.
    auto asking = coordinator->observe([&](const PlayerViewModel::State& state) {
        if (!startAskedAt && state.captureStatus == PlayerViewModel::CaptureStatus::requestingPermission())
            startAskedAt = main.now();
    });
    ASSERT_TRUE(drive([&] { return changed && log.contains("⏹️ PlayerViewModel: Real-time capture stopped"); }));
    const TimePoint stoppedAt = main.now();
    const auto announced = changeTime("(none)");
    ASSERT_TRUE(announced);
    EXPECT_FALSE(capture->isCapturing());
    ASSERT_EQ(store->sessions().size(), 1u) << "the full stop saves the recording";
    EXPECT_EQ(texts(store->sessions()[0]), std::vector<std::string>{"on the speakers"});

    // The log isn't cleared in this test, so the second line is the restart; the first came from
    // `startCapture`.
    ASSERT_TRUE(drive([&] { return log.linesStartingWith("✅ PlayerViewModel: Real-time capture started").size() == 2; },
                      seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().isCapturing; }));
    ASSERT_EQ(startTimes.size(), 1u);
    // Only a lower bound holds here. `drive` pauses the clock for the handshake's stop alone, so
    // manual time keeps running while this stop finishes on real threads.
    EXPECT_GE((stoppedAt - *announced).count(), 0.5);
    ASSERT_TRUE(startAskedAt);
    // Measured to the moment the start is asked for and not to the one where capture runs, since
    // the clock may move on while the real threads start up.
    EXPECT_NEAR((*startAskedAt - stoppedAt).count(), 2.0, 0.011);
    EXPECT_TRUE(capture->isCapturing());
    ASSERT_TRUE(audioReachesTheEngine()) << daemon->log();
    ASSERT_TRUE(store->currentSession());
    EXPECT_NE(store->currentSession()->id, first);
    EXPECT_TRUE(log.contains("🔄 Audio device changed, restarting capture..."));
}

}  // namespace
}  // namespace tessarine
