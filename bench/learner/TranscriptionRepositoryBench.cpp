// Cost of the session store with 200 stored sessions of 300 lines each (about
// 15 MB of JSON): one whole rewrite of the sessions file (what every save,
// favourite change and deletion asks of the writer thread, waited for here),
// the main thread's part of saving a new 300-line recording on top of 199
// stored ones, and reading the file at start-up (the main thread's part, and
// the store's reading thread until what it read is in). Written to a
// temporary folder.

#include <benchmark/benchmark.h>

#include "learner/TranscriptionRepository.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace tessarine {

namespace {

namespace fs = std::filesystem;
constexpr int kLines = 300;

using SessionScratchDir = testsupport::TempDir;

TranscriptionSegment line(int i) {
    return TranscriptionSegment{Uuid::random(),
                                i * 2.5,
                                i * 2.5 + 2.4,
                                "Une phrase ordinaire de sous-titre numéro " + std::to_string(i) + " pour la mesure",
                                std::string("An ordinary subtitle sentence for the measurement"),
                                0.91f,
                                "fr"};
}

// The sessions file with `count` sessions.
void writeSessions(const fs::path& folder, int count) {
    auto sessions = nlohmann::json::array();
    for (int s = 0; s < count; ++s) {
        TranscriptionSession session;
        session.id = Uuid::random();
        session.title = "Transcription " + std::to_string(s);
        session.language = "fr";
        session.createdAt = Date::fromUnixSeconds(1741944413 + s * 3600.0);
        session.updatedAt = session.createdAt;
        for (int i = 0; i < kLines; ++i) session.segments.push_back(line(i));
        session.duration = session.segments.back().endTime;
        sessions.push_back(session.toJson());
    }
    atomicWriteFile(folder / TranscriptionRepository::kSessionsFileName, sessions.dump());
}

void BM_RewriteTheSessionsFile(benchmark::State& state) {
    SessionScratchDir dir;
    writeSessions(dir.path(), 200);
    testing::ManualMainQueue queue;
    NullLog log;
    TranscriptionRepository store(queue, log, dir.path());
    store.flush();  // the read at start taken in
    const TranscriptionSession first = store.sessions().front();
    for (auto _ : state) {
        store.toggleFavorite(first);
        store.flush();
    }
    state.counters["sessions"] = static_cast<double>(store.sessions().size());
    state.counters["file_MB"] =
        static_cast<double>(fs::file_size(dir.path() / TranscriptionRepository::kSessionsFileName)) / 1e6;
}
BENCHMARK(BM_RewriteTheSessionsFile)->Unit(benchmark::kMillisecond);

// The main thread's part of the save at a stop (the figure to watch), and,
// as worker_ms, the worker's encoding and writing of the file after it.
void BM_SaveTheTwoHundredthRecording(benchmark::State& state) {
    SessionScratchDir dir;
    double worker = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeSessions(dir.path(), 199);
        testing::ManualMainQueue queue;
        NullLog log;
        TranscriptionRepository store(queue, log, dir.path());
        store.flush();
        store.startSession("Transcription 200", TranscriptionSource::liveCapture, "fr");
        for (int i = 0; i < kLines; ++i) store.addSegment(line(i));
        state.ResumeTiming();
        store.saveCurrentSession();
        benchmark::DoNotOptimize(store.sessions().size());
        state.PauseTiming();
        const auto began = std::chrono::steady_clock::now();
        store.flush();
        worker += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        state.ResumeTiming();
    }
    state.counters["worker_ms"] = worker / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveTheTwoHundredthRecording)->Unit(benchmark::kMillisecond)->Iterations(5);

// The main thread's time (making the store, then taking in what its thread
// read), and, as reader_ms, the time from making the store until the read
// is ready to be taken in.
void BM_LoadTwoHundredSessions(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    SessionScratchDir dir;
    writeSessions(dir.path(), 200);
    testing::ManualMainQueue queue;
    NullLog log;
    double reader = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        auto store = std::make_unique<TranscriptionRepository>(queue, log, dir.path());
        state.PauseTiming();
        while (queue.pendingCount() == 0) std::this_thread::yield();
        reader += ms(Clock::now() - began);
        state.ResumeTiming();
        queue.runPending();
        benchmark::DoNotOptimize(store->sessions().size());
        state.PauseTiming();
        if (store->sessions().size() != 200) state.SkipWithError("the sessions were not taken in");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["reader_ms"] = reader / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadTwoHundredSessions)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
