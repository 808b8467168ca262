// Main-thread cost of the timed cue pipeline: one word delta of 1 or 4 words
// from handleWordDelta through the cue builder, the queue, the cue's segment
// (word glosses from an in-memory table answering through the main queue, as
// a resident lexicon does; levels from the difficulty scorer) and its
// presentation, with a translation that answers at once. Hold times are let
// pass outside the timed region, so every cue the builder closes is
// presented by the delta that closed it. Budget: under 1 % of a 0.32 s hop
// (3.2 ms) per delta. Also the heap taken by the word translation cache at
// its bound of 4000 entries.

#include <benchmark/benchmark.h>

#include "audio/AudioCaptureEngine.h"
#include "language/DifficultyScorer.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "speech/ASREngineManager.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "subtitles/testing/TableWordLookup.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {

namespace {

// Feeds made-up word deltas to a view model and takes two figures: the time from a delta to the
// cue it closes, and the heap held after thousands of distinct words. Pipeline wires the services
// to a hand-run main queue, gets an engine selected and cuts deltas from a script. Work posted to
// that queue waits until the benchmark drains it, so both benchmarks hand over a delta and then
// run the queue before making the next. The engine does nothing and reports no speech; it fills
// the manager's timed slot, while the words go straight to handleWordDelta.
class IdleTimedEngine final : public TimedASREngine {
public:
    void setOnTranscription(TranscriptionCallback) override {}
    void loadModel(std::stop_token) override {}
    void startRecognition(Language) override {}
    void stopRecognition() override {}
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>&) override {}
    void finalizeCurrentUtterance() override {}
    void setOnWords(WordsCallback) override {}
    void append(const CapturedAudio&) override {}
    double audioTime() const override { return 0; }
    bool hasRecentSpeech(double) const override { return false; }
    std::optional<double> lastSpeechTime() const override { return std::nullopt; }
};

// 57 words in five sentences of 9, 15, 10, 9 and 14, so the builder meets sentence ends at uneven
// distances. At 0.25 s a word one pass lasts 14.25 s of audio.
const char* const kScript =
    "The children played beside the quiet river all afternoon. The wind moved the tall trees while "
    "seven little birds were singing in the garden. Nobody noticed the old boat drifting slowly toward "
    "the bridge. Then the evening came and everyone walked home together. A lantern was burning in the "
    "window of the small house near the hill.";

// Bytes handed out and not yet freed, as glibc counts them. Blocks served by mmap are reported in
// another field (hblkhd) and are absent here, so only differences between two calls mean much.
std::size_t heapInUse() { return mallinfo2().uordblks; }

