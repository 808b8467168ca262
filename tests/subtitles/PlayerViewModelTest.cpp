// The coordinator's capture lifecycle: start and stop, their order, the
// failures and what they undo, toggles, routing, session errors and the
// engine's last results at a stop.

#include "PlayerViewModelFixture.h"

#include "audio/AudioCaptureError.h"
#include "model/CaptureNotifications.h"
#include "platform/DateFormat.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"
#include "subtitles/DemoSegments.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <source_location>
#include <thread>

namespace tessarine {
namespace {

using ViewModelKind = PlayerViewModel::CaptureStatus::Kind;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using Status = PlayerViewModel::CaptureStatus;

class PlayerViewModelTest : public testsupport::PlayerViewModelFixture {};

// Drops the message of an error status, so that a run of statuses can be compared by kind alone.
std::vector<ViewModelKind> kinds(const std::vector<Status>& statuses) {
    std::vector<ViewModelKind> out;
    for (const auto& s : statuses) out.push_back(s.kind());
    return out;
}

// Index of `line` in the log, or -1.
long indexOf(const std::vector<std::string>& lines, const std::string& line) {
    // The whole line must match, and the first match counts. The -1 for a missing line is below
    // each real index, so "comes later than" checks also fail when the later line was never
    // logged.
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

TEST_F(PlayerViewModelTest, ConstructionShowsTheDemoSegmentsAndStartsTheUpdateTimer) {
    make();
    const auto& state = vm().state();
    ASSERT_EQ(state.segments.size(), 4u);
    // The ids can be compared because demoSegments() gives the same ones on each call.
    EXPECT_EQ(state.segments[0].id, demoSegments()[0].id);
    EXPECT_EQ(state.captureStatus, Status::idle());
    EXPECT_FALSE(state.isCapturing);
    EXPECT_EQ(state.currentHistoryIndex, -1);
    EXPECT_TRUE(vm().isUpdateTimerRunning());
    EXPECT_FALSE(store.isRecording());
}

TEST_F(PlayerViewModelTest, ObserversHearOnlyOfRealChanges) {
    make();
    int told = 0;
    // Subscribing alone does not call the observer: the count is still 0 after the first, empty
    // change.
    const Subscription subscription = vm().observe([&told](const PlayerViewModel::State&) { ++told; });
    ClickableToken word;
    word.id = Uuid::random();
    word.text = "pluie";
    vm().setShowDefinitionFor(std::nullopt);
    EXPECT_EQ(told, 0) << "no card was open";
    vm().setShowDefinitionFor(word);
    EXPECT_EQ(told, 1);
    // Setting the value that is there already must not reach the observers, or they would redraw
    // for nothing.
    vm().setShowDefinitionFor(word);
    EXPECT_EQ(told, 1) << "the same word's card is open already";
    vm().setShowDefinitionFor(std::nullopt);
    EXPECT_EQ(told, 2);
}

TEST_F(PlayerViewModelTest, StatusTextsAreTheOverlays) {
    // Idle and capturing have no text, since there is nothing to wait for and nothing to report.
    EXPECT_EQ(Status::idle().statusMessage(), std::nullopt);
    EXPECT_EQ(Status::capturing().statusMessage(), std::nullopt);
    EXPECT_EQ(Status::requestingPermission().statusMessage(), "En attente d'autorisation audio...");
    EXPECT_EQ(Status::permissionDenied().statusMessage(),
              "Autorisation audio refusée. Allez dans Paramètres > Confidentialité > Microphone");
    EXPECT_EQ(Status::loadingEngine().statusMessage(), "Chargement du moteur de reconnaissance...");
    EXPECT_EQ(Status::startingCapture().statusMessage(), "Démarrage de la capture audio...");
    EXPECT_EQ(Status::error("boom").statusMessage(), "Erreur: boom");
    // The message is part of the comparison, so a second error with another text counts as a
    // change.
    EXPECT_EQ(Status::error("a"), Status::error("a"));
    EXPECT_NE(Status::error("a"), Status::error("b"));
}

TEST_F(PlayerViewModelTest, AStartGoesThroughEveryStatusAndPublishesTheRunningSession) {
    // Set before the coordinator is made. The language must reach two places: the engine's start,
    // checked as Spanish, and the recording, checked as "es".
    profile.setUserProfile([] {
        auto p = UserProfile::defaultProfile();
        p.targetLanguage = Language::spanish;
        return p;
    }());
    make();
    log.clear();
    start();

    // The exact list is compared, so a status that is skipped, repeated or out of order fails.
    EXPECT_THAT(kinds(statuses), ElementsAre(ViewModelKind::requestingPermission, ViewModelKind::loadingEngine,
                                             ViewModelKind::startingCapture, ViewModelKind::capturing));
    const auto& state = vm().state();
    EXPECT_TRUE(state.isCapturing);
    EXPECT_FALSE(state.isCapturePaused);
    EXPECT_TRUE(state.isRealTimeMode);
    EXPECT_TRUE(state.isTranslationEngineReady);
    EXPECT_TRUE(state.showTranslation);
    EXPECT_TRUE(state.segments.empty()) << "the demo segments disappear";
    EXPECT_TRUE(state.isRecordingTranscription);
    EXPECT_TRUE(vm().usesTimedPipeline());
    EXPECT_TRUE(vm().isLiveTranslationTimerRunning());
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(transducer->isRecognizing());
    EXPECT_EQ(transducer->startedLanguages(), std::vector<Language>{Language::spanish});
    // One start announces itself once; a second event would make a listener such as the menu bar
    // act twice.
    EXPECT_EQ(recorded.events(), std::vector<std::string>{"CaptureStatusChanged:true"});

    ASSERT_TRUE(store.currentSession());
    EXPECT_EQ(store.currentSession()->language, "es");
    const std::string title = *state.pendingTranscriptionTitle;
    // The expected title is made from the queue's clock, not from the system's, because the
    // recording takes its time from there.
    EXPECT_EQ(title, "Transcription " + formatAbbreviatedDateShortTime(queue.wallNow()));

    const auto lines = log.lines();
    const std::vector<std::string> inOrder{
        "🎬 Affichage en répliques (moteur horodaté)", "📝 Started transcription recording: " + title,
        "🔄 Live translation timer started (every 0.5s)",
        "✅ PlayerViewModel: Real-time capture started with NVIDIA Parakeet V3 (CPU)"};
    // Starts at -1, the value for a missing line, so a first line that was not logged cannot pass.
    // Each following line must come strictly later than the one before.
    long previous = -1;
    for (const auto& line : inOrder) {
        const long at = indexOf(lines, line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
}

// Each start has the learner's dictionary read while the engine and the
// capture start, so that the first cue's words do not wait for its first
// read.
TEST_F(PlayerViewModelTest, EveryStartPreparesTheLearnersDictionary) {
    profile.setUserProfile([] {
        auto p = UserProfile::defaultProfile();
        p.targetLanguage = Language::english;
        p.nativeLanguage = Language::french;
        return p;
    }());
    make();
    // Building the coordinator does not read the dictionary yet.
    EXPECT_TRUE(words.prepared().empty());
    start();
    using Pair = std::pair<Language, Language>;
    // The pair is the language being learned and then the learner's own.
    EXPECT_EQ(words.prepared(), (std::vector<Pair>{{Language::english, Language::french}}));
    stop();
    start();
    // The second start prepares again although the pair has not changed. Nothing is remembered
    // from the first.
    EXPECT_EQ(words.prepared().size(), 2u);
}

TEST_F(PlayerViewModelTest, EveryStartSelectsTheEngineAgain) {
    make();
    start();
    stop();
    start();
    // The engine loaded for the first start is put through a load again, so a start never relies
    // on what an earlier session left behind.
    EXPECT_EQ(transducer->loadCount(), 2);
    EXPECT_EQ(transducer->startCount(), 2);
}

TEST_F(PlayerViewModelTest, TheRemoteEngineUsesTheRollingLine) {
    chooseRemoteEngine();
    make();
    start();
    EXPECT_FALSE(vm().usesTimedPipeline());
    EXPECT_TRUE(log.contains("📜 Affichage en ligne défilante (moteur historique)"));
    EXPECT_TRUE(log.contains("✅ PlayerViewModel: Real-time capture started with OpenAI GPT-Live-Transcribe"));
    sayFinal("hello there");
    ASSERT_EQ(vm().state().segments.size(), 1u);
    // The final is both in the list of segments and the one currently shown.
    EXPECT_EQ(vm().state().segments[0].originalText, "hello there");
    EXPECT_EQ(vm().state().currentSegment->originalText, "hello there");
}

TEST_F(PlayerViewModelTest, ExactlyOneRoutingCallbackFeedsEachKindOfEngine) {
    make();
    start();
    // Two callbacks could feed an engine. The counts show that each tap arrives once, on the
    // callback meant for its kind.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(deliverTap());
    EXPECT_EQ(transducer->appended().size(), 3u);
    EXPECT_EQ(transducer->plainBuffersReceived(), 0);
    // The capture turns 48 kHz into 16 kHz, a third of the frames. The product comes first: 3 *
    // 4096 = 12288, and a third of that is 4096. A single tap would not divide evenly.
    EXPECT_EQ(transducer->samplesReceived(), 3 * 4096 / 3);
    stop();

    chooseRemoteEngine();
    // A new coordinator takes over for the second half, while the engines and their counters stay,
    // which is why the timed engine is still expected at 3.
    make();
    start();
    tapSampleTime += 48000;  // a jump: silence reaches only the record callback
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(deliverTap());
    EXPECT_EQ(remote->buffersReceived(), 3);
    EXPECT_EQ(remote->samplesReceived(), 3 * 4096 / 3);
    EXPECT_EQ(transducer->appended().size(), 3u) << "the timed engine gets nothing more";
}

TEST_F(PlayerViewModelTest, RoutingWithoutAnEngineDoesNothing) {
    make();
    auto buffer = std::make_shared<const AudioPCMBuffer>(AudioCaptureEngine::outputFormat, 16);
    // Before the first start no engine is in use. Both routes must then drop the buffer, since a
    // tap can arrive when no engine is there to take it. They need the manager alone, not a
    // coordinator.
    PlayerViewModel::routeAudioBuffer(*manager, buffer);
    PlayerViewModel::routeCapturedAudio(*manager, CapturedAudio{buffer, 0, false});
    EXPECT_EQ(transducer->appended().size(), 0u);
}

TEST_F(PlayerViewModelTest, AStopEndsTheSessionInOrderAndAnnouncesIt) {
    chooseRemoteEngine();
    make();
    start();
    sayFinal("first words");
    // Cleared after the start, so that the events and lines below belong to the stop.
    recorded.clear();
    log.clear();
    stop();

    const auto& state = vm().state();
    EXPECT_FALSE(state.isCapturing);
    EXPECT_EQ(state.captureStatus, Status::idle());
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(remote->isRecognizing());
    EXPECT_EQ(remote->stopCount(), 1);
    EXPECT_FALSE(vm().isLiveTranslationTimerRunning());
    EXPECT_EQ(recorded.events(), std::vector<std::string>{"CaptureStatusChanged:false"});

    store.flush();  // the saved line comes once the file holds the recording
    const auto lines = log.lines();
    const long captureStopped = indexOf(lines, "⏹️ AudioCaptureEngine: Stopped capturing");
    const long stopped = indexOf(lines, "⏹️ PlayerViewModel: Real-time capture stopped");
    const long saved = indexOf(lines, "💾 Saved transcription recording with 1 segments");
    // The first index is checked against 0, because a missing line would count as -1 and let the
    // next comparison pass. The other two are then proved both present and in order.
    EXPECT_GE(captureStopped, 0);
    EXPECT_GT(stopped, captureStopped);
    EXPECT_GT(saved, stopped);
    EXPECT_FALSE(state.isRecordingTranscription);
    ASSERT_EQ(store.sessions().size(), 1u);
    // The final said before the stop is the one segment of the saved recording.
    EXPECT_EQ(texts(store.sessions()[0]), std::vector<std::string>{"first words"});

    // The text listener is gone: later results reach nothing.
    log.clear();
    remote->emitText("late", true);
    queue.runPending();
    EXPECT_TRUE(log.linesStartingWith("⏭️").empty());
    EXPECT_TRUE(log.linesStartingWith("🎯").empty());
}

TEST_F(PlayerViewModelTest, TheRemoteEnginesLastLineAtAStopIsRecorded) {
    chooseRemoteEngine();
    make();
    start();
    sayFinal("one");
    // Handed over by the engine while it stops. The stop therefore has to place the engine's last
    // results before it closes the recording; the other order would save "one" alone.
    remote->setPendingText("and the last one");
    stop();
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"one", "and the last one"}));
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(texts(store.sessions()[0]), (std::vector<std::string>{"one", "and the last one"}));
    // The last line arrived during the stop and must not be left open, as no later result will
    // close it.
    EXPECT_FALSE(vm().currentPartialSegment());
}

TEST_F(PlayerViewModelTest, TheOpenLineIsTranslatedAtAStop) {
    chooseRemoteEngine();
    make();
    start();
    // A partial: the line stays open, and it is up to the stop to finish it.
    remote->emitText("bonjour à", false);
    queue.runPending();
    queue.runPending();
    ASSERT_TRUE(vm().currentPartialSegment());
    // Remembered to show that the stop fills in the translation on the same line and does not add
    // another.
    const Uuid open = vm().currentPartialSegment()->id;

    translator.answerWith(testing::ScriptedTranslator::always("hello to"));
    log.clear();
    stop();
    // The translator's whole list has one entry, so the open line was sent once, at the stop, and
    // not before.
    ASSERT_EQ(translator.requests().size(), 1u);
    EXPECT_EQ(translator.requests()[0].text, "bonjour à");
    // The languages come from the profile and not from the text: the words are French, and the
    // request still goes from English to French.
    EXPECT_EQ(translator.requests()[0].source, Language::english);
    EXPECT_EQ(translator.requests()[0].target, Language::french);
    ASSERT_EQ(vm().state().segments.size(), 1u);
    EXPECT_EQ(vm().state().segments[0].id, open);
    EXPECT_EQ(vm().state().segments[0].translatedText, "hello to");
    // The shown segment must be updated as well as the one in the list, or the screen would keep
    // the line without its translation.
    EXPECT_EQ(vm().state().currentSegment->translatedText, "hello to");
    EXPECT_THAT(log.lines(),
                IsSupersetOf({"🛑 Finalizing segment before stop: bonjour à", "✅ Translated segment before stop",
                              "✅ Segment finalized before stop with translation"}));
    EXPECT_FALSE(vm().currentPartialSegment());
}

TEST_F(PlayerViewModelTest, AnAnswerThatIsTheTextItselfCountsAsNoTranslation) {
    chooseRemoteEngine();
    make();
    start();
    // The blanks around the text are there on purpose: the answer lacks them and must still be
    // recognised as the text itself.
    remote->emitText("  bonjour madame  ", false);
    queue.runPending();
    queue.runPending();
    translator.answerWith(testing::ScriptedTranslator::always("bonjour madame"));
    log.clear();
    stop();
    // nullopt, not the repeated text, so that the line does not show the same words twice.
    EXPECT_EQ(vm().state().segments[0].translatedText, std::nullopt);
    EXPECT_FALSE(log.contains("✅ Translated segment before stop"));
    EXPECT_FALSE(log.contains("✅ Segment finalized before stop with translation"));
    EXPECT_TRUE(log.contains("⚠️ No translation for segment before stop"));
    EXPECT_TRUE(log.contains("⚠️ Segment finalized before stop without translation"));
}

// ---- Failures --------------------------------------------------------------------

struct FailureCase {
    // Becomes the end of the test's name, so it must be unique among the cases and made of
    // letters, digits or underscores.
    const char* name;
    // Sets up the failure. It runs from outside the class and so reaches only the fixture's public
    // members.
    std::function<void(PlayerViewModelTest&)> arrange;
    Status status;
    std::string logLine;
};

class PlayerViewModelStartFailure : public PlayerViewModelTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerViewModelStartFailure, UndoesWhatItDidAndShowsTheError) {
    const FailureCase& c = GetParam();
    make();
    // Arranged after the coordinator is built and before the start, so that the failure hits the
    // start and not the construction.
    c.arrange(*this);
    log.clear();
    start();

