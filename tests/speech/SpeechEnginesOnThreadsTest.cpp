// The engines on real threads, as the program runs them: a capture thread
// appending audio to whatever engine the manager holds while the main thread
// selects, starts, finalises and stops; and a GPU engine started, stopped,
// restarted and unloaded while audio flows. They check that nothing is lost
// or stuck; their real worth is under ThreadSanitizer, which runs them with
// the rest of the speech tests (SpeechTestsUnderThreadSanitizer).
#include "speech/ASREngineManager.h"
#include "speech/MLXSpeechEngine.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/ThreadInferenceRunner.h"

#include "platform/safetensors/FolderModelLibrary.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedGenerationBackend.h"
#include "speech/GPUModelFolder.h"
#include "speech/testing/ScriptedTimedASREngine.h"
#include "support/TempDir.h"
#include "TransducerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::ManualMainQueue;
using testing::ScriptedSpeechToolkit;
using testsupport::capturedAudio;
using testsupport::FixedPerformance;

constexpr double kThreadsPi = 3.14159265358979323846;

// 1,365 samples (one capture tap at 48 kHz) of syllables: 200 ms of tone,
// 100 ms of silence.
std::vector<float> syllables(std::int64_t from) {
    std::vector<float> out(1365);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t t = from + static_cast<std::int64_t>(i);
        out[i] = (t % 4800) < 3200
                     ? 0.3f * static_cast<float>(std::sin(2 * kThreadsPi * 220.0 * static_cast<double>(t) / 16000.0))
                     : 0.0f;
    }
    return out;
}

// Runs the main queue until `condition` holds (at most ten seconds).
bool runUntil(ManualMainQueue& queue, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        queue.runPending();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    queue.runPending();
    return true;
}

