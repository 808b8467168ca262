// One step through the history of a long session (the rolling line's word
// windows), and one 25-word partial result through the rolling line with
// the word lookups answered at once.

#include <benchmark/benchmark.h>

#include "audio/AudioCaptureEngine.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "language/DifficultyScorer.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "speech/ASREngineManager.h"
#include "speech/testing/ScriptedASREngine.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "subtitles/testing/TableWordLookup.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tessarine {
namespace {

// Measures two view model operations on a hand-run queue: stepping through a long history, and
// placing a partial result during a capture session. Coordinator supplies fake audio devices, a
// permission that is already granted and a scripted engine in the remote slot, so a capture can
// start without hardware or a prompt. The history benchmark fills the view model directly and
// needs no capture; the partial benchmark must first see the capture lifecycle through, because it
// measures a running session. Both drain the queue in each iteration, so work posted by one step
// is charged to that step.
class GrantedPermission final : public AudioCapturePermission {
public:
    AudioCaptureAuthorization status() const override { return AudioCaptureAuthorization::authorized; }
    void request(std::function<void(bool)> completion) override { completion(true); }
};

// Hands out the same engine on each call and has no key to load, so the manager finds a remote
// engine ready.
class RemoteSlot final : public RemoteEngineProvider {
public:
    explicit RemoteSlot(std::shared_ptr<ASREngine> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<ASREngine> engine() override { return engine_; }
    void loadStoredKey() override {}

private:
    std::shared_ptr<ASREngine> engine_;
};

struct Coordinator {
    Coordinator() {
        std::filesystem::create_directories(dir);
        audioSystem.addOutputDevice("Speakers", "speakers");
        audioSystem.addOutputDevice("Tessarine Audio", "tessarine_audio");
        audioSystem.setDefault(AudioScope::input,
                               audioSystem.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
        // Stored before the manager is built on these defaults. The remote slot is the only one
        // filled below, so the selection has to name a remote engine.
        defaults.setValue(ASREngineManager::kSelectedEngineKey, "gpt-live-transcribe");
        manager = std::make_unique<ASREngineManager>(ASREngineManager::Engines{nullptr, &slot, nullptr}, defaults,
                                                     queue, log);
        vm = std::make_unique<PlayerViewModel>(PlayerViewModel::Services{profile, tracker, capture, permission,
                                                                         *manager, translator, store, notifications,
                                                                         queue, log, words, scorer, defaults});
    }
    ~Coordinator() {
        // Must come before the directory is removed: the members are destroyed only after this
        // body, and by then the path is gone.
        vm.reset();
        std::filesystem::remove_all(dir);
    }

    // Declared first because the tracker, store and calculator take paths from it in their
    // initializers. The process id keeps parallel runs apart.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tessarine-history-bench-" + std::to_string(::getpid()));
    testing::ManualMainQueue queue;
    NullLog log;
    NotificationCenter notifications;
    testing::InMemoryAudioSystem audioSystem;
    testing::ScriptedAudioEngineFactory audioEngines;
    testing::FakeSampleRateConverterFactory converters;
    GrantedPermission permission;
    AudioCaptureEngine capture{audioSystem, audioEngines, converters, permission, queue, log};
    MemoryUserDefaults defaults;
    std::shared_ptr<testing::ScriptedASREngine> remote = std::make_shared<testing::ScriptedASREngine>(queue);
    // Shares ownership of the scripted engine. The manager gets the slot's bare address, so the
    // slot must stay declared above it and be destroyed after it.
    RemoteSlot slot{remote};
    std::unique_ptr<ASREngineManager> manager;
    testing::InMemoryUserProfileHolder profile;
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::ScriptedTranslator translator{queue};
    TranscriptionRepository store{queue, log, dir};
    ParetoProficiencyCalculator calculator{queue, log, dir};
    DifficultyScorer scorer{calculator, log};
    testing::TableWordLookup words{queue};
    std::unique_ptr<PlayerViewModel> vm;
};

// A session's history: finals of 12 words, each after a 6- and a 12-word
// snapshot of the same utterance, `tokens` words in all.
void fillHistory(PlayerViewModel& vm, int tokens) {
    int word = 0;
    while (word < tokens) {
        // The three segments of a round start at the same word: for word = 0 they hold word0 to
        // word5, then word0 to word11 twice. Each has fresh ids, so they are alike in text only.
        for (int size : {6, 12, 12}) {
            Segment s;
            s.id = Uuid::random();
            for (int i = 0; i < size; ++i) {
                ClickableToken t;
                t.id = Uuid::random();
                t.text = "word" + std::to_string(word + i);
                t.lemma = t.text;
                t.translation = "mot";
                s.originalText += (i ? " " : "") + t.text;
                s.tokens.push_back(std::move(t));
            }
            vm.addToHistory(std::move(s));
        }
        // 6 + 12 + 12 tokens were added, so `word` counts tokens and the total rounds up to a
        // multiple of 30: asking for 10000 takes 334 rounds and adds 10020.
        word += 30;
    }
}

void BM_HistoryWindowStep(benchmark::State& state) {
    Coordinator c;
    fillHistory(*c.vm, static_cast<int>(state.range(0)));
    // Leaves the live end once before timing. The loop then goes one further back and returns, and
    // so alternates between the second and the first window behind the live end.
    c.vm->historyBack();
    bool back = true;
    for (auto _ : state) {
        // Back and forth between two old windows: never onto the live end.
        back ? c.vm->historyBack() : c.vm->historyForward();
        back = !back;
        c.queue.runPending();
    }
    // Read back from the view model, so it shows the history really held and not the size asked
    // for.
    state.counters["historyTokens"] = static_cast<double>(c.vm->historyTokens().size());
}
// The size doubles each time, so a step whose cost depends on the length of the history shows up
// as a rising time.
BENCHMARK(BM_HistoryWindowStep)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMicrosecond);

void BM_RollingPartialOf25Words(benchmark::State& state) {
    Coordinator c;
    std::string text;
    for (int i = 0; i < 25; ++i) {
        const std::string w = "word" + std::to_string(i);
        c.words.add(w, {"mot"});
        text += (i ? " " : "") + w;
    }
    // A capture session (the lifecycle runs on the manual queue).
    bool started = false;
    // The coroutine reads its captures through this lambda object, so the lambda needs a name and
    // must outlive `run`; calling a temporary would leave the references dangling after the first
    // suspension.
    auto startIt = [&]() -> Async<void> {
        co_await c.vm->performCaptureLifecycle([&] { return c.vm->startCapture(); });
        started = true;
    };
    Async<void> run = startIt();
    run.start([] {});
    // Starting takes several turns of the queue. The bound turns a start that never completes into
    // a reported error instead of an endless loop.
    for (int i = 0; i < 100000 && !started; ++i) c.queue.runPending();
    // Both are checked, since the lifecycle can come to its end without a capture running.
    if (!started || !c.vm->state().isCapturing) {
        state.SkipWithError("capture did not start");
        return;
    }
    for (auto _ : state) {
        Async<void> placing = c.vm->handleTranscription(text, false);
        placing.start([] {});
        // Carries the placing and its lookups to their end while `placing` is still in scope, and
        // leaves the queue empty for the next iteration.
        c.queue.runPending();
    }
    // The dereference relies on the loop having placed at least one partial.
    state.counters["tokens"] = static_cast<double>(c.vm->currentPartialSegment()->tokens.size());
    c.capture.stop();
}
BENCHMARK(BM_RollingPartialOf25Words)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();