    EXPECT_EQ(vm().state().captureStatus, c.status);
    EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    EXPECT_FALSE(vm().state().isCapturing);
    // The demo segments may go only once a capture really runs; removed earlier, a failed start
    // would leave an empty screen.
    EXPECT_EQ(vm().state().segments.size(), 4u) << "the demo segments stay";
    EXPECT_TRUE(recorded.events().empty());
    EXPECT_FALSE(store.isRecording());
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(transducer->isRecognizing()) << "a started recognition is ended again";
    // Both routing callbacks must be unset. One left behind would send the sound of a later
    // capture down the old route as well.
    EXPECT_FALSE(capture.onAudioBuffer);
    EXPECT_FALSE(capture.onCapturedAudio);
    EXPECT_FALSE(vm().cuePipelineActive());

    // No listener of the coordinator stays with the engine.
    log.clear();
    // A delta sent to the engine by hand. A listener left behind would take it in and write to the
    // log.
    transducer->emit(TimedWordDelta{{TimedWord::make("x", 0, 1, 1)}, {}, 1.0}, true);
    queue.runPending();
    EXPECT_TRUE(log.lines().empty());

    // The next start runs the whole start again.
    c.arrange(*this);
    // Arranged again because failNextLoad covers a single load; without it the second start would
    // succeed in that case. Reaching the same status shows that the first failure left nothing
    // that blocks or shortens the next start.
    start();
    EXPECT_EQ(vm().state().captureStatus, c.status);
}

// The cases follow the steps of a start: permission, engine, recognition, capture. Each later one
// has more to undo; when the capture fails, the recognition is already running. A failed load
// reports the engine as not loaded and not the download's own "offline", so the expected text
// differs from the error that was set.
INSTANTIATE_TEST_SUITE_P(
    Steps, PlayerViewModelStartFailure,
    ::testing::Values(
        FailureCase{"permissionDenied",
                    [](PlayerViewModelTest& t) { t.permission.status_ = AudioCaptureAuthorization::denied; },
                    Status::permissionDenied(), "❌ PlayerViewModel: Audio permission denied"},
        FailureCase{"permissionRefusedWhenAsked",
                    [](PlayerViewModelTest& t) {
                        // Not determined makes the start ask, and the refusal comes as the answer.
                        // The outcome is the same as for a permission denied beforehand.
                        t.permission.status_ = AudioCaptureAuthorization::notDetermined;
                        t.permission.grantOnRequest = false;
                    },
                    Status::permissionDenied(), "❌ PlayerViewModel: Audio permission denied"},
        FailureCase{
            "engineNotLoaded",
            [](PlayerViewModelTest& t) { t.transducer->failNextLoad(ASREngineError::modelDownloadFailed("offline")); },
            Status::error("ASR engine not loaded. Please load the engine first."),
            "❌ PlayerViewModel: Failed to start capture: ASR engine not loaded. Please load the engine first."},
        FailureCase{"recognitionStart", [](PlayerViewModelTest& t) { t.transducer->failStart = true; },
                    Status::error("Speech recognition not available: no recogniser"),
                    "❌ PlayerViewModel: Failed to start capture: Speech recognition not available: no recogniser"},
        FailureCase{"captureStart",
                    [](PlayerViewModelTest& t) {
                        // The default is cleared and the device removed, so that the capture finds
                        // it in neither way.
                        t.audioSystem.setDefault(AudioScope::input, std::nullopt);
                        t.audioSystem.removeDevice(t.virtualInput);
                    },
                    Status::error(AudioCaptureError::tessarineAudioDeviceNotFound().description()),
                    "❌ PlayerViewModel: Failed to start capture: " +
                        AudioCaptureError::tessarineAudioDeviceNotFound().description()},
        FailureCase{"audioEngineStart",
                    [](PlayerViewModelTest& t) { t.audioEngines.setStartError(std::string("device busy")); },
                    Status::error("device busy"), "❌ PlayerViewModel: Failed to start capture: device busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerViewModelTest, AStartWhileAskingForPermissionOrCapturingDoesNothing) {
    permission.status_ = AudioCaptureAuthorization::notDetermined;
    permission.holdAnswer = true;
    make();
    // The start runs at once up to the held answer and waits there, which is why the status can be
    // read on the next line.
    testsupport::RunningAsync<void> first(vm().startCapture());
    EXPECT_EQ(vm().state().captureStatus, Status::requestingPermission());
    // Called directly and not through performCaptureLifecycle, which would put it behind the
    // waiting start, where it could not finish. It returns without a second request.
    run(vm().startCapture());
    EXPECT_EQ(permission.requests, 1);
    EXPECT_EQ(vm().state().captureStatus, Status::requestingPermission());

    permission.answer(true);
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(vm().state().isCapturing);
    const int loads = transducer->loadCount();
    // The second way to be busy: a start during a running capture neither loads the engine nor
    // asks again.
    run(vm().startCapture());
    EXPECT_EQ(transducer->loadCount(), loads);
    EXPECT_EQ(permission.requests, 1);
}

// ---- Toggles and ordering -----------------------------------------------------------

TEST_F(PlayerViewModelTest, TogglesRunOneAtATimeInTheOrderAsked) {
    make();
    log.clear();
    // The queue does not run between the three calls, so the capture is off at each of them.
    // Whether to start or stop must be decided when a toggle's turn comes; decided here, all three
    // would be starts.
    vm().toggleCapture();
    vm().toggleCapture();
    vm().toggleCapture();
    // Waits for the second start, the end of start, stop, start, and then for the state to follow.
    ASSERT_TRUE(
        waitUntil([&] { return log.linesStartingWith("✅ PlayerViewModel: Real-time capture started").size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    EXPECT_EQ(log.linesStartingWith("📢 PlayerViewModel: Received toggle capture notification from MenuBar").size(), 3u);
    const auto lines = log.lines();
    std::vector<std::string> events;
    for (const auto& l : lines)
        if (l.rfind("✅ PlayerViewModel: Real-time capture started", 0) == 0 ||
            l == "⏹️ PlayerViewModel: Real-time capture stopped")
            events.push_back(l.substr(0, l.find(" with")));
    // Engine names are cut off at " with". The stop line has no such part and stays whole, since
    // substr takes everything when find reports no match.
    EXPECT_EQ(events, (std::vector<std::string>{"✅ PlayerViewModel: Real-time capture started",
                                                "⏹️ PlayerViewModel: Real-time capture stopped",
                                                "✅ PlayerViewModel: Real-time capture started"}));
    EXPECT_EQ(recorded.events(), (std::vector<std::string>{"CaptureStatusChanged:true", "CaptureStatusChanged:false",
                                                           "CaptureStatusChanged:true"}));
}

TEST_F(PlayerViewModelTest, ToggleWithADesiredStateOnlyActsWhenItDiffers) {
    make();
    // Nothing runs and a stop is asked for, so not even the engine is loaded.
    vm().toggleCapture(false);
    queue.runPending();
    queue.runPending();
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_EQ(transducer->loadCount(), 0);

    vm().toggleCapture(true);
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    // A start asked of a running capture must not restart it, so the load count stays at 1.
    vm().toggleCapture(true);
    queue.runPending();
    queue.runPending();
    EXPECT_EQ(transducer->loadCount(), 1);

    vm().toggleCapture(false);
    // The log line is part of the condition, because the capture can be off while the stop still
    // has steps left.
    ASSERT_TRUE(waitUntil([&] {
        return !vm().state().isCapturing && !capture.isCapturing() &&
               log.contains("⏹️ PlayerViewModel: Real-time capture stopped");
    }));
}

TEST_F(PlayerViewModelTest, TheMenuBarNotificationTogglesThroughTheLifecycle) {
    make();
    // The notification carries the wanted state, here true, and takes the same path as
    // toggleCapture.
    notifications.post("MenuBarToggleCapture", {}, capture_notifications::toggleUserInfo(true));
    ASSERT_TRUE(waitUntil([&] { return vm().state().isCapturing; }));
    // A value that is not a Boolean counts as none: a flip.
    notifications.post("MenuBarToggleCapture", {}, nlohmann::json{{"start", "yes"}});
    ASSERT_TRUE(waitUntil([&] { return log.contains("⏹️ PlayerViewModel: Real-time capture stopped"); }));
    EXPECT_FALSE(vm().state().isCapturing);
}

TEST_F(PlayerViewModelTest, AStopAskedDuringAStartStopsTheCaptureThatStartBroughtUp) {
    make();
    testsupport::RunningAsync<void> first(vm().performCaptureLifecycle([this] { return vm().startCapture(); }));
    // Asked before the start has ended, so it waits its turn. Run at once it would find no
    // capture, do nothing, and leave the later capture running.
    testsupport::RunningAsync<void> second(vm().performCaptureLifecycle([this] { return vm().stopCapture(); }));
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_FALSE(vm().state().isCapturing);
    // One start and one stop at the engine: the start was neither cut short nor run again.
    EXPECT_EQ(transducer->startCount(), 1);
    EXPECT_EQ(transducer->stopCount(), 1);
}

// The sound server's round trips of the capture start happen on a worker:
// the main queue goes on meanwhile, and the start still ends in its order.
TEST_F(PlayerViewModelTest, TheCaptureStartWaitsForTheSoundServerOffTheMainThread) {
    make();
    // Holds the thread that makes the audio engine, which stands for a slow sound server.
    engineGate.hold();
    testsupport::RunningAsync<void> starting(vm().performCaptureLifecycle([this] { return vm().startCapture(); }));
    ASSERT_TRUE(waitUntil([&] { return engineGate.isWaiting(); })) << "the start did not reach the audio engine";
    bool ranMeanwhile = false;
    // This job can run only if the main thread is not itself stuck in the call.
    queue.post([&] { ranMeanwhile = true; });
    queue.runPending();
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_EQ(vm().state().captureStatus.kind(), ViewModelKind::startingCapture);
    EXPECT_FALSE(vm().state().isCapturing);
    // The start is announced when the capture runs, not when it was asked for.
    EXPECT_TRUE(recorded.events().empty());
    ASSERT_EQ(engineGate.makers().size(), 1u);
    // The gate notes which thread made the engine; it must not be this one, the main thread.
    EXPECT_NE(engineGate.makers()[0], std::this_thread::get_id());

    engineGate.release();
    ASSERT_TRUE(waitUntil([&] { return starting.isFinished(); }));
    EXPECT_TRUE(vm().state().isCapturing);
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_THAT(kinds(statuses), ElementsAre(ViewModelKind::requestingPermission, ViewModelKind::loadingEngine,
                                             ViewModelKind::startingCapture, ViewModelKind::capturing));
    const auto lines = log.lines();
    const long captureStarted = indexOf(lines, "✅ AudioCaptureEngine: Started capturing from Tessarine Audio");
    // Checked first, because -1 for a missing line would pass as "earlier" in the comparison that
    // follows.
    ASSERT_GE(captureStarted, 0);
    EXPECT_LT(captureStarted,
              indexOf(lines, "✅ PlayerViewModel: Real-time capture started with NVIDIA Parakeet V3 (CPU)"));
    EXPECT_THAT(recorded.events(), ElementsAre("CaptureStatusChanged:true"));
}

TEST_F(PlayerViewModelTest, AStopAskedWhileTheSoundServerIsSlowRunsAfterTheStart) {
    make();
    engineGate.hold();
    testsupport::RunningAsync<void> starting(vm().performCaptureLifecycle([this] { return vm().startCapture(); }));
    ASSERT_TRUE(waitUntil([&] { return engineGate.isWaiting(); }));
    testsupport::RunningAsync<void> stopping(vm().performCaptureLifecycle([this] { return vm().stopCapture(); }));
    // The stop could get on only by overtaking the held start, so a turn of the queue must leave
    // it unfinished.
    queue.runPending();
    EXPECT_FALSE(stopping.isFinished());
    engineGate.release();
    ASSERT_TRUE(waitUntil([&] { return starting.isFinished() && stopping.isFinished(); }));
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_FALSE(capture.isCapturing());
    // Both events arrive, and in this order: the start is carried to its end before the stop takes
    // it down.
    EXPECT_THAT(recorded.events(), ElementsAre("CaptureStatusChanged:true", "CaptureStatusChanged:false"));
}

TEST_F(PlayerViewModelTest, ACoordinatorGoneDuringASlowCaptureStartWaitsForTheCallAndNeverResumes) {
    make();
    engineGate.hold();
    auto starting = std::make_unique<testsupport::RunningAsync<void>>(
        vm().performCaptureLifecycle([this] { return vm().startCapture(); }));
    ASSERT_TRUE(waitUntil([&] { return engineGate.isWaiting(); }));
    // Released while the coordinator goes: its end waits for the call still
    // talking to the sound server, whichever comes first.
    std::thread releaser([this] { engineGate.release(); });
    coordinator.reset();
    releaser.join();
    EXPECT_FALSE(engineGate.isWaiting());
    // The held call's completion may be waiting in the queue. It belongs to a coordinator that is
    // gone, so running it must not continue the start.
    queue.runPending();
    queue.advance(seconds(1));
    EXPECT_FALSE(starting->isFinished());
    EXPECT_FALSE(log.contains("✅ PlayerViewModel: Real-time capture started with NVIDIA Parakeet V3 (CPU)"));
    EXPECT_TRUE(recorded.events().empty());
}

// ---- Session errors ----------------------------------------------------------------

class ReportingRemoteEngine final : public testing::ScriptedASREngine, public SessionErrorReporter {
public:
    using ScriptedASREngine::ScriptedASREngine;
    // Keeps one callback; setting another replaces it.
    void setOnSessionError(SessionErrorCallback callback) override { callback_ = std::move(callback); }
    // Reports an error as the engine would in the middle of a session, and does nothing while no
    // callback is set.
    void fail(const ASREngineError& error) {
        if (callback_) callback_(error);
    }
    SessionErrorCallback callback_;
};

TEST_F(PlayerViewModelTest, ASessionErrorDuringCaptureStopsItAndShowsTheError) {
    auto reporting = std::make_shared<ReportingRemoteEngine>(queue);
    // The engine is exchanged before it is chosen and the coordinator made, so that both work with
    // the one that can report errors.
    remote = reporting;
    remoteSlot = testsupport::ScriptedRemoteEngine(reporting);
    chooseRemoteEngine();
    make();
    start();
    sayFinal("kept");
    ASSERT_TRUE(reporting->callback_);
    reporting->fail(ASREngineError::recognitionNotAvailable("connection lost"));
    ASSERT_TRUE(waitUntil([&] { return vm().state().captureStatus.kind() == ViewModelKind::error; }));
    // A stop ends in idle, so the error has to be shown after the stop it causes. Shown before, it
    // would be overwritten at once.
    EXPECT_EQ(vm().state().captureStatus, Status::error("Speech recognition not available: connection lost"));
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(reporting->isRecognizing());
    EXPECT_TRUE(
        log.contains("❌ PlayerViewModel: Recognition failed during capture: "
                     "Speech recognition not available: connection lost"));
    ASSERT_EQ(store.sessions().size(), 1u) << "the stop saves the recording";
    EXPECT_EQ(recorded.events().back(), "CaptureStatusChanged:false");

    // An error of a session that was already stopped changes nothing.
    log.clear();
    // The capture is off by now. The late error must not start a second stop or replace the
    // message on the screen.
    reporting->fail(ASREngineError::recognitionNotAvailable("again"));
    queue.runPending();
    queue.runPending();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(vm().state().captureStatus, Status::error("Speech recognition not available: connection lost"));
}

// ---- Release ------------------------------------------------------------------------

TEST_F(PlayerViewModelTest, NothingRunsOnceTheCoordinatorIsGone) {
    chooseRemoteEngine();
    make();
    start();
    coordinator.reset();
    log.clear();
    // The coordinator listened to these notifications and to the engine's texts. With it gone,
    // none of them may find a listener.
    notifications.post("MenuBarToggleCapture");
    notifications.post("TessarineAudioDeviceChanged", std::string("stop"));
    notifications.post("ClearTranslations");
    remote->emitText("after", true);
    // Long enough for the half-second translation timer to fire several times if it had been left
    // running.
    queue.advance(seconds(5));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(deliverTap()) << "capture still runs; routing needs only the manager";
    // The one tap of this test still arrives at the engine.
    EXPECT_EQ(remote->buffersReceived(), 1);
}

TEST_F(PlayerViewModelTest, AStopStillUnderWayWhenTheCoordinatorGoesNeverResumes) {
    chooseRemoteEngine();
    make();
    start();
    // The caller outside keeps waiting; the stop's background part ends
    // after the coordinator is gone and finds nothing to resume.
    audioEngines.holdStops();
    // Kept outside the coordinator, so that the caller outlives it and can be asked afterwards
    // whether it was resumed.
    auto stopping = std::make_unique<testsupport::RunningAsync<void>>(
        vm().performCaptureLifecycle([this] { return vm().stopCapture(); }));
    ASSERT_TRUE(waitUntil([&] { return !capture.isCapturing(); })) << "the background stop has begun";
    coordinator.reset();
    // Taken before the held stops are let go, so that growth of the queue can be put down to the
    // background stop's completion.
    const std::size_t pendingBefore = queue.pendingCount();
    audioEngines.releaseStops();
    // The background stop hands its completion to the main queue.
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    // The queue is not run in this loop, so what gets posted stays and is counted. The 60 seconds
    // are real time and bound the wait.
    while (queue.pendingCount() == pendingBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(queue.pendingCount(), pendingBefore) << "the background stop did not end";
    // The completion runs here without its coordinator: it must leave the waiting caller as it is
    // and write no stop line.
    queue.runPending();
    queue.advance(seconds(1));
    EXPECT_FALSE(stopping->isFinished());
    EXPECT_FALSE(log.contains("⏹️ PlayerViewModel: Real-time capture stopped"));
}

// ---- Thread rules ---------------------------------------------------------------------

// A member of the coordinator called from a worker fails the thread check of
// the part that does the work (the test's handler counts it where the
// program aborts), while the main thread's calls pass.
std::vector<std::string> coordinatorCheckFailures;
// A plain function that writes to a variable outside the test, since it is handed over as a
// function pointer and cannot capture anything. The function's name tells which part did the
// check.
void recordCoordinatorCheckFailure(const SourceLocation& where) {
    coordinatorCheckFailures.emplace_back(where.function_name());
}

TEST_F(PlayerViewModelTest, ItsMembersFailTheThreadCheckWhenCalledFromAWorker) {
    make();
    // Replaces the aborting check for the length of this test, so that a call from the wrong
    // thread is noted and then goes on.
    ScopedThreadCheckHandler handler(&recordCoordinatorCheckFailure);
    struct Case {
        const char* part;  // the member whose check fires first
        std::function<void()> call;
    };
    const std::vector<Case> cases{
        {"SessionHistory::historyBack", [this] { vm().historyBack(); }},
        {"SessionHistory::returnToLive", [this] { vm().returnToLive(); }},
        {"CaptureSession::pauseCapture", [this] { vm().pauseCapture(); }},
        {"CaptureSession::toggleCapture", [this] { vm().toggleCapture(false); }},
        {"CuePipeline::resetCuePipeline", [this] { vm().resetCuePipeline(); }},
        {"LiveTranslation::resetLiveTranslation", [this] { vm().resetLiveTranslation(); }},
        {"SessionRecorder::saveTranscriptionRecording", [this] { vm().saveTranscriptionRecording(); }},
        {"PlayerViewModel::clearTranslations", [this] { vm().clearTranslations(); }},
        {"PlayerViewModel::setShowDefinitionFor", [this] { vm().setShowDefinitionFor(std::nullopt); }},
    };
    SerialQueue worker("check-test");
    for (const auto& c : cases) {
        coordinatorCheckFailures.clear();
        // The same call on the main thread must pass first; otherwise a check that always fails
        // would look right.
        c.call();
        EXPECT_TRUE(coordinatorCheckFailures.empty()) << c.part << " on the main thread";
        // sync waits for the call to end, so the worker and this thread never touch the
        // coordinator at the same time.
        worker.sync(c.call);
        ASSERT_FALSE(coordinatorCheckFailures.empty()) << c.part << " on a worker";
        // One call can fail several checks on its way, as it goes on after the first. The front
        // entry is the part that noticed it first.
        EXPECT_THAT(coordinatorCheckFailures.front(), ::testing::HasSubstr(c.part));
    }
    worker.sync([] {});
    // The failures provoked above are forgotten, so that the last check is about the steps that
    // the toggles left for the main thread.
    coordinatorCheckFailures.clear();
    finishCaptureSteps();
    EXPECT_TRUE(coordinatorCheckFailures.empty());
}

}  // namespace
}  // namespace tessarine
