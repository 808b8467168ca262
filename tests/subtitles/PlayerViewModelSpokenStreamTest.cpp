// The whole road from sound to presented cues: a long stream spoken by
// espeak-ng, played as capture taps on simulated time through the capture
// engine and the coordinator's routing into the transducer engine (the
// scripted toolkit answering from the words espeak-ng was asked to say),
// whose word deltas the coordinator cuts into cues, presents by hold time,
// cuts again after idle stretches and flushes at the stop.

#include "audio/AudioCaptureEngine.h"
#include "language/DifficultyScorer.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "model/PerformanceService.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakePowerSource.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "platform/testing/ScriptedSpeechToolkit.h"
#include "platform/testing/WavFile.h"
#include "speech/ASREngineManager.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/SimulatedRealTime.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "subtitles/testing/TableWordLookup.h"
#include "support/RunningAsync.h"
#include "support/SpokenStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace tessarine {
namespace {

using testing::ScriptedSpeechToolkit;
using testing::ScriptedSpeechWord;

// Samples per second of the spoken stream; a sample index divided by it gives seconds, so index
// 8000 is 0.5 s.
constexpr double kRate = 16000.0;
constexpr std::uint32_t kTap = AudioCaptureEngine::bufferSize;

// One mono stream and the words spoken in it. The word times are seconds from the stream's first
// sample, so both must come from the same builder run.
struct Spoken {
    std::vector<float> samples;
    std::vector<ScriptedSpeechWord> words;
};

class PlayerViewModelSpokenStream : public ::testing::Test {
protected:
    // Speaks the script once for the whole suite; the tests share the result and only read it.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TempDir>();
        testsupport::SpokenStreamBuilder builder(folder_->path());
        builder.silence(0.5);
        const std::vector<std::string> lines{
            "children played beside the quiet river all afternoon.",
            "the wind moved the tall trees while seven little birds were singing in the garden",
            "nobody noticed the old boat drifting slowly toward the bridge",
            "then the evening came and everyone walked home together.",
            "a lantern was burning in the window of the small house near the hill",
        };
        for (std::size_t i = 0; i < lines.size(); ++i) {
            builder.words(lines[i], 0.1);
            // Even lines are followed by 0.4 s of silence and odd ones by 2.2 s, so both kinds of
            // pause occur between lines.
            builder.silence(i % 2 == 0 ? 0.4 : 2.2);  // long pauses: idle cuts
        }
        builder.silence(1.0);
        spoken_ = std::make_unique<Spoken>();
        spoken_->samples = builder.stream().samples;
        // The noise goes into the one copy that is later both played and given to the toolkit, so
        // the toolkit's answers refer to the very sound that the engine hears.
        ScriptedSpeechToolkit::addLocatorNoise(spoken_->samples);
        // The builder counts in samples and the toolkit in seconds. All words get the same
        // confidence of 0.9.
        for (const auto& w : builder.stream().words)
            spoken_->words.push_back(
                {w.text, static_cast<double>(w.start) / kRate, static_cast<double>(w.end) / kRate, 0.9f});
    }
    static void TearDownTestSuite() {
        spoken_.reset();
        folder_.reset();
    }

    PlayerViewModelSpokenStream() {
        system.addOutputDevice("Speakers", "speakers");
        system.addOutputDevice("Tessarine Audio", "tessarine_audio");
        // The virtual device is also the default input, so the capture start finds it.
        system.setDefault(AudioScope::input, system.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
        // The time the toolkit takes for its work is spent on the simulated clock, so slow
        // recognition costs no real time but still delays the words.
        toolkit.setWaiter([this](Duration d) { sim.spend(d); });
        performanceDefaults.setString(PerformanceService::kModeKey, std::string(rawValue(PerformanceMode::lowLatency)));
        translator.answerWith(testing::ScriptedTranslator::echo());
    }
    // The coordinator goes first and the capture stops afterwards, while the manager and the
    // queues that it works with are still alive.
    ~PlayerViewModelSpokenStream() override {
        coordinator.reset();
        capture.stop();
    }

    // Drives a coroutine to its end by turning the main queue and the inference runner on this
    // thread; yielding lets background threads get on. The 20 seconds are real time and turn a
    // hang into a failure. The last turn runs what the ending posted.
    void run(Async<void> body) {
        testsupport::RunningAsync<void> running(std::move(body));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!running.isFinished() && std::chrono::steady_clock::now() < deadline) {
            queue.runPending();
            runner.runUntilWaiting();
            std::this_thread::yield();
        }
        ASSERT_TRUE(running.isFinished());
        queue.runPending();
    }

