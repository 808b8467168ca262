// What the transducer engine itself costs and how long words wait, with a
// toolkit that answers at once (so only the engine's share is measured):
//  - per hop, in steady state with a full 8 s window of speech and about 26
//    words per hypothesis: appending the hop's audio, copying the window out
//    of the ring, converting and assembling the words, merging them and
//    delivering the delta on the main queue; reported per hop and as a share
//    of the 0.32 s hop;
//  - from the end of a word in the audio to the moment its commit reaches the
//    listener, over speech spoken by espeak-ng, in simulated real time (the
//    delay the algorithm itself adds: hop, commit horizon, stability).
// After the run the program prints the share of the hop.

#include <benchmark/benchmark.h>

#include "model/PerformanceService.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakePowerSource.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedSpeechToolkit.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/SimulatedRealTime.h"
#include "support/SpokenStream.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace tessarine;
using testing::ManualInferenceRunner;
using testing::ManualMainQueue;
using testing::ScriptedSpeechToolkit;

constexpr double kRate = 16000.0;
constexpr std::int64_t kHop = 5120;  // 0.32 s, low-latency mode

double& hopShare() {
    static double share = -1;
    return share;
}

void printShare() {
    if (hopShare() >= 0)
        std::printf("\nTransducer engine per hop, share of the 0.32 s hop: %.7f  (%.5f %%)\n", hopShare(),
                    hopShare() * 100.0);
}

// Everything an engine needs, with a performance service held at low latency.
struct Rig {
    Rig() {
        defaults.setString(PerformanceService::kModeKey, "lowLatency");
        performance = std::make_unique<PerformanceService>(defaults, notifications, queue, log, power, cpu);
        engine = std::make_unique<ParakeetAccurateEngine>(toolkit, *performance, queue, log, runner, dir.path());
        engine->loadModel();
        queue.runPending();
    }

    ManualMainQueue queue;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    NotificationCenter notifications;
    testing::FakePowerSource power;
    testing::FakeCpuLoadSource cpu;
    std::unique_ptr<PerformanceService> performance;
    ScriptedSpeechToolkit toolkit;
    ManualInferenceRunner runner;
    testsupport::TempDir dir;
    std::unique_ptr<ParakeetAccurateEngine> engine;
};

CapturedAudio captured(const float* samples, std::size_t count) {
    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{kRate, 1}, static_cast<std::uint32_t>(count));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    std::copy(samples, samples + count, buffer->storage().begin());
    return CapturedAudio{std::move(buffer), 0, false};
}

// Words of 0.25 s every 0.3 s, the sound of a word a tone burst.
constexpr double kWordSpacing = 0.3;
constexpr double kWordLength = 0.25;

SpeechTranscription wordsBetween(double start, double end) {
    static const char* vocabulary[] = {" the", " learner", " watches", " a", " video", " while", " subtitles",
                                       " appear", " word", " by", " word", " and", " every", " line", " is",
                                       " translated"};
    SpeechTranscription result;
    result.duration = end - start;
    result.confidence = 0.9f;
    for (auto i = static_cast<long>(std::ceil(start / kWordSpacing - 1e-9));; ++i) {
        const double wordStart = static_cast<double>(i) * kWordSpacing;
        if (wordStart + kWordLength > end) break;
        const char* text = vocabulary[i % 16];
        if (!result.text.empty()) result.text += ' ';
        result.text += text + 1;
        result.tokenTimings.push_back(
            SpeechTokenTiming{text, static_cast<int>(100 + i % 16), wordStart - start, wordStart + kWordLength - start, 0.9f});
    }
    return result;
}

