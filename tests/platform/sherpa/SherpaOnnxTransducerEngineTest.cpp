// The transducer engine on the sherpa-onnx toolkit, the way the program runs
// it on Linux: the model set downloaded through the hub client into the
// engine's models folder, checked and loaded by the library, then sliding
// windows decoded as audio arrives. The synthetic model says three words
// within its first two seconds; they must come out committed, once each, at
// the times of their tokens. Time is simulated (the manual clock), inference
// is real.
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"

#include "platform/Files.h"
#include "platform/sherpa/SyntheticTdtModel.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/TransducerTestSupport.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/SimulatedRealTime.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessarine
