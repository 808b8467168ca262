// Costs of the engine-independent speech pieces against the time they have.
// Each benchmark reports its time per unit (per_frame, per_hop,
// per_sentence), and after the run the program prints the ratios:
//  - voice detection runs on the capture thread for every buffer (a sort of
//    up to 150 frame levels per 20 ms frame): its time per second of audio;
//  - the word merger runs once per transducer hop on an 8 s hypothesis of
//    about 25 words: its time as a share of the 0.32 s hop;
//  - word splitting of a sentence runs for every GPU window: its time as a
//    share of the 1.0 s partial interval.

#include <benchmark/benchmark.h>

#include "speech/EnergyVAD.h"
#include "speech/StreamingWordMerger.h"
#include "speech/UtteranceSegmenter.h"
#include "speech/WordJoiner.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tessarine {

namespace {

constexpr int kSpeechBenchRate = 16000;

void printRatios();

// Wall time of the benchmark loop divided by the time budget it covers, by
// what was measured; printed when the program ends (the last run of each
// benchmark counts).
std::map<std::string, double>& ratios() {
    static std::map<std::string, double> r;
    static const bool printAtExit = (std::atexit(printRatios), true);
    (void)printAtExit;
    return r;
}

void printRatios() {
    std::printf("\nRatios (time spent / time available):\n");
    for (const auto& [what, ratio] : ratios())
        std::printf("  %-62s %.7f  (%.5f %%)\n", what.c_str(), ratio, ratio * 100.0);
}

class LoopTimer {
public:
    LoopTimer() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

void recordRatio(const benchmark::State& state, const std::string& what, double loopSeconds,
                 double budgetPerIteration) {
    const double budget = budgetPerIteration * static_cast<double>(state.iterations());
    if (budget > 0) ratios()[what] = loopSeconds / budget;
}

// Ten seconds of speech-like sound: noise whose loudness rises and falls
// like syllables, with pauses.
std::vector<float> speechLikeSound() {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> samples(static_cast<std::size_t>(10 * kSpeechBenchRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSpeechBenchRate;
        const double syllables = std::max(0.0, std::sin(2 * M_PI * 4.0 * t));
        const double phrases = std::fmod(t, 2.5) < 2.0 ? 1.0 : 0.02;
        samples[i] = static_cast<float>(0.2 * syllables * phrases + 0.002) * noise(random);
    }
    return samples;
}

void BM_EnergyVAD_CaptureBuffers(benchmark::State& state) {
    const std::vector<float> sound = speechLikeSound();
    constexpr std::size_t kBuffer = 1365;  // one 4096-frame tap at 48 kHz, converted
    EnergyVAD vad(kSpeechBenchRate, EnergyVAD::Configuration::speechEngines());
    std::int64_t position = 0;
    std::size_t offset = 0;
    LoopTimer timer;
    for (auto _ : state) {
        if (offset + kBuffer > sound.size()) offset = 0;
        vad.process(std::span<const float>(sound.data() + offset, kBuffer), position);
        offset += kBuffer;
        position += static_cast<std::int64_t>(kBuffer);
        benchmark::DoNotOptimize(vad.lastSpeechSample());
    }
    const double audioSeconds = static_cast<double>(kBuffer) / kSpeechBenchRate;
    recordRatio(state, "voice detector, share of real time on the capture thread", timer.seconds(), audioSeconds);
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(kBuffer) / 320.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnergyVAD_CaptureBuffers);

// A long talk of words 0.32 s apart, and the 8 s hypotheses a transducer
// would produce every 0.32 s hop over it.
struct Talk {
    std::vector<std::vector<TimedWord>> hypotheses;
    std::vector<double> audioTimes;
};

Talk makeTalk(int hops) {
    static const char* vocabulary[] = {"the",       "learner", "watches", "a",         "video", "while",
                                       "subtitles", "appear",  "word",    "by",        "word",  "and",
                                       "every",     "line",    "is",      "translated"};
    Talk talk;
    const double hop = 0.32, window = 8.0, wordSpacing = 0.32;
    for (int h = 1; h <= hops; ++h) {
        const double end = h * hop;
        std::vector<TimedWord> words;
        for (int i = static_cast<int>(std::max(0.0, end - window) / wordSpacing);; ++i) {
            const double start = i * wordSpacing;
            if (start + 0.25 > end) break;
            if (start < end - window) continue;
            std::string text = vocabulary[i % 16];
            if (i % 9 == 8) text += ",";
            words.push_back(TimedWord::make(text, start, start + 0.25, i % 13 == 0 ? 0.3f : 0.9f));
        }
        talk.hypotheses.push_back(std::move(words));
        talk.audioTimes.push_back(end);
    }
    return talk;
}

void BM_StreamingWordMerger_Hop(benchmark::State& state) {
    constexpr int kHops = 400;
    const Talk talk = makeTalk(kHops);
    std::size_t wordsPerHypothesis = talk.hypotheses.back().size();
    LoopTimer timer;
    for (auto _ : state) {
        StreamingWordMerger merger;
        for (int h = 0; h < kHops; ++h)
            benchmark::DoNotOptimize(merger.ingest(talk.hypotheses[static_cast<std::size_t>(h)],
                                                   talk.audioTimes[static_cast<std::size_t>(h)]));
    }
    state.counters["words_per_hypothesis"] = static_cast<double>(wordsPerHypothesis);
    state.counters["per_hop"] =
        benchmark::Counter(kHops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    recordRatio(state, "word merger, share of the 0.32 s hop", timer.seconds(), kHops * 0.32);
}
BENCHMARK(BM_StreamingWordMerger_Hop)->Unit(benchmark::kMillisecond);

void BM_UtteranceSegmenter_SplitWords(benchmark::State& state, const char* code, const char* sentence) {
    std::size_t words = 0;
    LoopTimer timer;
    for (auto _ : state) {
        auto split = UtteranceSegmenter::splitWords(sentence, code);
        words = split.size();
        benchmark::DoNotOptimize(split);
    }
    state.counters["words"] = static_cast<double>(words);
    state.counters["per_sentence"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    recordRatio(state, std::string("word split (") + code + "), share of the 1.0 s partial interval", timer.seconds(),
                1.0);
}
BENCHMARK_CAPTURE(BM_UtteranceSegmenter_SplitWords, japanese, "ja",
                  "昨日は友達と一緒に東京の新しい美術館へ行って、とても面白い展示を見ました。")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UtteranceSegmenter_SplitWords, chinese, "zh",
                  "我们今天下午去图书馆借了几本关于历史和文化的书，然后在公园里散步。")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UtteranceSegmenter_SplitWords, english, "en",
                  "Yesterday we went to the new museum in town and saw a very interesting exhibition.")
    ->Unit(benchmark::kMicrosecond);

// The build's Japanese word list ("words-ja.txt"); without it nothing is joined.
const std::filesystem::path kJapaneseWords = std::filesystem::path(TESSARINE_DICTIONARIES_DIR) / "words-ja.txt";

void BM_UtteranceSegmenter_SplitWordsJoined(benchmark::State& state) {
    const WordJoiner joiner(kJapaneseWords);
    const char* sentence = "昨日は友達と一緒に東京の新しい美術館へ行って、とても面白い展示を見ました。";
    std::size_t words = UtteranceSegmenter::splitWords(sentence, "ja", &joiner).size();  // reads the list
    LoopTimer timer;
    for (auto _ : state) {
        auto split = UtteranceSegmenter::splitWords(sentence, "ja", &joiner);
        words = split.size();
        benchmark::DoNotOptimize(split);
    }
    state.counters["words"] = static_cast<double>(words);
    state.counters["per_sentence"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    recordRatio(state, "word split (ja, joined), share of the 1.0 s partial interval", timer.seconds(), 1.0);
}
BENCHMARK(BM_UtteranceSegmenter_SplitWordsJoined)->Unit(benchmark::kMicrosecond);

// Reading the word list: the first Japanese line of a run waits for it.
void BM_WordJoiner_ReadList(benchmark::State& state) {
    for (auto _ : state) {
        const WordJoiner joiner(kJapaneseWords);
        benchmark::DoNotOptimize(joiner.join({"食", "べ"}));
    }
}
BENCHMARK(BM_WordJoiner_ReadList)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
