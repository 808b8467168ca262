// Word data: parsing the largest lexicon (dict-de-en) and the English lemma
// table, and a dictionary-pack lookup per word with and without an index on
// `word` (the companion's files may have none). The files are those the build
// makes from Debian's dictionaries.

#include <benchmark/benchmark.h>

#include "language/LemmaTable.h"
#include "language/Lexicon.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "support/DictionaryPackFile.h"
#include "support/TempDir.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tessarine;

const fs::path kDictionaries = TESSARINE_DICTIONARIES_DIR;

std::string readOrDie(const fs::path& path) {
    auto bytes = readFile(path);
    if (!bytes) {
        std::fprintf(stderr, "bench_language: %s is missing (build the language_dictionaries target)\n",
                     path.c_str());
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

}  // namespace

BENCHMARK_MAIN();
