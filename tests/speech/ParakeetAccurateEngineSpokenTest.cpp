// The main road from sound to committed words: speech spoken by espeak-ng,
// played as 48 kHz stereo taps through the replaying audio engine into the
// capture engine, handed (as the live coordinator does) to the engine
// manager's current engine, the transducer engine with the scripted toolkit
// answering from the words espeak-ng was asked to say. Time is simulated: the
// taps arrive as the manual clock passes the end of their sound, inference
// steps whenever it is due, and a slow toolkit spends its time on the same
// clock while the audio keeps coming.
#include "audio/AudioCaptureEngine.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "speech/ASREngineManager.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/SimulatedRealTime.h"

#include "support/SpokenStream.h"
#include "support/TempDir.h"
#include "TransducerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeSampleRateConverterFactory;
using testing::InMemoryAudioSystem;
using testing::ManualInferenceRunner;
using testing::ManualMainQueue;
using testing::ScriptedAudioEngineFactory;
using testing::ScriptedBuffer;
using testing::ScriptedSpeechToolkit;
using testing::ScriptedSpeechWord;
using testing::SimulatedRealTime;
using testing::WavAudio;
using testsupport::FixedPerformance;
using testsupport::SpokenStream;

constexpr double kSpokenRate = 16000.0;
constexpr std::uint32_t kTap = AudioCaptureEngine::bufferSize;  // frames at 48 kHz

// The stream as the capture engine will hand it on, with the words espeak-ng said.
struct Spoken {
    std::vector<float> samples;
    std::vector<ScriptedSpeechWord> words;
};

Spoken makeSpoken(const SpokenStream& stream) {
    Spoken spoken{stream.samples, {}};
    ScriptedSpeechToolkit::addLocatorNoise(spoken.samples);
    for (const auto& w : stream.words)
        spoken.words.push_back(
            {w.text, static_cast<double>(w.start) / kSpokenRate, static_cast<double>(w.end) / kSpokenRate, 0.9f});
    return spoken;
}

// 16 kHz mono as 48 kHz stereo taps: every sample three times on both
// channels, which the test converter turns back into exactly the same samples.
std::vector<ScriptedBuffer> tapsOf(const std::vector<float>& samples) {
    WavAudio audio{AudioFormat{48000.0, 2}, {}};
    audio.samples.reserve(samples.size() * 6);
    for (float s : samples)
        for (int i = 0; i < 6; ++i) audio.samples.push_back(s);
    return testing::tapsFromAudio(audio, kTap);
}

