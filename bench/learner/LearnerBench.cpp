// Cost of the proficiency estimate over a 10,000-entry frequency list with
// 2,000 known lemmas, and of the word tracker recording 10,000 encounters
// (its automatic save every 50 encounters included, written to a temporary
// folder). The per_call and per_encounter counters are the figures to watch.
//
// The vocabulary store over a shared folder of 50,000 words and 1,000
// deposits: a reload read from scratch (every file parsed) and again (the
// files unchanged), adding a clicked word (a whole merge of the files and
// one deposit written), and the two exports.

#include <benchmark/benchmark.h>

#include "learner/ParetoProficiencyCalculator.h"
#include "learner/SharedVocabularyFile.h"
#include "learner/VocabularyRepository.h"
#include "learner/VocabularyViewModel.h"
#include "model/ClickableToken.h"
#include "learner/WordTracker.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"
#include "VocabularyBenchFolder.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

namespace tessarine {

namespace {

namespace fs = std::filesystem;
using ScratchDir = testsupport::TempDir;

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
            tracker.recordEncounter(words[static_cast<std::size_t>(i % lemmas)], Language::french,
                                    "Une ligne de sous-titre.");
            queue.runPending();
        }
    }
    setPer(state, "per_encounter", kEncounters);
}

void BM_WordTrackerRecord10000(benchmark::State& state) { recordEncounters(state, 400); }
BENCHMARK(BM_WordTrackerRecord10000)->Unit(benchmark::kMillisecond);

void BM_WordTrackerRecord10000WithEviction(benchmark::State& state) { recordEncounters(state, 2000); }
BENCHMARK(BM_WordTrackerRecord10000WithEviction)->Unit(benchmark::kMillisecond);

// ---- Vocabulary store ----

using benchsupport::folder;
using benchsupport::kDeposits;

using benchsupport::Store;

long minorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// page_faults: the memory the load touches for the first time, which costs
// as much as the parsing on a virtual machine. queued_ms: what the load
// leaves on the main queue (the count of the word keys), run after it.
void BM_VocabularyReloadFirst(benchmark::State& state) {
    long faults = 0;
    double queued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>(folder().locations());
        const long before = minorPageFaults();
        state.ResumeTiming();
        store->repository.reload();
        benchmark::DoNotOptimize(store->repository.vocabularyItems().size());
        state.PauseTiming();
        faults += minorPageFaults() - before;
        const auto start = std::chrono::steady_clock::now();
        store->queue.runPending();
        queued += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.counters["queued_ms"] = benchmark::Counter(queued, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VocabularyReloadFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VocabularyReloadAgain(benchmark::State& state) {
    Store store(folder().locations());
    store.repository.reload();
    for (auto _ : state) {
        store.repository.reload();
        store.queue.runPending();  // with the count of the word keys it leaves
        benchmark::DoNotOptimize(store.repository.vocabularyItems().size());
    }
    state.counters["words"] = static_cast<double>(store.repository.vocabularyItems().size());
}
BENCHMARK(BM_VocabularyReloadAgain)->Unit(benchmark::kMillisecond);

void BM_VocabularyAddFromToken(benchmark::State& state) {
    Store store(folder().locations());
    store.repository.reload();
    int n = 0;
    for (auto _ : state) {
        ClickableToken token;
        token.lemma = "ajout" + std::to_string(n++);
        token.translation = "added";
        store.repository.addFromToken(token);
    }
    folder().removeDepositsAfter(kDeposits);
}
BENCHMARK(BM_VocabularyAddFromToken)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_VocabularyExportCSV(benchmark::State& state) {
    Store store(folder().locations());
    store.repository.reload();
    for (auto _ : state) benchmark::DoNotOptimize(store.repository.exportCSV());
}
BENCHMARK(BM_VocabularyExportCSV)->Unit(benchmark::kMillisecond);

void BM_VocabularyExportAnki(benchmark::State& state) {
    Store store(folder().locations());
    store.repository.reload();
    for (auto _ : state) benchmark::DoNotOptimize(store.repository.exportAnki());
}
BENCHMARK(BM_VocabularyExportAnki)->Unit(benchmark::kMillisecond);

// ---- Vocabulary window model ----
// One filtering of the 50,000-word store, language French, search "mot1"
// (what runs 300 ms after the last key), for each level filter and each sort
// order; and one refresh (the store's list copied and its search keys made).

void BM_VocabularyApplyFilters(benchmark::State& state) {
    Store store(folder().locations());
    store.repository.reload();
    VocabularyViewModel model(store.repository, store.queue);
    const auto filter = allCases<VocabularyFilter>()[static_cast<std::size_t>(state.range(0))];
    const auto sort = allCases<SortOption>()[static_cast<std::size_t>(state.range(1))];
    model.setSelectedLanguage(Language::french);
    model.setSelectedFilter(filter);
    model.setSortOption(sort);
    model.setSearchQuery("mot1");
    store.queue.advance(seconds(0.3));
    for (auto _ : state) {
        model.applyFilters();
        benchmark::DoNotOptimize(model.state().filteredItems.size());
    }
    state.SetLabel(std::string(rawValue(filter)) + " / " + std::string(rawValue(sort)));
    state.counters["shown"] = static_cast<double>(model.state().filteredItems.size());
}
BENCHMARK(BM_VocabularyApplyFilters)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0}})
    ->ArgsProduct({{0}, {1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

void BM_VocabularyViewModelRefresh(benchmark::State& state) {
    Store store(folder().locations());
    store.repository.reload();
    VocabularyViewModel model(store.repository, store.queue);
    for (auto _ : state) {
        model.refresh();
        benchmark::DoNotOptimize(model.state().filteredItems.size());
    }
}
BENCHMARK(BM_VocabularyViewModelRefresh)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
