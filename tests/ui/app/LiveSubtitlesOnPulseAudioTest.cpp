// The main road end to end on a private PulseAudio daemon: the routing
// check of the main start makes "Tessarine Audio" the capture input, then
// sentences spoken by espeak-ng are played into it with paplay while the
// real capture service feeds the on-device transducer engine (on a scripted
// toolkit), and the words reach the subtitle overlay's model through the
// engine manager, the coordinator and the cue pipeline.
//
// Captured sound never matches the played samples bit for bit, so the
// toolkit's responder finds the speech in each window it is given (runs of
// sound between silences) and answers with the script's sentence of that
// length, placed where the sound is. Then once more on the sherpa-onnx
// toolkit with the synthetic transducer, whose own words must reach the
// overlay. The main queue is manual and follows real time here, since the
// capture and the engine's threads run for real.

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioOperationQueue.h"
#include "audio/TessarineAudioManager.h"
#include "language/DifficultyScorer.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "model/PerformanceService.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/Files.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/FakePowerSource.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedSpeechToolkit.h"
#include "platform/testing/WavFile.h"
#include "speech/ASREngineManager.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/ThreadInferenceRunner.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/SubtitleViewModel.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "subtitles/testing/TableWordLookup.h"
#include "support/PulseAudioDaemon.h"
#include "support/RunningAsync.h"
#include "support/SpokenStream.h"
#include "support/SyntheticTdtModel.h"
#include "support/TempDir.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;
using testing::ScriptedSpeechToolkit;
using testing::ScriptedSpeechWord;

// The WAV file, the sentence durations and the responder's windows all use this one rate, so a
// sample count divided by it gives seconds that can be compared between them.
constexpr int kRate = ScriptedSpeechToolkit::kSampleRate;