    static std::unique_ptr<testsupport::TempDir> folder_;
    static std::unique_ptr<Spoken> spoken_;

    // The order of these members matters: later ones take references to earlier ones, so they must
    // be built after them and destroyed before them.
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    testsupport::TempDir dir;
    MemoryUserDefaults performanceDefaults;
    NotificationCenter performanceNotifications;
    testing::FakePowerSource power;
    testing::FakeCpuLoadSource cpu;
    PerformanceService performance{performanceDefaults, performanceNotifications, queue, log, power, cpu};
    ScriptedSpeechToolkit toolkit;
    testing::ManualInferenceRunner runner;
    testing::SimulatedRealTime sim{queue, runner};
    // Shared, because the manager below gets the same engine. It is the only one on offer, the
    // other two places being null, so the timed road is the one that a start can take.
    std::shared_ptr<ParakeetAccurateEngine> transducer =
        std::make_shared<ParakeetAccurateEngine>(toolkit, performance, queue, log, runner, dir.path() / "Models");
    MemoryUserDefaults defaults;
    ASREngineManager manager{ASREngineManager::Engines{transducer, nullptr, nullptr}, defaults, queue, log};

    testing::InMemoryAudioSystem system;
    testing::ScriptedAudioEngineFactory engines;
    testing::FakeSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    AudioCaptureEngine capture{system, engines, converters, permission, queue, log};

    NotificationCenter notifications;
    testing::InMemoryUserProfileHolder profile;
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::ScriptedTranslator translator{queue};
    TranscriptionRepository store{queue, log, dir.path()};
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    DifficultyScorer scorer{calculator, log};
    testing::TableWordLookup words{queue};
    // Held by pointer so that the destructor can end it before the capture stops.
    std::unique_ptr<PlayerViewModel> coordinator = std::make_unique<PlayerViewModel>(
        PlayerViewModel::Services{profile, tracker, capture, permission, manager, translator, store, notifications,
                                  queue, log, words, scorer, defaults});
};

std::unique_ptr<testsupport::TempDir> PlayerViewModelSpokenStream::folder_;
std::unique_ptr<Spoken> PlayerViewModelSpokenStream::spoken_;

TEST_F(PlayerViewModelSpokenStream, PresentedCuesReproduceTheScriptInOrder) {
    PlayerViewModel& vm = *coordinator;
    // The start must be complete before audio is played, since the taps go to the audio engine
    // that this start creates.
    run(vm.performCaptureLifecycle([&] { return vm.startCapture(); }));
    ASSERT_TRUE(vm.state().isCapturing);
    ASSERT_TRUE(vm.usesTimedPipeline());

    toolkit.answerFromStream(spoken_->samples, spoken_->words);
    testing::WavAudio audio{AudioFormat{48000.0, 2}, {}};
    // One mono sample at 16 kHz becomes three frames at 48 kHz with two channels each, so six
    // equal values: 16000 samples turn into 96000, still one second.
    audio.samples.reserve(spoken_->samples.size() * 6);
    for (float s : spoken_->samples)
        for (int i = 0; i < 6; ++i) audio.samples.push_back(s);
    const auto taps = testing::tapsFromAudio(audio, kTap);
    // One tap every kTap / 48000 seconds is the pace at which its frames would be played, so hold
    // times and idle stretches last as long as they would live.
    sim.setAudio(taps.size(), seconds(kTap / 48000.0),
                 [&](std::size_t i) { engines.latest()->deliver(taps[i].buffer, taps[i].sampleTime); });
    sim.run();
    // Taken before the stop, so that cues flushed by the stop cannot pass for cues presented
    // during playback.
    const std::size_t presentedBeforeStop = vm.state().segmentHistory.size();

    run(vm.performCaptureLifecycle([&] { return vm.stopCapture(); }));

    std::vector<std::string> presented;
    // The cues are split back into words, so the places where they were cut do not matter. A word
    // lost, doubled or out of order makes the two lists differ.
    for (const auto& segment : vm.state().segmentHistory) {
        std::istringstream in(segment.originalText);
        std::string w;
        while (in >> w) presented.push_back(w);
    }
    std::vector<std::string> script;
    for (const auto& w : spoken_->words) script.push_back(w.text);
    EXPECT_EQ(presented, script);
    EXPECT_GT(presentedBeforeStop, 3u) << "cues were presented while the audio played";
    EXPECT_TRUE(log.contains("🎬 Affichage en répliques (moteur horodaté)"));
    // After the flush no word waits for a later cue and the pipeline is at rest.
    EXPECT_TRUE(vm.state().upcomingWords.empty());
    EXPECT_FALSE(vm.cuePipelineActive());
}

}  // namespace
}  // namespace tessarine
