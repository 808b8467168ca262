// Cost of the proficiency estimate over a 10,000-entry frequency list with
// 2,000 known lemmas, and of the word tracker recording 10,000 encounters
// (its automatic save every 50 encounters included, written to a temporary
// folder). The per_call and per_encounter counters are the figures to watch.

#include <benchmark/benchmark.h>

#include "learner/ParetoProficiencyCalculator.h"
#include "learner/WordTracker.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/testing/ManualMainQueue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tessarine;

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "tessarine-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "bench_learner: cannot make a temporary folder\n");
            std::exit(1);
        }
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string word(int i) { return "word" + std::to_string(i); }

void setPer(benchmark::State& state, const char* name, double count) {
    state.counters[name] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProficiencyEstimate(benchmark::State& state) {
    constexpr int kEntries = 10000;
    constexpr int kKnown = 2000;
    ScratchDir dir;
    WordFrequencyList list{Language::french, {}};
    for (int i = 1; i <= kEntries; ++i)
        list.words.push_back(WordFrequencyData{word(i), i, 1e6 / i, ParetoProficiencyCalculator::estimatedCoverage(i)});
    atomicWriteFile(dir.path() / "frequency-fr.json", list.toJson().dump());

    testing::ManualMainQueue queue;
    NullLog log;
    ParetoProficiencyCalculator calculator(queue, log, dir.path());
    calculator.loadFrequencyList(Language::french);

    std::vector<VocabularyItem> items;
    TrackedLemmas encounters;
    const MasteryLevel levels[] = {MasteryLevel::new_, MasteryLevel::learning, MasteryLevel::familiar,
                                   MasteryLevel::mastered};
    for (int k = 0; k < kKnown; ++k) {
        VocabularyItem item;
        item.lemma = word(1 + k * 5);  // spread over the whole list
        item.language = Language::french;
        item.masteryLevel = levels[k % 4];
        items.push_back(item);
        encounters[item.lemma] = k % 20;
    }
    for (auto _ : state) {
        auto result = calculator.calculateProficiency(Language::french, items, encounters, std::nullopt);
        benchmark::DoNotOptimize(result);
    }
    setPer(state, "per_call", 1);
}
BENCHMARK(BM_ProficiencyEstimate)->Unit(benchmark::kMicrosecond);

// `lemmas` distinct lemmas met in turn; above 500 every new one evicts.
void recordEncounters(benchmark::State& state, int lemmas) {
    constexpr int kEncounters = 10000;
    ScratchDir dir;
    testing::ManualMainQueue queue;
    NullLog log;
    std::vector<std::string> words;
    for (int i = 0; i < lemmas; ++i) words.push_back(word(i));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dir.path() / "word_encounters.json");
        WordTracker tracker(queue, log, dir.path() / "word_encounters.json");
        state.ResumeTiming();
        for (int i = 0; i < kEncounters; ++i) {
            tracker.recordEncounter(words[static_cast<std::size_t>(i % lemmas)], Language::french, "Une ligne de sous-titre.");
            queue.runPending();
        }
    }
    setPer(state, "per_encounter", kEncounters);
}

void BM_WordTrackerRecord10000(benchmark::State& state) { recordEncounters(state, 400); }
BENCHMARK(BM_WordTrackerRecord10000)->Unit(benchmark::kMillisecond);

void BM_WordTrackerRecord10000WithEviction(benchmark::State& state) { recordEncounters(state, 2000); }
BENCHMARK(BM_WordTrackerRecord10000WithEviction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
