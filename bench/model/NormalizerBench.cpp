// Cost of the word normaliser and of the trailing-punctuation strip per word,
// over a mixed list of real words (English, French, German, Spanish, Chinese,
// Japanese; see make_normalizer_words.py). The per_word counter (time per word) is the
// figure to watch.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "model/TokenAnalyzer.h"

namespace {

using tessarine::TokenAnalyzer;

const std::vector<std::string>& words() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        std::ifstream in(TESSARINE_RESOURCES_DIR "/bench/normalizer-words.txt");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) out.push_back(line);
        }
        if (out.empty()) {
            std::fprintf(stderr, "bench_normalizer: no words in resources/bench/normalizer-words.txt\n");
            std::exit(1);
        }
        // A fast path that disagrees with the plain Unicode pipeline would make
        // the figures meaningless.
        for (const auto& w : out) {
            if (TokenAnalyzer::normalize(w) != TokenAnalyzer::normalizeReference(w)) {
                std::fprintf(stderr, "bench_normalizer: fast path differs for \"%s\"\n", w.c_str());
                std::exit(1);
            }
        }
        return out;
    }();
    return list;
}

void setPerWord(benchmark::State& state, std::size_t count) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["per_word"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The list split by kind of word: 0 all, 1 ASCII, 2 other alphabetic
// scripts (accents, umlauts), 3 Chinese and Japanese.
const std::vector<std::string>& wordsOfKind(std::int64_t kind) {
    static const std::vector<std::vector<std::string>> kinds = [] {
        std::vector<std::vector<std::string>> out(4);
        for (const auto& w : words()) {
            bool ascii = true, cjk = false;
            for (unsigned char c : w) ascii = ascii && c < 0x80;
            // Kana, CJK punctuation and ideographs all start with E3..E9 in UTF-8.
            for (unsigned char c : w) cjk = cjk || (c >= 0xE3 && c <= 0xE9);
            out[0].push_back(w);
            out[ascii ? 1 : cjk ? 3 : 2].push_back(w);
        }
        return out;
    }();
    return kinds.at(static_cast<std::size_t>(kind));
}

template <std::string (*Operation)(std::string_view)>
void perWord(benchmark::State& state) {
    const auto& list = wordsOfKind(state.range(0));
    for (auto _ : state) {
        for (const auto& w : list) benchmark::DoNotOptimize(Operation(w));
    }
    setPerWord(state, list.size());
}

void BM_normalize(benchmark::State& state) { perWord<&TokenAnalyzer::normalize>(state); }
void BM_normalizeReference(benchmark::State& state) { perWord<&TokenAnalyzer::normalizeReference>(state); }
void BM_stripTrailingPunctuation(benchmark::State& state) { perWord<&TokenAnalyzer::stripTrailingPunctuation>(state); }

}  // namespace

BENCHMARK(BM_normalize)->DenseRange(0, 3);
BENCHMARK(BM_normalizeReference)->DenseRange(0, 3);
BENCHMARK(BM_stripTrailingPunctuation)->DenseRange(0, 3);
BENCHMARK_MAIN();