void BM_ParakeetAccurateEngine_Hop(benchmark::State& state) {
    Rig rig;
    // One period of the sound, a whole number of hops long, so every hop is a slice.
    const auto period = static_cast<std::size_t>(kWordSpacing * kRate) * 16;  // 76,800 = 15 hops
    std::vector<float> sound(period);
    for (std::size_t i = 0; i < period; ++i) {
        const double t = std::fmod(static_cast<double>(i) / kRate, kWordSpacing);
        sound[i] = t < kWordLength ? 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * t)) : 0.0f;
    }
    std::int64_t written = 0;
    rig.toolkit.setResponder([&written](std::span<const float> window) {
        const double end = static_cast<double>(written) / kRate;
        return wordsBetween(end - static_cast<double>(window.size()) / kRate, end);
    });
    std::size_t delivered = 0;
    rig.engine->setOnWords([&](const TimedWordDelta&) { ++delivered; });
    rig.engine->startRecognition(Language::english);

    auto oneHop = [&] {
        // The hop's audio as four capture buffers of 1,280 samples.
        const std::size_t at = static_cast<std::size_t>(written) % period;
        for (std::size_t b = 0; b < 4; ++b) rig.engine->append(captured(sound.data() + at + b * 1280, 1280));
        written += kHop;
        rig.runner.runUntilWaiting();
        rig.queue.runPending();
    };
    for (int i = 0; i < 40; ++i) oneHop();  // a full 8 s window from here on

    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) oneHop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const auto last = rig.toolkit.calls().back();
    if (last.sampleCount != 128000u) state.SkipWithError("the window is not 8 s long");
    const auto wordsPerHypothesis = std::count(last.text.begin(), last.text.end(), ' ') + 1;
    hopShare() = seconds / (static_cast<double>(state.iterations()) * 0.32);
    state.counters["words_per_hypothesis"] = static_cast<double>(wordsPerHypothesis);
    state.counters["per_hop"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["share_of_hop"] = hopShare();
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_ParakeetAccurateEngine_Hop)->Unit(benchmark::kMicrosecond);

void BM_ParakeetAccurateEngine_WordEndToCommit(benchmark::State& state) {
    testsupport::TempDir folder;
    testsupport::SpokenStreamBuilder builder(folder.path());
    builder.silence(0.5)
        .words("the quick brown fox jumps over the lazy dog", 0.2)
        .silence(0.7)
        .words("seven little birds were singing in the garden while a gentle wind moved the tall green trees", 0.1)
        .silence(2.0);
    std::vector<float> samples = builder.stream().samples;
    ScriptedSpeechToolkit::addLocatorNoise(samples);
    std::vector<testing::ScriptedSpeechWord> words;
    for (const auto& w : builder.stream().words)
        words.push_back({w.text, static_cast<double>(w.start) / kRate, static_cast<double>(w.end) / kRate, 0.9f});

    std::vector<double> delays;
    for (auto _ : state) {
        Rig rig;
        testing::SimulatedRealTime sim(rig.queue, rig.runner);
        rig.toolkit.answerFromStream(samples, words);
        delays.clear();
        std::size_t next = 0;
        rig.engine->setOnWords([&](const TimedWordDelta& d) {
            for (std::size_t i = 0; i < d.newlyCommitted.size() && next < words.size(); ++i, ++next)
                delays.push_back(sim.elapsed().count() - words[next].end);
        });
        rig.engine->startRecognition(Language::english);
        constexpr std::size_t kBuffer = 1365;
        sim.setAudio((samples.size() + kBuffer - 1) / kBuffer, tessarine::seconds(kBuffer / kRate), [&](std::size_t i) {
            const std::size_t at = i * kBuffer;
            rig.engine->append(captured(samples.data() + at, std::min(kBuffer, samples.size() - at)));
        });
        sim.run();
        if (next != words.size()) state.SkipWithError("not every word was committed");
    }
    double sum = 0, longest = 0;
    for (double d : delays) {
        sum += d;
        longest = std::max(longest, d);
    }
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    state.counters["words"] = static_cast<double>(delays.size());
    state.counters["mean_delay_s"] = delays.empty() ? 0 : sum / static_cast<double>(delays.size());
    state.counters["median_delay_s"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["max_delay_s"] = longest;
}
BENCHMARK(BM_ParakeetAccurateEngine_WordEndToCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

[[maybe_unused]] const bool registered = (std::atexit(printShare), true);

}  // namespace

BENCHMARK_MAIN();
