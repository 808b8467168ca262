// What the transducer engine itself costs and how long words wait, with a
// toolkit that answers at once (so only the engine's share is measured):
//  - per hop, in steady state with a full 8 s window of speech and about 26
//    words per hypothesis: appending the hop's audio, copying the window out
//    of the ring, converting and assembling the words, merging them and
//    delivering the delta on the main queue; reported per hop and as a share
//    of the 0.32 s hop;
//  - from the end of a word in the audio to the moment its commit reaches the
//    listener, over speech spoken by espeak-ng, in simulated real time, with
//    windows that take 0 ms (the delay the algorithm itself adds: hop, commit
//    horizon, stability) up to 2 s (a slow CPU) to transcribe; commits are
//    matched to the script by text, and lost or repeated words reported;
//  - lost, duplicated and altered words per 1,000 when the toolkit's answers
//    stray as a real recogniser's do (times jittered, last word revised,
//    confidences flickering around the discard threshold).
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
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

namespace {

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

// Everything an engine needs, with a performance service held at one mode
// (low latency unless told).
struct Rig {
    explicit Rig(const char* mode = "lowLatency") {
        defaults.setString(PerformanceService::kModeKey, mode);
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
    static const char* vocabulary[] = {" the",       " learner", " watches", " a",         " video", " while",
                                       " subtitles", " appear",  " word",    " by",        " word",  " and",
                                       " every",     " line",    " is",      " translated"};
    SpeechTranscription result;
    result.duration = end - start;
    result.confidence = 0.9f;
    for (auto i = static_cast<long>(std::ceil(start / kWordSpacing - 1e-9));; ++i) {
        const double wordStart = static_cast<double>(i) * kWordSpacing;
        if (wordStart + kWordLength > end) break;
        const char* text = vocabulary[i % 16];
        if (!result.text.empty()) result.text += ' ';
        result.text += text + 1;
        result.tokenTimings.push_back(SpeechTokenTiming{text, static_cast<int>(100 + i % 16), wordStart - start,
                                                        wordStart + kWordLength - start, 0.9f});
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

// ---- Commits matched to the script by text --------------------------------------

struct Commit {
    std::string text;
    double at = 0;  // simulated seconds since the stream began
};

// How the committed words compare with the script: aligned by text (the
// longest common subsequence), so a loss next to a repeat does not cancel
// out. A committed word left over is a duplicate when it repeats the script
// word matched just before or after it, otherwise an altered word.
struct Matching {
    std::vector<int> commitOfWord;  // per script word: the commit matched to it, or -1
    int lost = 0;
    int duplicated = 0;
    int altered = 0;
};

Matching matchByText(const std::vector<std::string>& script, const std::vector<Commit>& commits) {
    const std::size_t n = script.size(), m = commits.size();
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = script[i] == commits[j].text ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    Matching out;
    out.commitOfWord.assign(n, -1);
    std::vector<int> wordOfCommit(m, -1);
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (script[i] == commits[j].text && lcs[i][j] == lcs[i + 1][j + 1] + 1) {
            out.commitOfWord[i] = static_cast<int>(j);
            wordOfCommit[j] = static_cast<int>(i);
            ++i, ++j;
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    for (std::size_t i = 0; i < n; ++i) out.lost += out.commitOfWord[i] < 0 ? 1 : 0;
    for (std::size_t j = 0; j < m; ++j) {
        if (wordOfCommit[j] >= 0) continue;
        bool repeat = false;
        for (std::size_t k = j; k-- > 0;)
            if (wordOfCommit[k] >= 0) {
                repeat = commits[k].text == commits[j].text;
                break;
            }
        for (std::size_t k = j + 1; k < m && !repeat; ++k)
            if (wordOfCommit[k] >= 0) {
                repeat = commits[k].text == commits[j].text;
                break;
            }
        (repeat ? out.duplicated : out.altered) += 1;
    }
    return out;
}

// Plays `samples` through an engine in simulated real time, each window's
// transcription taking `windowSeconds`, and returns what it committed.
std::vector<Commit> playThrough(const std::vector<float>& samples,
                                const std::vector<testing::ScriptedSpeechWord>& words,
                                std::optional<testing::ScriptedSpeechRealism> realism, double windowSeconds,
                                const char* mode = "lowLatency") {
    Rig rig(mode);
    testing::SimulatedRealTime sim(rig.queue, rig.runner);
    rig.toolkit.answerFromStream(samples, words);
    rig.toolkit.setRealism(realism);
    rig.toolkit.setTranscriptionDelay(tessarine::seconds(windowSeconds));
    rig.toolkit.setWaiter([&sim](Duration d) { sim.spend(d); });
    std::vector<Commit> commits;
    rig.engine->setOnWords([&](const TimedWordDelta& d) {
        for (const TimedWord& w : d.newlyCommitted) commits.push_back({w.text, sim.elapsed().count()});
    });
    rig.engine->startRecognition(Language::english);
    constexpr std::size_t kBuffer = 1365;
    sim.setAudio((samples.size() + kBuffer - 1) / kBuffer, tessarine::seconds(kBuffer / kRate), [&](std::size_t i) {
        const std::size_t at = i * kBuffer;
        rig.engine->append(captured(samples.data() + at, std::min(kBuffer, samples.size() - at)));
    });
    sim.run();
    rig.engine->stopRecognition();
    rig.queue.runPending();
    return commits;
}

std::vector<std::string> textsOf(const std::vector<testing::ScriptedSpeechWord>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// The wait from a word's end in the audio to its commit reaching the
// listener, over espeak-ng speech, when each window takes range(0) ms to
// transcribe (0: the algorithm's own delay; the figures of a real model on a
// CPU, from bench_sherpa, show what a learner waits).
void wordEndToCommit(benchmark::State& state, const char* mode, double windowSeconds) {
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
    Matching matching;
    for (auto _ : state) {
        const std::vector<Commit> commits = playThrough(samples, words, std::nullopt, windowSeconds, mode);
        matching = matchByText(textsOf(words), commits);
        delays.clear();
        for (std::size_t i = 0; i < words.size(); ++i)
            if (matching.commitOfWord[i] >= 0)
                delays.push_back(commits[static_cast<std::size_t>(matching.commitOfWord[i])].at - words[i].end);
    }
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double d : delays) sum += d;
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["lost"] = matching.lost;
    state.counters["duplicated"] = matching.duplicated;
    state.counters["mean_delay_s"] = delays.empty() ? 0 : sum / static_cast<double>(delays.size());
    state.counters["median_delay_s"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["p90_delay_s"] = sorted.empty() ? 0 : sorted[sorted.size() * 9 / 10];
    state.counters["max_delay_s"] = sorted.empty() ? 0 : sorted.back();
}

void BM_ParakeetAccurateEngine_WordEndToCommit(benchmark::State& state) {
    wordEndToCommit(state, "lowLatency", static_cast<double>(state.range(0)) / 1000.0);
}
BENCHMARK(BM_ParakeetAccurateEngine_WordEndToCommit)
    ->ArgName("window_ms")
    ->Arg(0)
    ->Arg(100)
    ->Arg(250)
    ->Arg(320)
    ->Arg(500)
    ->Arg(650)  // the Parakeet-sized stand-in, 8 s window, 4 threads, at best (bench_sherpa)
    ->Arg(1000)
    ->Arg(1700)  // … one thread, 6 s window
    ->Arg(2000)
    ->Arg(2550)  // … one thread, 8 s window
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same per performance mode (hop 0.32, 0.48 and 0.64 s), with windows
// that cost from nothing to more than the longest hop: where a window costs
// more than the hop the engine falls behind and jumps to the newest hop
// boundary, and what that costs the learner shows as the delay. Windows
// costing a measured figure (bench_sherpa under taskset) can be added with
// TESSARINE_WINDOW_MS="620,1150" (milliseconds).
bool registerModeCases() {
    std::vector<int> costs{0, 160, 300, 400, 470, 550, 630, 800, 1000, 1300};
    if (const char* extra = std::getenv("TESSARINE_WINDOW_MS")) {
        std::string list = extra;
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            if (const int ms = std::atoi(list.substr(at, comma - at).c_str()); ms > 0) costs.push_back(ms);
            at = comma + 1;
        }
        std::sort(costs.begin(), costs.end());
    }
    for (const char* mode : {"lowLatency", "balanced", "lowCPU"})
        for (const int ms : costs)
            benchmark::RegisterBenchmark((std::string("BM_ParakeetAccurateEngine_WordEndToCommitByMode/") + mode +
                                          "/window_ms:" + std::to_string(ms))
                                             .c_str(),
                                         [mode, ms](benchmark::State& s) { wordEndToCommit(s, mode, ms / 1000.0); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    return true;
}
const bool modeCasesRegistered = registerModeCases();

// Lost, duplicated and altered words per 1,000, with the scripted toolkit
// straying as a real recogniser does: 4 streams of 250 words of tone bursts
// (different seeds), instant windows.
enum class Straying { none, jitter, revision, flicker, all };

void BM_ParakeetAccurateEngine_WordsUnderRealisticAnswers(benchmark::State& state, Straying straying) {
    constexpr int kWords = 250;
    int lost = 0, duplicated = 0, altered = 0, total = 0;
    for (auto _ : state) {
        lost = duplicated = altered = total = 0;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            // Words of 0.2 to 0.4 s, 0.1 to 0.3 s apart, a longer pause now and then.
            std::vector<float> samples;
            std::vector<testing::ScriptedSpeechWord> words;
            std::uint32_t x = seed * 2654435761u;
            const auto next = [&x] {
                x = x * 1664525u + 1013904223u;
                return static_cast<double>(x >> 8) / static_cast<double>(1u << 24);
            };
            const auto silence = [&](double s) {
                samples.resize(samples.size() + static_cast<std::size_t>(s * kRate), 0.0f);
            };
            silence(0.5);
            for (int i = 0; i < kWords; ++i) {
                const double start = static_cast<double>(samples.size()) / kRate;
                const auto n = static_cast<std::size_t>((0.2 + 0.2 * next()) * kRate);
                for (std::size_t k = 0; k < n; ++k)
                    samples.push_back(0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 *
                                                                         static_cast<double>(k) / kRate)));
                words.push_back({"w" + std::to_string(i), start, static_cast<double>(samples.size()) / kRate, 0.9f});
                silence(next() < 0.1 ? 0.8 : 0.1 + 0.2 * next());
            }
            silence(2.0);
            ScriptedSpeechToolkit::addLocatorNoise(samples, seed);

            testing::ScriptedSpeechRealism realism{.seed = seed, .jitterTimes = false};
            realism.jitterTimes = straying == Straying::jitter || straying == Straying::all;
            if (straying == Straying::revision || straying == Straying::all) realism.lastWordRevisionRate = 0.3;
            if (straying == Straying::flicker || straying == Straying::all) realism.flickeringWordShare = 0.2;
            const auto answers = straying == Straying::none ? std::nullopt : std::optional(realism);
            const Matching m = matchByText(textsOf(words), playThrough(samples, words, answers, 0.0));
            lost += m.lost;
            duplicated += m.duplicated;
            altered += m.altered;
            total += kWords;
        }
    }
    const double per1000 = 1000.0 / static_cast<double>(std::max(total, 1));
    state.counters["words"] = total;
    state.counters["lost_per_1000"] = lost * per1000;
    state.counters["duplicated_per_1000"] = duplicated * per1000;
    state.counters["altered_per_1000"] = altered * per1000;
}
BENCHMARK_CAPTURE(BM_ParakeetAccurateEngine_WordsUnderRealisticAnswers, exact, Straying::none)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ParakeetAccurateEngine_WordsUnderRealisticAnswers, times_jittered, Straying::jitter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ParakeetAccurateEngine_WordsUnderRealisticAnswers, last_word_revised, Straying::revision)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ParakeetAccurateEngine_WordsUnderRealisticAnswers, confidence_flickering, Straying::flicker)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ParakeetAccurateEngine_WordsUnderRealisticAnswers, all_together, Straying::all)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

[[maybe_unused]] const bool registered = (std::atexit(printShare), true);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
