// Translation benchmarks.
//
// LiveLineRoundTrip: translateLive from the main thread to a backend that
// answers at once, through the service's queue, the worker thread and back
// on the Qt main queue: the engine's own overhead per request, to set
// against the 0.5 s between live translations (0.1 % of it is 0.5 ms).
// ApertiumBatch/N: one batch of N English lines to Spanish on the machine's
// Apertium (apertium-eng-spa), against the 5 s limit of a live line.
// LiveLineEnglishToFrench: a live line of real text from English to French
// through the engine and Apertium's two legs (through Catalan, else
// Spanish), median.
// CacheBytesPerEntry: heap bytes per cache entry with the cache at its bound
// of 10,000 entries of typical subtitle lines.

#include "language/AppleTranslationService.h"
#include "language/RecentCache.h"
#include "language/TranslationEngine.h"
#include "language/TranslationWorker.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/apertium/ApertiumTranslationBackend.h"
#include "platform/linux/PosixProcessRunner.h"
#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <string>
#include <vector>

namespace tessarine {
namespace {

// Answers every request at once.
class ImmediateBackend final : public TranslationBackend {
public:
    TranslationAvailability availability(std::string_view, std::string_view) const override {
        return TranslationAvailability::installed;
    }
    std::vector<TranslationBackendResponse> translate(std::string_view, std::string_view,
                                                      const std::vector<TranslationBackendRequest>& requests, Duration,
                                                      std::stop_token) override {
        std::vector<TranslationBackendResponse> responses;
        for (const auto& r : requests) responses.push_back({r.clientIdentifier, "es " + r.text});
        return responses;
    }
};

// The live subtitles ask for a translation at most this often.
constexpr Duration kLiveInterval = seconds(0.5);

double secondsPerIteration(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return state.iterations() == 0 ? 0.0 : elapsed.count() / static_cast<double>(state.iterations());
}

// A subtitle line of typical length, different for each n.
std::string subtitleLine(std::size_t n) {
    return "and then we went down to the harbour to watch the boats, line " + std::to_string(n);
}

// The translation engine on `backend`, its service's worker thread and the
// Qt main queue, as the program makes it (no word glosses).
struct EngineRig {
    explicit EngineRig(TranslationBackend& backend) : service(backend, worker, queue, defaults) {}

    // Translates one live line, waiting on the main queue for its answer.
    void translateLive(const std::string& text, Language source, Language target) {
        auto line = engine.translateLive(text, source, target);
        line.start([&] { loop.quit(); });
        if (!line.isDone()) loop.exec();
        benchmark::DoNotOptimize(line.result());
    }

    SystemClock clock;
    QtMainQueue queue{clock};
    ThreadTranslationWorker worker;
    MemoryUserDefaults defaults;
    NullLog log;
    AppleTranslationService service;
    TranslationEngine engine{service,
                             [](std::string, Language, Language) -> Async<std::vector<std::string>> {
                                 co_return std::vector<std::string>{};
                             },
                             queue, log};
    QEventLoop loop;
};

void LiveLineRoundTrip(benchmark::State& state) {
    ImmediateBackend backend;
    EngineRig rig(backend);
    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) rig.translateLive(subtitleLine(n++), Language::english, Language::spanish);
    state.counters["of_live_interval_%"] = 100.0 * secondsPerIteration(start, state) / kLiveInterval.count();
}
BENCHMARK(LiveLineRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Whether the machine's Apertium has a way from `source` to `target`; the
// benchmark is skipped with `missing` when it has none.
bool hasWay(benchmark::State& state, const ApertiumTranslationBackend& backend, const char* source, const char* target,
            const char* missing) {
    if (backend.availability(source, target) == TranslationAvailability::installed) return true;
    state.SkipWithError(missing);
    return false;
}

void ApertiumBatch(benchmark::State& state) {
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    if (!hasWay(state, backend, "en", "es", "apertium-eng-spa is not installed (scripts/setup installs it)")) return;
    std::vector<TranslationBackendRequest> requests;
    for (int i = 0; i < state.range(0); ++i)
        requests.push_back({std::to_string(i), subtitleLine(static_cast<std::size_t>(i))});
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto responses = backend.translate("en", "es", requests, seconds(10), {});
        if (responses.size() != requests.size()) state.SkipWithError("batch lost lines");
        benchmark::DoNotOptimize(responses);
    }
    state.counters["of_live_limit_%"] =
        100.0 * secondsPerIteration(start, state) / TranslationEngine::kLiveTimeLimit.count();
}
BENCHMARK(ApertiumBatch)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A live line from English to French, the default learner's pair, through
// the whole engine: the service's queue, the worker thread and the machine's
// Apertium, English to Catalan then Catalan to French (through Spanish when
// the Catalan legs are missing), kept running between lines. The lines are
// real translated text (the reference set's); the first iteration, which
// starts the pipelines, is left out of the median.
void LiveLineEnglishToFrench(benchmark::State& state) {
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    if (!hasWay(state, backend, "en", "fr", "no English-French legs are installed (scripts/setup installs them)"))
        return;
    std::vector<std::string> lines;
    {
        std::ifstream in(std::string(TESSARINE_SOURCE_DIR) + "/tests/language/fixtures/reference/lines-en-fr.tsv");
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find('\t')));
    }
    if (lines.empty()) {
        state.SkipWithError("no reference lines");
        return;
    }
    EngineRig rig(backend);
    std::vector<double> times;
    std::size_t n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rig.translateLive(lines[n++ % lines.size()], Language::english, Language::french);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (times.size() > 1) {
        std::vector<double> live(times.begin() + 1, times.end());
        std::sort(live.begin(), live.end());
        state.counters["first_line_s"] = times.front();
        state.counters["median_s"] = live[live.size() / 2];
    }
}
BENCHMARK(LiveLineEnglishToFrench)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(71);

void CacheBytesPerEntry(benchmark::State& state) {
    const std::size_t capacity = TranslationEngine::kCacheCapacity;
    double bytesPerEntry = 0;
    for (auto _ : state) {
        const auto before = mallinfo2().uordblks;
        {
            RecentCache<std::string> cache(capacity);
            for (std::size_t i = 0; i < capacity + 100; ++i)
                cache.store("en_es_" + subtitleLine(i),
                            "y luego bajamos al puerto a ver los barcos, línea " + std::to_string(i));
            bytesPerEntry = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(cache.size());
            benchmark::DoNotOptimize(cache);
        }
    }
    state.counters["bytes_per_entry"] = bytesPerEntry;
    state.counters["MB_at_bound"] = bytesPerEntry * static_cast<double>(capacity) / 1e6;
}
BENCHMARK(CacheBytesPerEntry)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessarine

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