// Splits on whitespace and leaves punctuation and case alone. The responder and the expected
// script both use it, so the two lists of words agree by construction.
std::vector<std::string> wordsOf(const std::string& sentence) {
    std::vector<std::string> words;
    std::istringstream in(sentence);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Runs of sound in a window of 16 kHz samples: 20 ms frames louder than
// the threshold, gaps shorter than `joinGap` joined. Seconds from the start.
std::vector<std::pair<double, double>> soundRuns(std::span<const float> samples, double joinGap = 0.5) {
    // At 16000 samples a second this is 320 samples. A tail shorter than one frame is left
    // unmeasured, and a window shorter than one frame has no runs.
    constexpr std::size_t kFrame = kRate / 50;
    std::vector<std::pair<double, double>> runs;
    for (std::size_t start = 0; start + kFrame <= samples.size(); start += kFrame) {
        double energy = 0;
        for (std::size_t i = start; i < start + kFrame; ++i) energy += samples[i] * samples[i];
        // The frame's root mean square is compared, not its peak. A quiet frame does not close a
        // run; the next loud frame decides that by its distance from the last one.
        if (std::sqrt(energy / kFrame) < 0.01) continue;
        const double from = static_cast<double>(start) / kRate;
        const double to = static_cast<double>(start + kFrame) / kRate;
        // With the default gap, a run ending at 1.02 s is extended by a loud frame at 1.40 s (0.38
        // s apart), while one at 1.60 s (0.58 s apart) starts a new run. Pauses inside a sentence
        // thus don't split it.
        if (!runs.empty() && from - runs.back().second < joinGap)
            runs.back().second = to;
        else
            runs.emplace_back(from, to);
    }
    return runs;
}

// Holds the whole chain, from the private daemon up to the overlay's model. SetUp builds the audio
// side and the stores, recogniseWith() adds the engine, coordinator and overlay on the toolkit a
// test picks, then routeThroughTheProgram() and listenTo() run in that order. The helpers assert,
// and a failed assertion only leaves the helper, so a test checks HasFatalFailure() after each of
// these two.
class LiveSubtitlesOnPulseAudio : public ::testing::Test {
protected:
    // A script line with the length in seconds of its spoken samples. That length is the only key
    // by which the responder recognises it.
    struct Sentence {
        std::string text;
        double duration = 0;
    };

    void SetUp() override {
        // Skipping leaves every pointer below null, and TearDown still runs afterwards.
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
        // An ordinary output that is not the program's. Its monitor later serves as the input the
        // learner had before the program changes it.
        daemon->loadModule("module-null-sink",
                           "sink_name=speakers sink_properties=\"device.description='Built-in Audio Analog Stereo'\"");
        daemon->setDefaultSink("speakers");
        systemScript = xdg.root() / "system-default.pa";
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete before the driver is given its path.
        std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
        processes.install("pulseaudio");

        pulse::PulseConnectionOptions connection;
        // The device list, the driver and the capture engines share these options, so all three
        // talk to the private daemon and not to the one of the user's session.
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

        // These stores are given paths under the temporary home, apart from the user's own data.
        store = std::make_unique<TranscriptionRepository>(main, log, xdg.dataHome() / "Tessarine");
        tracker = std::make_unique<WordTracker>(main, log, xdg.dataHome() / "Tessarine" / "word_encounters.json");
        calculator = std::make_unique<ParetoProficiencyCalculator>(main, log, xdg.dataHome() / "resources");
        scorer = std::make_unique<DifficultyScorer>(*calculator, log);
        translator.answerWith(testing::ScriptedTranslator::echo());
    }

    // The transducer engine on `speech`, the coordinator over it and the
    // overlay's model, fed as the floating window's content feeds it.
    void recogniseWith(SpeechToolkit& speech) {
        transducer =
            std::make_shared<ParakeetAccurateEngine>(speech, performance, main, log, runner, xdg.dataHome() / "Models");
        // The other two engine slots stay empty, so the transducer is the only engine the manager
        // can hand out.
        engineManager = std::make_unique<ASREngineManager>(ASREngineManager::Engines{transducer, nullptr, nullptr},
                                                           defaults, main, log);
        coordinator = std::make_unique<PlayerViewModel>(
            PlayerViewModel::Services{profile, *tracker, *capture, permission, *engineManager, translator, *store,
                                      notifications, main, log, words, *scorer, defaults});
        SubtitleViewModel::Actions actions;
        actions.segmentContainingToken = [this](const ClickableToken& t) {
            return coordinator->segmentContainingToken(t);
        };
        overlay = std::make_unique<SubtitleViewModel>(std::move(actions), 1000, 220);
        // Subscribed only once the overlay exists, because showOverlay() dereferences it. The
        // direct call afterwards gives the overlay its first inputs without waiting for a state
        // change.
        overlayObserver = coordinator->observe([this](const PlayerViewModel::State&) { showOverlay(); });
        showOverlay();
    }
    void TearDown() override {
        // The subscription goes first, so nothing that changes while the coordinator is torn down
        // calls showOverlay(). The coordinator goes before the capture service and the engine
        // manager, which it was built on. Capture is null when SetUp skipped.
        overlayObserver = {};
        coordinator.reset();
        if (capture) capture->stop();
        engineManager.reset();
        transducer.reset();
    }

    // The routing check of the main start, on this daemon: the learner's
    // input is elsewhere until the program moves it to the virtual device.
    void routeThroughTheProgram() {
        // The device is loaded first and the default input then pointed elsewhere, so the check
        // finds a device that is present but not in use and answers needsActivation.
        ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
        daemon->setDefaultSource("speakers.monitor");
        // Without this the last expectation could hold even if activation did nothing.
        ASSERT_NE(system->deviceUID(*system->defaultDevice(AudioScope::input)), "tessarine_audio_input");
        std::optional<AutoActivationResult> check;
        bool activated = false;
        audioManager->checkAutoActivation([&](AutoActivationResult result) { check = result; });
        // The answer comes through a callback, so the main queue has to be driven until it
        // arrives.
        ASSERT_TRUE(drive([&] { return check.has_value(); }, std::chrono::seconds(20)));
        ASSERT_EQ(*check, AutoActivationResult::needsActivation);
        // The flag says only that the callback came; its error is not looked at. Success is judged
        // by the default input read back from the daemon.
        audioManager->autoActivate([&](std::optional<DriverError>) { activated = true; });
        ASSERT_TRUE(drive([&] { return activated; }, std::chrono::seconds(30)));
        const auto input = system->defaultDevice(AudioScope::input);
        ASSERT_TRUE(input);
        EXPECT_EQ(system->deviceUID(*input), "tessarine_audio_input")
            << "the program made the virtual device the input";
    }

    // Starts capture, plays `file` into "Tessarine Audio", lets the last
    // words come out and stops.
    void listenTo(const std::filesystem::path& file) {
        // Capture is running before the first sample is played, so the start of the file is not
        // missed.
        ASSERT_TRUE(run(coordinator->performCaptureLifecycle([this] { return coordinator->startCapture(); }),
                        std::chrono::seconds(30)));
        // The lifecycle call finishing does not mean that capture started; the state tells, and
        // its status message explains a failure.
        ASSERT_TRUE(coordinator->state().isCapturing)
            << coordinator->state().captureStatus.statusMessage().value_or("");
        ASSERT_TRUE(coordinator->usesTimedPipeline());
        std::atomic<bool> played{false};
        // Playing blocks until the file has been played, so it gets its own thread while this one
        // keeps the main queue moving. The flag is atomic because both threads touch it.
        std::thread player([&] {
            daemon->play(file, "tessarine_audio", std::chrono::seconds(60));
            played = true;
        });
        const bool finished = drive([&] { return played.load(); }, std::chrono::seconds(60));
        // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread
        // that is still joinable ends the process.
        player.join();
        ASSERT_TRUE(finished);
        // The condition never holds, so this drives for the full three seconds, time for the last
        // windows to be recognised and their cues shown.
        drive([] { return false; }, std::chrono::seconds(3));
        ASSERT_TRUE(run(coordinator->performCaptureLifecycle([this] { return coordinator->stopCapture(); }),
                        std::chrono::seconds(30)));
        // Updates still queued after the stop get half a second to reach the overlay.
        drive([] { return false; }, std::chrono::milliseconds(500));
    }

    // What the overlay draws now; each new cue's words are noted once.
    void showOverlay() {
        // Rebuilt on every state change, since the inputs point into the coordinator's state and
        // history instead of being kept up to date by it.
        SubtitleViewModel::Inputs inputs;
        inputs.player = &coordinator->state();
        inputs.usesTimedPipeline = coordinator->usesTimedPipeline();
        inputs.historyTranslations = &coordinator->historyTranslations();
        inputs.profile = profile.userProfile();
        overlay->setInputs(std::move(inputs));
        // The current segment is dereferenced next, which relies on the overlay being in its
        // segment state.
        if (overlay->overlayState() != SubtitleOverlayState::segment) return;
        const Segment& segment = *coordinator->state().currentSegment;
        // insert() reports false for an id already seen, so a segment counts once, with the words
        // it had when first shown, however often the state changes while it is up.
        if (!shownIds.insert(segment.id).second) return;
        // The words are taken from the overlay's two lines, upper one first, so a word lost or
        // moved by the line split would show up in the test.
        const auto split = overlay->splitLines(segment);
        for (const auto* line : {&split.first, &split.second})
            for (const ClickableToken& t : *line) shownWords.push_back(t.text);
    }

    // Moves the manual clock with real time, running what is due, until
    // `done` holds or `limit` (real time) has passed.
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Everything queued on the main queue runs on the calling thread, in here. The result is
        // false only if the condition still fails after the limit.
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (std::chrono::steady_clock::now() - start < limit) {
            main.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto now = std::chrono::steady_clock::now();
            // The clock moves by the time really passed, not by the 2 ms asked for: a turn that
            // took 7 ms advances it by 7 ms, so timers keep pace with the sound.
            main.advance(std::chrono::duration_cast<Duration>(now - last));
            last = now;
        }
        // Work made due by the last advance still runs and counts before the final answer, so the
        // condition is tested at least once even with a zero limit.
        main.runPending();
        return done();
    }
    // Returns whether the coroutine finished within the limit, not whether it achieved anything;
    // callers check the state for that.
    bool run(Async<void> body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        testsupport::RunningAsync<void> running(std::move(body));
        return drive([&] { return running.isFinished(); }, limit);
    }

    // The responder: the script's sentence whose length matches each whole
    // run of sound in the window, its words spread over the run.
    void answerFromSound(std::vector<Sentence> sentences) {
        // The sentences are captured by value, since the toolkit keeps the responder after this
        // function has returned.
        toolkit.setResponder([sentences](std::span<const float> samples) {
            const double length = static_cast<double>(samples.size()) / kRate;
            std::vector<ScriptedSpeechWord> placed;
            for (const auto& [from, to] : soundRuns(samples)) {
                // A cut run looks shorter than it was spoken and could match a shorter sentence.
                // In a 5 s window, a run that starts at 0.05 s or ends at 4.95 s is passed over.
                if (from < 0.1 || to > length - 0.1) continue;  // cut by the window's edges
                const Sentence* best = nullptr;
                // The closest length within 0.35 s wins. The test requires neighbouring lengths to
                // differ by more than 0.8 s, so no run lies within reach of two sentences. A run
                // that matches none gets no words.
                for (const Sentence& s : sentences)
                    if (std::abs(s.duration - (to - from)) < 0.35 &&
                        (!best || std::abs(s.duration - (to - from)) < std::abs(best->duration - (to - from))))
                        best = &s;
                if (!best) continue;
                const auto words = wordsOf(best->text);
                std::size_t characters = 0;
                // Each word's share grows with its letters plus one for the space. "good morning"
                // counts 5 + 8 = 13, so in a run from 1.0 to 2.3 s "good" takes 0.5 s and
                // "morning" 0.8 s.
                for (const auto& w : words) characters += w.size() + 1;
                double at = from;
                for (const auto& w : words) {
                    const double span =
                        (to - from) * static_cast<double>(w.size() + 1) / static_cast<double>(characters);
                    // A word fills nine tenths of its share, leaving a small gap before the next:
                    // "good" above lasts from 1.0 to 1.45 s and "morning" starts at 1.5 s.
                    placed.push_back({w, at, at + span * 0.9, 0.9f});
                    at += span;
                }
            }
            return ScriptedSpeechToolkit::transcriptionOf(placed, 0, length);
        });
    }

    // Declared first, so it is destroyed last, after the members that were given paths inside it.
    // The order below matters too: members are built from references to ones declared above them.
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

    // The performance service gets its own defaults and notification center, so its settings and
    // messages stay apart from those of the audio manager and coordinator.
    MemoryUserDefaults performanceDefaults;
    NotificationCenter performanceNotifications;
    testing::FakePowerSource power;
    testing::FakeCpuLoadSource cpu;
    PerformanceService performance{performanceDefaults, performanceNotifications, main, log, power, cpu};
    ScriptedSpeechToolkit toolkit;
    ThreadInferenceRunner runner;
    std::shared_ptr<ParakeetAccurateEngine> transducer;
    std::unique_ptr<ASREngineManager> engineManager;

    testing::InMemoryUserProfileHolder profile;
    testing::ScriptedTranslator translator{main};
    std::unique_ptr<TranscriptionRepository> store;
    std::unique_ptr<WordTracker> tracker;
    std::unique_ptr<ParetoProficiencyCalculator> calculator;
    std::unique_ptr<DifficultyScorer> scorer;
    testing::TableWordLookup words{main};
    std::unique_ptr<PlayerViewModel> coordinator;
    std::unique_ptr<SubtitleViewModel> overlay;
    // Declared after the coordinator and the overlay, so it is also released before them if
    // TearDown has not already cleared it.
    Subscription overlayObserver;
    // Ids of the segments already noted; shownWords grows in the order they first appeared and is
    // never cleared during a test.
    std::set<Uuid> shownIds;
    std::vector<std::string> shownWords;
};

