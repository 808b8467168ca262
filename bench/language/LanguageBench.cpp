// Word data: parsing the largest lexicon (dict-de-en) and the English lemma
// table; a dictionary-pack lookup per word with and without an index on
// `word` (the companion's files may have none); the dictionary loader's
// lookups with the lexicon resident (plain, and English through the lemma
// rules), the first lookup of a pair, eviction thrash over four pairs; the
// difficulty test per word, and the English word levels' load. The files are those the build makes from
// Debian's dictionaries.

#include <benchmark/benchmark.h>

#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/DifficultyScorer.h"
#include "language/LemmaTable.h"
#include "language/Lexicon.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/DictionaryPackFile.h"
#include "support/OfflineWordLookup.h"
#include "support/TempDir.h"

#include <malloc.h>

#include <chrono>
#include <future>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessarine {

namespace {

namespace fs = std::filesystem;
const fs::path kDictionaries = TESSARINE_DICTIONARIES_DIR;

std::string readOrDie(const fs::path& path) {
    auto bytes = readFile(path);
    if (!bytes) {
        std::fprintf(stderr, "bench_language: %s is missing (build the language_dictionaries target)\n", path.c_str());
        std::exit(1);
    }
    return *bytes;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

void BM_ParseLexiconGermanEnglish(benchmark::State& state) {
    const std::string bytes = readOrDie(kDictionaries / "dict-de-en.tsv");
    std::size_t headwords = 0, memory = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto table = std::make_unique<Lexicon::Table>();
        table->reserve(Lexicon::kExpectedHeadwords);
        parseLexicon(bytes, '\n', '#', *table);
        benchmark::DoNotOptimize(*table);
        // Freeing the table (at eviction) is not part of the parse.
        state.PauseTiming();
        memory = heapInUse() - before;
        headwords = table->size();
        table.reset();
        state.ResumeTiming();
    }
    state.counters["headwords"] = static_cast<double>(headwords);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["table_MB"] = static_cast<double>(memory) / 1e6;
}
BENCHMARK(BM_ParseLexiconGermanEnglish)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseLemmaTable(benchmark::State& state) {
    const std::string bytes = readOrDie(kDictionaries / "lemma-en.tsv");
    std::size_t forms = 0;
    for (auto _ : state) {
        auto table = std::make_unique<LemmaTable>(parseLemmaTable(bytes));
        benchmark::DoNotOptimize(*table);
        state.PauseTiming();
        forms = table->rows.size();
        table.reset();
        state.ResumeTiming();
    }
    state.counters["forms"] = static_cast<double>(forms);
}
BENCHMARK(BM_ParseLemmaTable)->Unit(benchmark::kMillisecond)->Iterations(5);

// A pack in the companion's shape from the German-English lexicon's rows.
struct PackFixture {
    testsupport::TempDir dir;
    std::vector<std::string> words;
    std::size_t packWords = 0;

    explicit PackFixture(bool indexed) {
        Lexicon::Table table;
        parseLexicon(readOrDie(kDictionaries / "dict-de-en.tsv"), '\n', '#', table);
        std::vector<testsupport::DictionaryPackWord> rows;
        rows.reserve(table.size());
        for (const auto& [word, entries] : table) {
            std::string tr;
            for (const std::string& g : entries.front().glosses) tr += (tr.empty() ? "" : "|") + g;
            rows.push_back({word, std::nullopt, std::nullopt, std::nullopt, tr, std::nullopt});
            if (words.size() < 1000 && rows.size() % 97 == 0) words.push_back(word);
        }
        packWords = rows.size();
        testsupport::writeDictionaryPack(dir.path() / "de-en.sqlite", rows, indexed);
    }
};

void packLookup(benchmark::State& state, bool indexed) {
    PackFixture fixture(indexed);
    NullLog log;
    SqliteDictionaryPacks packs(log, fixture.dir.path());
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        if (packs.query(fixture.words[i++ % fixture.words.size()], "de-en")) ++found;
    }
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["pack_words"] = static_cast<double>(fixture.packWords);
}
void BM_PackLookupIndexed(benchmark::State& state) { packLookup(state, true); }
void BM_PackLookupNoIndex(benchmark::State& state) { packLookup(state, false); }
BENCHMARK(BM_PackLookupIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackLookupNoIndex)->Unit(benchmark::kMicrosecond)->Iterations(50);

// The dictionary loader on the generated lexicons, measured on its worker
// (the hop from the main thread and back is left out).
struct LoaderFixture : testsupport::OfflineWordLookup {
    LoaderFixture() : OfflineWordLookup({kDictionaries}) {}

