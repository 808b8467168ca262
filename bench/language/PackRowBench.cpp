// One lookup of a dictionary pack's row far past its bounds (a 50 MB
// translation list of 10,000 pieces and a 5 MB definition of short phrases,
// the worst case for the refinement) beside an ordinary row of the same pack:
// what a cue waits for when its word has such a row.

#include <benchmark/benchmark.h>

#include "language/SharedDictionaries.h"
#include "platform/Log.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "support/DictionaryPackFile.h"
#include "support/TempDir.h"

#include <memory>
#include <string>

namespace tessarine {
namespace {

struct HugeRowPack {
    testsupport::TempDir dir;
    HugeRowPack() {
        std::string translations;
        for (int i = 0; i < 10000; ++i) {
            if (i > 0) translations += '|';
            translations += "sens " + std::to_string(i) + " ";
            translations.append(5000, 'e');
        }
        std::string definition;
        while (definition.size() < (5u << 20)) definition += "mot, ";
        testsupport::writeDictionaryPack(dir.path() / "it-fr.sqlite",
                                         {{"casa", "ˈkaːsa", "n", definition, translations, "la casa"},
                                          {"gatto", std::nullopt, "n", "chat", "chat|matou", std::nullopt}},
                                         true);
    }
};

HugeRowPack& pack() {
    static HugeRowPack instance;
    return instance;
}

void lookup(benchmark::State& state, const char* word) {
    NullLog log;
    SqliteDictionaryPacks packs(log, pack().dir.path());
    SharedDictionaries dictionaries(packs);
    dictionaries.lookup(word, Language::italian, Language::french);  // the first read is not measured here
    for (auto _ : state) benchmark::DoNotOptimize(dictionaries.lookup(word, Language::italian, Language::french));
}
// The first lookup of the huge row, on a fresh reader each time (a reader
// keeps a row it had to cut).
void BM_PackLookupHugeRowFirst(benchmark::State& state) {
    NullLog log;
    for (auto _ : state) {
        state.PauseTiming();
        auto packs = std::make_unique<SqliteDictionaryPacks>(log, pack().dir.path());
        SharedDictionaries dictionaries(*packs);
        packs->hasPack("it-fr");
        state.ResumeTiming();
        benchmark::DoNotOptimize(dictionaries.lookup("casa", Language::italian, Language::french));
    }
}
void BM_PackLookupHugeRowAgain(benchmark::State& state) { lookup(state, "casa"); }
void BM_PackLookupOrdinaryRow(benchmark::State& state) { lookup(state, "gatto"); }
BENCHMARK(BM_PackLookupHugeRowFirst)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PackLookupHugeRowAgain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackLookupOrdinaryRow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();
