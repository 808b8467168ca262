// The transducer engine on the sherpa-onnx toolkit, the way the program runs
// it on Linux: the model set downloaded through the hub client into the
// engine's models folder, checked and loaded by the library, then sliding
// windows decoded as audio arrives. The synthetic model says three words
// within its first two seconds; they must come out committed, once each, at
// the times of their tokens. Time is simulated (the manual clock), inference
// is real. And the first-run download, held at the hub, given up end to end
// when the learner quits.
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"

#include "platform/Files.h"
#include "platform/ModelSnapshot.h"
#include "platform/UserDefaults.h"
#include "support/SyntheticTdtModel.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/ASREngineManager.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/TransducerTestSupport.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/SimulatedRealTime.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using ::testing::ElementsAre;
using testsupport::SyntheticTdtModel;

constexpr std::size_t kBuffer = 1365;  // one capture tap at 48 kHz, in 16 kHz samples
constexpr double kRate = 16000.0;

TEST(SherpaOnnxTransducerEngine, CommitsTheModelsWordsOnceEachAtTheTimesOfTheirTokens) {
    using Script = SyntheticTdtModel::Script;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    testsupport::FixedPerformance performance(queue, PerformanceMode::lowLatency);
    testsupport::TempDir dir;

    testing::FakeModelHubClient hub;
    std::map<std::string, std::string> files;
    for (const auto& file : SyntheticTdtModel::manifest(Script::words).files())
        files[file.name] = readFile(SyntheticTdtModel::generatedFolder(Script::words) / file.name).value();
    hub.setFiles(files);
    SherpaOnnxSpeechToolkit::Configuration configuration = SherpaOnnxSpeechToolkit::Configuration::standard();
    configuration.model = SyntheticTdtModel::manifest(Script::words);
    configuration.threads = 1;
    SherpaOnnxSpeechToolkit toolkit(hub, log, configuration);

    testing::ManualInferenceRunner runner;
    testing::SimulatedRealTime sim{queue, runner};
    ParakeetAccurateEngine engine(toolkit, performance.service(), queue, log, runner, dir / "Models");
    std::vector<TimedWord> committed;
    engine.setOnWords([&](const TimedWordDelta& delta) {
        committed.insert(committed.end(), delta.newlyCommitted.begin(), delta.newlyCommitted.end());
    });

    engine.loadModel();
    queue.runPending();
    ASSERT_TRUE(engine.isLoaded());
    EXPECT_EQ(hub.downloadCount(), 1);
    engine.startRecognition(Language::english);

    // 2.5 s of tone bursts the voice detector takes for speech, then silence.
    testsupport::ToneScript sound;
    sound.words("one two three four five", 0.35, 0.15).silence(2.0);
    const std::vector<float>& samples = sound.samples();
    const std::size_t count = (samples.size() + kBuffer - 1) / kBuffer;
    sim.setAudio(count, seconds(static_cast<double>(kBuffer) / kRate), [&](std::size_t i) {
        const std::size_t at = i * kBuffer;
        engine.append(testsupport::capturedAudio(
            std::span<const float>(samples).subspan(at, std::min(kBuffer, samples.size() - at))));
    });
    sim.run();
    engine.stopRecognition();
    queue.runPending();

    std::vector<std::string> texts;
    for (const TimedWord& word : committed) texts.push_back(word.text);
    ASSERT_THAT(texts, ElementsAre("hello", "world", "bye"));
    const double frame = SyntheticTdtModel::frameSeconds();
    EXPECT_NEAR(committed[0].start, 5 * frame, 1e-4);
    EXPECT_NEAR(committed[0].end, 9 * frame, 1e-4);
    EXPECT_NEAR(committed[1].start, 10 * frame, 1e-4);  // " wor" …
    EXPECT_NEAR(committed[1].end, 15 * frame, 1e-4);    // … "ld", 3 frames from 12
    EXPECT_NEAR(committed[2].start, 20 * frame, 1e-4);
    EXPECT_NEAR(committed[2].end, 24 * frame, 1e-4);
}

TEST(SherpaOnnxTransducerEngine, QuittingDuringTheFirstRunDownloadEndsAtOnceAndKeepsTheEarlierModel) {
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    testsupport::FixedPerformance performance(queue, PerformanceMode::lowLatency);
    testsupport::TempDir dir;
    testing::FakeModelHubClient hub;
    std::map<std::string, std::string> files;
    for (const auto& file : SyntheticTdtModel::manifest().files())
        files[file.name] = readFile(SyntheticTdtModel::generatedFolder() / file.name).value();
    hub.setFiles(files);
    SherpaOnnxSpeechToolkit::Configuration configuration = SherpaOnnxSpeechToolkit::Configuration::standard();
    configuration.model = SyntheticTdtModel::manifest();
    configuration.threads = 1;

    // An earlier complete download of another revision is on disk.
    const std::filesystem::path models = dir / "Models";
    {
        SherpaOnnxSpeechToolkit::Configuration earlier = configuration;
        earlier.model.revision = "v1";
        SherpaOnnxSpeechToolkit(hub, log, earlier).downloadModels(models, TransducerModelVersion::v3, {});
    }
    const std::filesystem::path folder = models / configuration.model.folderName();
    const auto before = ModelSnapshot::read(folder);
    ASSERT_TRUE(before.has_value());

    SherpaOnnxSpeechToolkit toolkit(hub, log, configuration);
    testing::ManualInferenceRunner runner;
    auto engine = std::make_shared<ParakeetAccurateEngine>(toolkit, performance.service(), queue, log, runner, models);
    MemoryUserDefaults defaults;
    auto manager =
        std::make_unique<ASREngineManager>(ASREngineManager::Engines{engine, nullptr, nullptr}, defaults, queue, log);
    hub.hold();
    manager->selectEngine(ASRModel::parakeetV3);
    ASSERT_TRUE(hub.waitUntilHeld());

    const auto began = std::chrono::steady_clock::now();
    auto quit = std::async(std::launch::async, [&] { manager.reset(); });
    // The download is held until released: a quit that waited for it would
    // not end within any bound (this one leaves a loaded machine room).
    const bool quick = quit.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    hub.release();  // so that a failure cannot hang the test
    quit.wait();
    EXPECT_TRUE(quick) << "quitting waited "
                       << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() << " s";
    EXPECT_EQ(ModelSnapshot::read(folder), before);
    EXPECT_TRUE(ModelSnapshot::isComplete(folder));
    EXPECT_TRUE(log.contains("ParakeetAccurateEngine: Failed to load 600M model: préparation annulée"));
    queue.runPending();
    EXPECT_FALSE(engine->isDownloadingModel());
    EXPECT_FALSE(engine->isLoaded());
}

}  // namespace
}  // namespace tessarine