// A capture thread: feeds every buffer to the manager's current engine, as
// the live coordinator does on the tap thread.
class CaptureThread {
public:
    explicit CaptureThread(const std::function<std::shared_ptr<ASREngine>()>& current)
        : thread_([this, current] {
              std::int64_t at = 0;
              while (!done_.load()) {
                  const auto engine = current();
                  const std::vector<float> samples = syllables(at);
                  at += static_cast<std::int64_t>(samples.size());
                  if (const auto timed = std::dynamic_pointer_cast<TimedASREngine>(engine)) {
                      timed->append(capturedAudio(samples));
                      // The clock and speech queries run beside the audio.
                      (void)timed->audioTime();
                      (void)timed->hasRecentSpeech(1.0);
                  }
                  buffers_.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // about 40 times real time
              }
          }) {}
    ~CaptureThread() { stop(); }
    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    std::size_t buffers() const { return buffers_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> buffers_{0};
    std::thread thread_;
};

class NoGPUEngines final : public GPUEngineProvider {
public:
    explicit NoGPUEngines(MainQueue& queue) : other(std::make_shared<testing::ScriptedTimedASREngine>(queue)) {}
    std::shared_ptr<ASREngine> engine(ASRModel model) override {
        return model == ASRModel::kbWhisperMedium ? other : nullptr;
    }
    void unload(ASRModel) override { other->stopRecognition(); }
    bool canRun(ASRModel model) const override { return model == ASRModel::kbWhisperMedium; }
    std::shared_ptr<testing::ScriptedTimedASREngine> other;
};

TEST(ASREngineManagerOnThreads, TheTransducerEngineBehindTheManagerTakesAudioWhileItIsSelectedStartedAndStopped) {
    ManualMainQueue queue;
    CapturingLog log;
    FixedPerformance performance(queue, PerformanceMode::lowLatency);
    ScriptedSpeechToolkit toolkit;
    toolkit.setResponder([](std::span<const float> samples) {
        const double seconds = static_cast<double>(samples.size()) / 16000.0;
        std::vector<testing::ScriptedSpeechWord> words;
        for (double t = 0.05; t + 0.25 < seconds; t += 0.3) words.push_back({"mot", t, t + 0.25, 0.9f});
        return ScriptedSpeechToolkit::transcriptionOf(words, 0, seconds);
    });
    toolkit.setTranscriptionDelay(std::chrono::milliseconds(1));
    testsupport::TempDir dir;
    ThreadInferenceRunner runner;
    MemoryUserDefaults defaults;
    NoGPUEngines gpu(queue);
    auto transducer =
        std::make_shared<ParakeetAccurateEngine>(toolkit, performance.service(), queue, log, runner, dir.path());
    ASREngineManager manager(ASREngineManager::Engines{transducer, nullptr, &gpu}, defaults, queue, log);
    std::atomic<std::size_t> deltas{0};
    manager.setOnWords([&](const TimedWordDelta&) { deltas.fetch_add(1); });
    manager.setOnTranscription([](const std::string&, bool) {});

    CaptureThread capture([&] { return manager.currentEngine(); });
    for (int round = 0; round < 12; ++round) {
        const ASRModel model = round % 4 == 3 ? ASRModel::kbWhisperMedium : ASRModel::parakeetV3;
        // Every other third round overlaps two selections; the engine is
        // ready once both have completed.
        const int selections = round % 3 == 1 ? 2 : 1;
        int completed = 0;
        for (int i = 0; i < selections; ++i) manager.selectEngine(model, [&] { ++completed; });
        ASSERT_TRUE(runUntil(queue, [&] { return completed == selections; })) << "round " << round;
        ASSERT_TRUE(manager.isEngineReady()) << "round " << round;
        const auto engine = manager.currentEngine();
        ASSERT_NE(engine, nullptr);
        engine->startRecognition(Language::french);
        const std::size_t before = deltas.load();
        if (model == ASRModel::parakeetV3) {
            ASSERT_TRUE(runUntil(queue, [&] { return deltas.load() > before + 2; })) << "round " << round;
        }
        engine->finalizeCurrentUtterance();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        queue.runPending();
        engine->stopRecognition();
        queue.runPending();
    }
    capture.stop();
    EXPECT_GT(deltas.load(), 0u);
    // The last session's task lets its recogniser go as it ends, on its own thread.
    EXPECT_TRUE(runUntil(queue, [&] { return toolkit.recognizersReleased() == toolkit.recognizersMade(); }));
}

TEST(MLXSpeechEngineOnThreads, StartStopRestartAndUnloadWhileAudioFlows) {
    testsupport::TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    testing::ScriptedGenerationBackend backend;
    backend.setDefaultText("hei");
    FolderModelLibrary library(&backend);
    testing::FakeModelHubClient hub;
    ThreadInferenceRunner runner;
    MLXSpeechEngine::Dependencies deps{queue, log, library, hub, runner, dir.path() / "Models", nullptr};
    const auto engine = MLXSpeechEngine::make(ASRModel::qwen3ASR, deps);
    testsupport::writeModelFolder(engine->modelDirectories().modelFolder);
    engine->refreshDownloadState();
    std::atomic<std::size_t> deltas{0};
    engine->setOnWords([&](const TimedWordDelta&) { deltas.fetch_add(1); });

    CaptureThread capture([&]() -> std::shared_ptr<ASREngine> { return engine; });
    for (int round = 0; round < 5; ++round) {
        engine->loadModel();
        queue.runPending();
        for (int session = 0; session < 3; ++session) {
            engine->startRecognition(Language::norwegian);
            const std::size_t calls = backend.callCount();
            ASSERT_TRUE(runUntil(queue, [&] { return backend.callCount() > calls; })) << "round " << round;
            if (session == 1) engine->finalizeCurrentUtterance();
            engine->stopRecognition();
            queue.runPending();
        }
        engine->startRecognition(Language::norwegian);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        engine->unload();  // ends the session under way
        queue.runPending();
        EXPECT_THROW(engine->startRecognition(Language::norwegian), ASREngineError);
    }
    capture.stop();
    engine->stopRecognition();
    queue.runPending();
    EXPECT_EQ(backend.maxConcurrentCalls(), 1u);  // never two transcriptions at once on one engine
}

}  // namespace
}  // namespace tessarine