class ParakeetAccurateEngineSpoken : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TempDir>();
        testsupport::SpokenStreamBuilder sentence(folder_->path());
        sentence.silence(0.6)
            .words("the quick brown fox jumps over the lazy dog", 0.2)
            .silence(0.7)
            .words("seven little birds were singing in the garden", 0.12)
            .silence(2.0);
        short_ = std::make_unique<Spoken>(makeSpoken(sentence.stream()));

        // About half a minute of speech for the slow toolkit.
        testsupport::SpokenStreamBuilder longer(folder_->path());
        longer.silence(0.5);
        for (int i = 0; i < 4; ++i)
            longer.words("children played beside the quiet river all afternoon while the wind moved the trees", 0.1)
                .silence(0.4);
        longer.silence(2.0);
        long_ = std::make_unique<Spoken>(makeSpoken(longer.stream()));
    }
    static void TearDownTestSuite() {
        short_.reset();
        long_.reset();
        folder_.reset();
    }

    ParakeetAccurateEngineSpoken() {
        system.addOutputDevice("Speakers", "speakers");
        system.addOutputDevice("Tessarine Audio", "tessarine_audio");
        system.setDefault(AudioScope::input, system.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
        toolkit.setWaiter([this](Duration d) { sim.spend(d); });

        // The live coordinator's routing: captured audio to a timed engine,
        // plain buffers to the others, nothing while no engine is current.
        capture.onCapturedAudio = [this](const CapturedAudio& audio) {
            if (auto timed = std::dynamic_pointer_cast<TimedASREngine>(manager.currentEngine())) timed->append(audio);
        };
        capture.onAudioBuffer = [this](const AudioCaptureEngine::Buffer& buffer) {
            const auto engine = manager.currentEngine();
            if (engine && !std::dynamic_pointer_cast<TimedASREngine>(engine)) engine->processAudioBuffer(buffer);
        };
        manager.setOnWords([this](const TimedWordDelta& delta) {
            for (const auto& w : delta.newlyCommitted) committed.push_back(w);
        });
    }

    // Selects the transducer engine through the manager and starts it, as a
    // capture start does.
    void startSession() {
        bool done = false;
        manager.selectEngine(ASRModel::parakeetV3, [&] { done = true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            queue.runPending();
            std::this_thread::yield();
        }
        ASSERT_TRUE(done);
        ASSERT_TRUE(manager.isEngineReady());
        ASSERT_EQ(manager.currentEngine(), transducer);
        manager.currentEngine()->startRecognition(Language::english);
        capture.start();
    }
    void play(const Spoken& spoken) {
        toolkit.answerFromStream(spoken.samples, spoken.words);
        const std::vector<ScriptedBuffer> taps = tapsOf(spoken.samples);
        sim.setAudio(taps.size(), seconds(kTap / 48000.0),
                     [this, &taps](std::size_t i) { engines.latest()->deliver(taps[i].buffer, taps[i].sampleTime); });
        sim.run();
    }
    void stopSession() {
        capture.stop();
        manager.currentEngine()->stopRecognition();
        queue.runPending();
    }
    void expectCommittedAsSpoken(const Spoken& spoken) {
        ASSERT_EQ(committed.size(), spoken.words.size());
        for (std::size_t i = 0; i < committed.size(); ++i) {
            SCOPED_TRACE(spoken.words[i].text);
            EXPECT_EQ(committed[i].text, spoken.words[i].text);
            EXPECT_NEAR(committed[i].start, spoken.words[i].start, 1e-6);
            EXPECT_NEAR(committed[i].end, std::max(spoken.words[i].end, spoken.words[i].start + 0.08), 1e-6);
        }
    }

    static std::unique_ptr<testsupport::TempDir> folder_;
    static std::unique_ptr<Spoken> short_;
    static std::unique_ptr<Spoken> long_;

    ManualMainQueue queue;
    CapturingLog log;
    testsupport::TempDir dir;
    FixedPerformance performance{queue, PerformanceMode::lowLatency};
    ScriptedSpeechToolkit toolkit;
    ManualInferenceRunner runner;
    SimulatedRealTime sim{queue, runner};
    std::shared_ptr<ParakeetAccurateEngine> transducer = std::make_shared<ParakeetAccurateEngine>(
        toolkit, performance.service(), queue, log, runner, dir.path() / "Models");
    MemoryUserDefaults defaults;
    ASREngineManager manager{ASREngineManager::Engines{transducer, nullptr, nullptr}, defaults, queue, log};

    InMemoryAudioSystem system;
    ScriptedAudioEngineFactory engines;
    FakeSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    AudioCaptureEngine capture{system, engines, converters, permission, queue, log};

    std::vector<TimedWord> committed;
};

std::unique_ptr<testsupport::TempDir> ParakeetAccurateEngineSpoken::folder_;
std::unique_ptr<Spoken> ParakeetAccurateEngineSpoken::short_;
std::unique_ptr<Spoken> ParakeetAccurateEngineSpoken::long_;

TEST_F(ParakeetAccurateEngineSpoken, CommitsTheSpokenWordsAtTheirTimes) {
    startSession();
    play(*short_);
    // Every word is committed while the audio plays, before any stop.
    expectCommittedAsSpoken(*short_);
    EXPECT_EQ(transducer->audioTime(), static_cast<double>(short_->samples.size()) / kSpokenRate);
    stopSession();
    EXPECT_EQ(committed.size(), short_->words.size());
    EXPECT_TRUE(log.linesStartingWith("⚠️ ParakeetAccurateEngine: retard").empty());
}

TEST_F(ParakeetAccurateEngineSpoken, ASlowToolkitDegradesTheWindowAndItRecoversOnceCaughtUp) {
    // Transcriptions take 1.8 s (more than five hops) while the audio is
    // between 8 and 16 s, 0.1 s before and after.
    toolkit.setTranscriptionDelays([this](int) {
        const double t = sim.elapsed().count();
        return seconds(t > 8.0 && t < 16.0 ? 1.8 : 0.1);
    });
    startSession();
    play(*long_);
    stopSession();

    const auto degraded = log.linesStartingWith("⚠️ ParakeetAccurateEngine: retard de ");
    const auto recovered = log.linesStartingWith("✅ ParakeetAccurateEngine: retard résorbé");
    ASSERT_EQ(degraded.size(), 1u);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_GT(std::stod(degraded[0].substr(std::string("⚠️ ParakeetAccurateEngine: retard de ").size())), 3.0);

    const auto calls = toolkit.calls();
    std::size_t firstSlow = calls.size(), firstFastAfter = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (firstSlow == calls.size() && calls[i].delay > seconds(1)) firstSlow = i;
        if (firstSlow < i && firstFastAfter == calls.size() && calls[i].delay < seconds(1)) firstFastAfter = i;
    }
    ASSERT_LT(firstFastAfter + 2, calls.size());
    // Nominal 8 s windows until the first slow one; from the next window on,
    // 6 s windows while the toolkit is slow and for the first quick window,
    // whose lag is under 1.5 s; 8 s again from the window after it.
    for (std::size_t i = 0; i <= firstSlow; ++i) EXPECT_NE(calls[i].sampleCount, 96000u) << "window " << i;
    for (std::size_t i = firstSlow + 1; i <= firstFastAfter; ++i)
        EXPECT_EQ(calls[i].sampleCount, 96000u) << "window " << i;
    EXPECT_EQ(calls[firstFastAfter + 1].sampleCount, 128000u);
    EXPECT_EQ(calls[firstFastAfter + 2].sampleCount, 128000u);

    // Falling behind skipped windows, not words.
    expectCommittedAsSpoken(*long_);
}

}  // namespace
}  // namespace tessarine