struct Pipeline {
    Pipeline() {
        // The directory has to exist before the tracker, store and calculator are given paths
        // inside it.
        std::filesystem::create_directories(home);
        audioSystem.addOutputDevice("Speakers", "speakers");
        manager = std::make_unique<ASREngineManager>(
            ASREngineManager::Engines{std::make_shared<IdleTimedEngine>(), nullptr, nullptr}, defaults, queue, log);
        bool selected = false;
        manager->selectEngine(manager->selectedEngineType(), [&] { selected = true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The selection completes through the manual queue, which nobody else runs, so it is
        // pumped here. The deadline uses the real clock and turns a selection that never finishes
        // into an error exit instead of a hang.
        while (!selected && std::chrono::steady_clock::now() < deadline) {
            queue.runPending();
            std::this_thread::yield();
        }
        if (!manager->currentEngine()) {
            std::fprintf(stderr, "bench_cue_pipeline: no engine was selected\n");
            std::exit(1);
        }
        tracker = std::make_unique<WordTracker>(queue, log, home / "word_encounters.json");
        store = std::make_unique<TranscriptionRepository>(queue, log, home);
        calculator = std::make_unique<ParetoProficiencyCalculator>(queue, log, home / "resources");
        scorer = std::make_unique<DifficultyScorer>(*calculator, log);
        translator.answerWith(testing::ScriptedTranslator::echo());
        std::istringstream in(kScript);
        // Words keep their punctuation, as in "afternoon.", both in the script and as keys of the
        // lookup table.
        for (std::string w; in >> w;) {
            script.push_back(w);
            words.add(w, {"traduction"});
        }
        // Services are passed by reference or dereferenced here, so each of them must be built by
        // now and must outlive the view model.
        vm = std::make_unique<PlayerViewModel>(PlayerViewModel::Services{profile, *tracker, capture, permission,
                                                                         *manager, translator, *store, notifications,
                                                                         queue, log, words, *scorer, defaults});
        vm->resetCuePipeline();
        // Drains what construction and the reset posted, so that it is not charged to the first
        // timed delta.
        queue.runPending();
    }
    ~Pipeline() {
        // The view model goes first, while the services it refers to and the directory still
        // exist. Without the explicit reset it would live until after this body, past the removal
        // of the directory.
        vm.reset();
        std::filesystem::remove_all(home);
    }

    // Cuts the next `count` words from the script, wrapping at its end while the audio clock runs
    // on. Starting at 0 with a count of 4, the words start at 0, 0.25, 0.5 and 0.75, each lasting
    // 0.2 s, and the clock ends at 1.0.
    TimedWordDelta nextDelta(std::size_t count) {
        TimedWordDelta delta;
        for (std::size_t i = 0; i < count; ++i) {
            delta.newlyCommitted.push_back(TimedWord::make(script[next % script.size()], clock, clock + 0.2f, 0.9f));
            ++next;
            clock += 0.25;
        }
        // The tail is the word after the committed ones, and `next` stays put: the following delta
        // commits this same word with the same start time, as when a tentative word is confirmed.
        delta.volatileTail.push_back(TimedWord::make(script[next % script.size()], clock, clock + 0.2, 0.5f));
        delta.audioTime = clock;
        return delta;
    }

    // The process id keeps two runs at once apart. Pipelines of one process share the path, and
    // the destructor deletes it, so only one may live at a time.
    std::filesystem::path home = std::filesystem::temp_directory_path() /
                                 ("tessarine-bench-cues-" + std::to_string(static_cast<long>(::getpid())));
    testing::ManualMainQueue queue;
    NullLog log;
    MemoryUserDefaults defaults;
    std::unique_ptr<ASREngineManager> manager;
    testing::InMemoryAudioSystem audioSystem;
    testing::ScriptedAudioEngineFactory audioEngines;
    testing::FakeSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    // Its initializer binds the audio fakes, permission, queue and log, so those members must stay
    // declared above it.
    AudioCaptureEngine capture{audioSystem, audioEngines, converters, permission, queue, log};
    NotificationCenter notifications;
    testing::InMemoryUserProfileHolder profile;
    std::unique_ptr<WordTracker> tracker;
    std::unique_ptr<TranscriptionRepository> store;
    std::unique_ptr<ParetoProficiencyCalculator> calculator;
    std::unique_ptr<DifficultyScorer> scorer;
    testing::ScriptedTranslator translator{queue};
    testing::TableWordLookup words{queue};
    std::unique_ptr<PlayerViewModel> vm;
    std::vector<std::string> script;
    std::size_t next = 0;
    // Audio time in seconds, independent of the queue's own time, which the benchmarks advance by
    // 6 s per delta.
    double clock = 0;
};

void BM_WordDeltaToPresentedCue(benchmark::State& state) {
    Pipeline p;
    const auto count = static_cast<std::size_t>(state.range(0));
    std::size_t presented = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.queue.advance(seconds(6));  // the shown cue's hold time passes
        const TimedWordDelta delta = p.nextDelta(count);
        const std::size_t before = p.vm->state().segmentHistory.size();
        state.ResumeTiming();
        p.vm->handleWordDelta(delta);
        // Inside the timed region because the glosses and the translation are answered through the
        // queue; the cue is not complete without this drain.
        p.queue.runPending();
        state.PauseTiming();
        presented += p.vm->state().segmentHistory.size() - before;
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(count) + (count == 1 ? " word" : " words") + " per delta");
    // Share of deltas that closed a cue: 2000 deltas presenting 300 cues give 0.15. The max guards
    // the division against zero iterations.
    state.counters["cues_per_delta"] =
        static_cast<double>(presented) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
// A fixed count gives every run a session of the same length: 2000 words (500 s of audio) for Arg
// 1 and 8000 words (2000 s) for Arg 4.
BENCHMARK(BM_WordDeltaToPresentedCue)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The figures to read are the counters; the session is played with the timer paused.
void BM_WordTranslationCacheAtItsBound(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Pipeline p;
        p.script.clear();
        for (int i = 0; i < 4000; ++i) {
            // Every eighth word ends with a full stop: mot7., mot15. and so on. Deltas of 8 start
            // at index 0, so each ends on a sentence end.
            const std::string w = "mot" + std::to_string(i) + (i % 8 == 7 ? "." : "");
            p.script.push_back(w);
            p.words.add(w, {"traduction-" + std::to_string(i)});
        }
        const std::size_t before = heapInUse();
        // `next` counts committed words and does not wrap, so the loop ends after 500 deltas, with
        // each of the 4000 words committed once.
        while (p.next < p.script.size()) {
            p.queue.advance(seconds(6));
            p.vm->handleWordDelta(p.nextDelta(8));
            p.queue.runPending();
        }
        const std::size_t cacheEntries = p.vm->wordTranslationCache().size();
        // Growth of the whole pipeline, history and segments included, and so more than the cache
        // alone.
        const std::size_t grown = heapInUse() - before;
        // The same cache on its own, for the share the cache takes of the growth.
        const std::size_t mapBefore = heapInUse();
        // Copying allocates the map object, its nodes and any long strings afresh, so the
        // difference is the size of the cache. The copy must stay alive until that difference is
        // taken.
        auto copy = std::make_unique<std::map<std::string, std::string>>(p.vm->wordTranslationCache());
        const std::size_t cacheBytes = heapInUse() - mapBefore;
        state.counters["entries"] = static_cast<double>(cacheEntries);
        state.counters["cache_KiB"] = static_cast<double>(cacheBytes) / 1024.0;
        state.counters["pipeline_growth_KiB"] = static_cast<double>(grown) / 1024.0;
        copy.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WordTranslationCacheAtItsBound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