TEST_F(LiveSubtitlesOnPulseAudio, SpokenSentencesReachTheOverlayInOrder) {
    const std::vector<std::string> texts{
        "good morning",
        "the little boat drifted slowly toward the bridge",
        "everyone walked home together after the long evening by the quiet river",
    };
    std::vector<Sentence> sentences;
    std::vector<float> stream(static_cast<std::size_t>(kRate * 1.0), 0.0f);
    try {
        for (const std::string& text : texts) {
            const auto samples = testsupport::spokenSamples(xdg.root(), text);
            // The length covers all the samples, including any quiet edges that soundRuns() leaves
            // out; the matching tolerance has to absorb that difference.
            sentences.push_back({text, static_cast<double>(samples.size()) / kRate});
            stream.insert(stream.end(), samples.begin(), samples.end());
            // Much longer than the 0.5 s join gap, so two sentences never merge into one run.
            // After the last sentence it also keeps the run's end away from the end of the stream.
            stream.insert(stream.end(), static_cast<std::size_t>(kRate * 1.6), 0.0f);
        }
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    // The difference is signed, so the texts must be listed from shortest to longest. 0.8 s
    // exceeds twice the 0.35 s tolerance, which keeps the matches unambiguous.
    for (std::size_t i = 1; i < sentences.size(); ++i)
        ASSERT_GT(sentences[i].duration - sentences[i - 1].duration, 0.8) << "sentences told apart by their length";
    const auto file = xdg.root() / "sentences.wav";
    testing::writeWavFile(file, testing::WavAudio{AudioFormat{static_cast<double>(kRate), 1}, stream});

    recogniseWith(toolkit);
    answerFromSound(sentences);
    routeThroughTheProgram();
    if (HasFatalFailure()) return;
    listenTo(file);
    if (HasFatalFailure()) return;

    std::vector<std::string> script;
    for (const auto& t : texts)
        for (const auto& w : wordsOf(t)) script.push_back(w);
    // Full equality catches words that are missing, repeated or out of order, not just wrong ones.
    EXPECT_EQ(shownWords, script);
    // More calls than there are sentences, so the words came out once each although the engine
    // asked the toolkit more often than that.
    EXPECT_GT(toolkit.calls().size(), 3u);
}

TEST_F(LiveSubtitlesOnPulseAudio, TheSherpaToolkitsWordsReachTheOverlay) {
    using testsupport::SyntheticTdtModel;
    using Script = SyntheticTdtModel::Script;
    std::vector<float> stream(static_cast<std::size_t>(kRate * 0.5), 0.0f);
    try {
        const auto samples = testsupport::spokenSamples(xdg.root(), "hello there my friend how are you");
        stream.insert(stream.end(), samples.begin(), samples.end());
        stream.insert(stream.end(), static_cast<std::size_t>(kRate * 2.5), 0.0f);
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    const auto file = xdg.root() / "speech.wav";
    testing::writeWavFile(file, testing::WavAudio{AudioFormat{static_cast<double>(kRate), 1}, stream});

    testing::FakeModelHubClient hub;
    // The fake hub serves the generated model files under the manifest's names, and the
    // configuration below uses the same manifest, so what the toolkit requests is what the hub
    // holds.
    std::map<std::string, std::string> files;
    for (const auto& model : SyntheticTdtModel::manifest(Script::words).files())
        files[model.name] = readFile(SyntheticTdtModel::generatedFolder(Script::words) / model.name).value();
    hub.setFiles(files);
    SherpaOnnxSpeechToolkit::Configuration configuration = SherpaOnnxSpeechToolkit::Configuration::standard();
    configuration.model = SyntheticTdtModel::manifest(Script::words);
    configuration.threads = 1;
    SherpaOnnxSpeechToolkit sherpa(hub, log, configuration);

    recogniseWith(sherpa);
    routeThroughTheProgram();
    if (HasFatalFailure()) return;
    listenTo(file);
    if (HasFatalFailure()) return;

    // The synthetic model says "hello world bye" for the speech it hears.
    ASSERT_FALSE(shownWords.empty());
    // Only membership is checked, not order or count, as the model's words don't follow the spoken
    // sentence. An empty list would pass this loop, hence the assertion before it.
    for (const std::string& word : shownWords) EXPECT_TRUE(word == "hello" || word == "world" || word == "bye") << word;
    EXPECT_NE(std::find(shownWords.begin(), shownWords.end(), "hello"), shownWords.end());
}

}  // namespace
}  // namespace tessarine
