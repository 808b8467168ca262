// Cost of the coordinator's two routing callbacks for one 4096-frame tap
// buffer (85 ms of sound at 48 kHz, 1365 samples at 16 kHz): what the capture
// tap thread spends choosing the engine and handing the buffer over, with
// engines that take the buffer and do nothing, so only the routing is
// measured. Budget: under 5 µs for both callbacks together.

#include <benchmark/benchmark.h>

#include "audio/AudioCaptureEngine.h"
#include "platform/UserDefaults.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/ASREngineManager.h"
#include "subtitles/PlayerViewModel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tessarine {

namespace {

// Times the static routing functions of the view model with engines that discard what they get.
// Routing prepares a manager with either the timed or the remote engine selected, plus one buffer
// and one record that are reused in every iteration, so no allocation of audio is measured. One
// benchmark calls the two functions directly, the other goes through stored callbacks; the
// difference between them is the cost of fetching and calling the callbacks. Selection must have
// finished before the loops start, because routing asks the manager for its engine.
class IdleEngine : public ASREngine {
public:
    void setOnTranscription(TranscriptionCallback) override {}
    void loadModel(std::stop_token) override {}
    void startRecognition(Language) override {}
    void stopRecognition() override {}
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) override {
        benchmark::DoNotOptimize(buffer.get());
    }
    void finalizeCurrentUtterance() override {}
};

// Accepts audio by both paths, plain buffers and captured records. DoNotOptimize on the pointer
// keeps the compiler from dropping the hand-over, and the samples are not read.
class RoutingIdleEngine final : public TimedASREngine {
public:
    void setOnTranscription(TranscriptionCallback) override {}
    void loadModel(std::stop_token) override {}
    void startRecognition(Language) override {}
    void stopRecognition() override {}
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) override {
        benchmark::DoNotOptimize(buffer.get());
    }
    void finalizeCurrentUtterance() override {}
    void setOnWords(WordsCallback) override {}
    void append(const CapturedAudio& audio) override { benchmark::DoNotOptimize(audio.buffer.get()); }
    double audioTime() const override { return 0; }
    bool hasRecentSpeech(double) const override { return false; }
    std::optional<double> lastSpeechTime() const override { return std::nullopt; }
};

// Returns one long-lived plain engine, so a call costs a shared pointer copy and no construction.
class RoutingRemoteSlot final : public RemoteEngineProvider {
public:
    std::shared_ptr<ASREngine> engine() override { return engine_; }
    void loadStoredKey() override {}
    std::shared_ptr<ASREngine> engine_ = std::make_shared<IdleEngine>();
};

// A manager whose current engine is the timed one, or the remote one.
struct Routing {
    explicit Routing(bool timed) {
        // Both engines are supplied in either case and only the stored selection differs. For the
        // timed case the key stays unset, and the manager's own default decides.
        if (!timed) defaults.setValue(ASREngineManager::kSelectedEngineKey, "gpt-live-transcribe");
        manager = std::make_unique<ASREngineManager>(
            ASREngineManager::Engines{std::make_shared<RoutingIdleEngine>(), &remote, nullptr}, defaults, queue, log);
        bool selected = false;
        manager->selectEngine(manager->selectedEngineType(), [&] { selected = true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The completion arrives through the manual queue, so it has to be pumped here; after 5 s
        // of real time the wait gives up and the check below ends the program.
        while (!selected && std::chrono::steady_clock::now() < deadline) {
            queue.runPending();
            std::this_thread::yield();
        }
        if (!manager->currentEngine()) {
            std::fprintf(stderr, "bench_subtitles: no engine was selected\n");
            std::exit(1);
        }
        // 4096 frames at 48 kHz become 4096 / 3 = 1365 whole samples at 16 kHz. The buffer is held
        // as non-const until its length is set, then shared as const.
        auto samples = std::make_shared<AudioPCMBuffer>(AudioCaptureEngine::outputFormat, 1365);
        samples->setFrameLength(1365);
        buffer = samples;
        // The record shares the same buffer, so both routes hand over identical audio.
        record = CapturedAudio{buffer, 0, false};
    }

    testing::ManualMainQueue queue;
    NullLog log;
    MemoryUserDefaults defaults;
    RoutingRemoteSlot remote;
    // Built on the queue, log, defaults and remote slot above; that order makes it the first of
    // them to be destroyed.
    std::unique_ptr<ASREngineManager> manager;
    AudioCaptureEngine::Buffer buffer;
    CapturedAudio record;
};

void BM_RouteOneTapBuffer(benchmark::State& state) {
    Routing routing(state.range(0) == 1);
    for (auto _ : state) {
        // Both calls belong to one iteration, since a tap buffer goes through both callbacks.
        PlayerViewModel::routeAudioBuffer(*routing.manager, routing.buffer);
        PlayerViewModel::routeCapturedAudio(*routing.manager, routing.record);
    }
    state.SetLabel(state.range(0) == 1 ? "timed engine" : "remote engine");
    // An inverted rate is time per iteration: 1,000,000 iterations in 0.5 s are 2,000,000 per
    // second, shown as 0.5 µs.
    state.counters["per_buffer"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RouteOneTapBuffer)->Arg(1)->Arg(0);

// The same through the capture service's callbacks, as the tap thread calls
// them (the function objects the coordinator installs).
void BM_RouteThroughTheCaptureCallbacks(benchmark::State& state) {
    Routing routing(state.range(0) == 1);
    CaptureCallback<AudioCaptureEngine::Buffer> onAudioBuffer;
    CaptureCallback<CapturedAudio> onCapturedAudio;
    // The callbacks keep this bare pointer and do not own the manager. `routing` is declared
    // before them and so outlives them.
    ASREngineManager* manager = routing.manager.get();
    onAudioBuffer = [manager](const AudioCaptureEngine::Buffer& b) { PlayerViewModel::routeAudioBuffer(*manager, b); };
    onCapturedAudio = [manager](const CapturedAudio& a) { PlayerViewModel::routeCapturedAudio(*manager, a); };
    for (auto _ : state) {
        // The callback is loaded anew for each buffer, so the cost of fetching it is part of the
        // figure. An empty one would be skipped, which is why both are installed before the loop.
        if (auto callback = onAudioBuffer.load()) (*callback)(routing.buffer);
        if (auto callback = onCapturedAudio.load()) (*callback)(routing.record);
    }
    state.SetLabel(state.range(0) == 1 ? "timed engine" : "remote engine");
    state.counters["per_buffer"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Same arguments as the direct benchmark, 1 for the timed engine and 0 for the remote one, so the
// rows compare one to one.
BENCHMARK(BM_RouteThroughTheCaptureCallbacks)->Arg(1)->Arg(0);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