    // Seconds per lookup of `words`, all answered on the worker at once.
    double timeResident(const std::vector<std::string>& words, Language s, Language t, std::size_t& found) {
        double elapsed = 0;
        loader().runOnWorkerAndWait([&] {
            const auto start = std::chrono::steady_clock::now();
            for (const std::string& w : words)
                loader().lookupOnWorker(w, s, t, std::nullopt,
                                        [&](std::optional<LexiconEntry> r) { found += r ? 1 : 0; });
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        return elapsed / static_cast<double>(words.size());
    }
};

// Every `step`-th first field of a TSV file, as written (headwords, forms).
std::vector<std::string> firstFields(const fs::path& file, std::size_t step) {
    const std::string bytes = readOrDie(file);
    std::vector<std::string> out;
    std::size_t line = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        if (bytes[at] != '#' && line++ % step == 0) out.push_back(bytes.substr(at, bytes.find('\t', at) - at));
        at = end + 1;
    }
    return out;
}

void BM_LoaderLookupResident(benchmark::State& state) {
    LoaderFixture f;
    std::vector<std::string> words = firstFields(kDictionaries / "dict-fr-en.tsv", 7);
    for (std::string& w : words) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));  // as shown
    f.lookup(words.front(), Language::french, Language::english);  // resident from now on
    std::size_t found = 0;
    for (auto _ : state) state.SetIterationTime(f.timeResident(words, Language::french, Language::english, found));
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(words.size() * state.iterations());
}
// Each iteration times a pass over all the words; its time is per word.
BENCHMARK(BM_LoaderLookupResident)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_LoaderLookupEnglishLemmaRules(benchmark::State& state) {
    LoaderFixture f;
    const std::vector<std::string> forms = firstFields(kDictionaries / "lemma-en.tsv", 97);
    f.lookup("swim", Language::english, Language::french);  // lexicon and lemma table resident
    std::size_t found = 0;
    for (auto _ : state) state.SetIterationTime(f.timeResident(forms, Language::english, Language::french, found));
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(forms.size() * state.iterations());
}
BENCHMARK(BM_LoaderLookupEnglishLemmaRules)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_LoaderColdLoad(benchmark::State& state, Language source, Language target, const char* word) {
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<LoaderFixture>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f->lookup(word, source, target));
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_LoaderColdLoad, en_fr, Language::english, Language::french, "swim")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LoaderColdLoad, de_en, Language::german, Language::english, "haus")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Four pairs used in turn with three resident: every lookup reads a file again.
void BM_LoaderEvictionThrash(benchmark::State& state) {
    LoaderFixture f;
    const std::vector<std::pair<Language, Language>> pairs{{Language::french, Language::english},
                                                           {Language::english, Language::french},
                                                           {Language::spanish, Language::english},
                                                           {Language::english, Language::spanish}};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [s, t] = pairs[i++ % pairs.size()];
        benchmark::DoNotOptimize(f.lookup("casa", s, t));
    }
}
BENCHMARK(BM_LoaderEvictionThrash)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_IsDifficult(benchmark::State& state) {
    testing::ManualMainQueue queue;
    NullLog log;
    // As the program builds them: the English list is made by the build.
    ParetoProficiencyCalculator calculator(
        queue, log, std::vector<std::filesystem::path>{TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR});
    DifficultyScorer scorer(calculator, log, {TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR});
    scorer.ensureLoaded(Language::english);
    const std::vector<std::string> words{"The",      "house,", "swimming", "«hello»", "Nevertheless.",
                                         "quixotic", "it's",   "world!",   "and",     "zygote"};
    std::size_t i = 0, difficult = 0;
    for (auto _ : state) difficult += scorer.isDifficult(words[i++ % words.size()], Language::english, 0.8) ? 1 : 0;
    state.counters["difficult_share"] = static_cast<double>(difficult) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IsDifficult)->Unit(benchmark::kNanosecond);

// The English word levels made resident as the program does it when English
// is the learner language: the calculator reads and decodes frequency-en.json
// and the scorer copies its table and adds the graded words the list lacks.
// TESSARINE_BENCH_ENGLISH_LIST_DIR names a folder whose frequency-en.json is
// read instead (to measure another list with the same code).
void BM_EnglishWordLevelsLoad(benchmark::State& state) {
    std::vector<fs::path> folders{TESSARINE_RESOURCES_DIR, kDictionaries};
    if (const char* other = std::getenv("TESSARINE_BENCH_ENGLISH_LIST_DIR")) folders.insert(folders.begin(), other);
    std::size_t words = 0, memory = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        testing::ManualMainQueue queue;
        NullLog log;
        ParetoProficiencyCalculator calculator(queue, log, folders);
        DifficultyScorer scorer(calculator, log, folders);
        scorer.ensureLoaded(Language::english);
        queue.runPending();
        memory = heapInUse() - before;
        words = scorer.frequencyCache().at(Language::english).size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["scored_words"] = static_cast<double>(words);
    state.counters["resident_MiB"] = static_cast<double>(memory) / (1024.0 * 1024.0);
}
BENCHMARK(BM_EnglishWordLevelsLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
