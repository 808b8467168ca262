// The engine manager over scripted engines: the stored choice and its
// migration, selection (stop, load, listeners, readiness, saving), failures,
// the GPU engines' unloading, and overlapping selections. Selections run on
// the manager's worker thread; the tests wait for their completion with a
// bounded wait while running the manual main queue.
#include "speech/ASREngineManager.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/ASREngineError.h"
#include "speech/testing/ScriptedASREngine.h"
#include "speech/testing/ScriptedTimedASREngine.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::ManualMainQueue;
using testing::ScriptedASREngine;
using testing::ScriptedTimedASREngine;

// A timed engine whose load can be held until the test lets it go.
class GatedEngine : public ScriptedTimedASREngine {
public:
    using ScriptedTimedASREngine::ScriptedTimedASREngine;

    // Clearing loading_ along with setting the hold makes waitUntilLoading() answer for the coming
    // load and not for an earlier one, so call this before the selection that starts the load. The
    // hold lasts until release(), so a second load begun in the meantime waits as well.
    void holdNextLoad() {
        std::lock_guard lock(mutex_);
        hold_ = true;
        loading_ = false;
    }
    // Returns false if no load has reached the gate within 60 seconds. Once true, loading_ stays
    // true even after release(), until the next holdNextLoad().
    bool waitUntilLoading() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return loading_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // A held load waits until the test releases it. With `honoursStop` (as
    // the transducer engine's download) it also ends when its stop token is
    // stopped, failing as a cancelled download; without (as the GPU engines'
    // loads from disk) it does not look at the token.
    void setHonoursStop(bool honours) {
        std::lock_guard lock(mutex_);
        honoursStop_ = honours;
    }
    void loadModel(std::stop_token stop = {}) override {
        {
            // The lock covers only the gate. It is dropped at the end of this block, before the
            // scripted load runs, and the wait below gives it up too, so the test thread can call
            // release() and cancelledLoads() in the meantime.
            std::unique_lock lock(mutex_);
            if (hold_) {
                loading_ = true;
                changed_.notify_all();
                // A default-made token has no stop state and can never be stopped. The wait below
                // then ends only on release(), the check after it is false, and the scripted load
                // is also handed the empty token.
                if (!honoursStop_) stop = {};
                // The wait ends on release() or on a stop, whichever comes first. The token is
                // checked afterwards instead of the predicate, so a load that was both released
                // and stopped counts as cancelled.
                changed_.wait(lock, stop, [this] { return !hold_; });
                if (stop.stop_requested()) {
                    // The throw leaves before the scripted load below, so a cancelled load adds to
                    // cancelledLoads() but not to loadCount(). The last test relies on this when
                    // it expects one cancelled load and a load count of 0.
                    ++cancelled_;
                    throw ASREngineError::modelDownloadFailed("Téléchargement annulé");
                }
            }
        }
        ScriptedTimedASREngine::loadModel(stop);
    }
    int cancelledLoads() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    // The plain std::condition_variable has no wait that takes a stop token, so loadModel() needs
    // this type.
    std::condition_variable_any changed_;
    bool hold_ = false;
    bool loading_ = false;
    bool honoursStop_ = false;
    int cancelled_ = 0;
};

// A timed engine that also reports session errors.
class ReportingEngine final : public GatedEngine, public SessionErrorReporter {
public:
    using GatedEngine::GatedEngine;
    void setOnSessionError(SessionErrorCallback callback) override {
        // This is the class's own mutex_, separate from the private one of the same name in
        // GatedEngine, so a held load and the session error callback never contend for a lock.
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    // Calls the listener on the caller's thread, before returning. The callback is copied under
    // the lock and called outside it, so a listener that sets a new callback from inside the call
    // does not deadlock. With no listener set, the error is dropped.
    void fail(const ASREngineError& error) {
        SessionErrorCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback) callback(error);
    }

private:
    std::mutex mutex_;
    SessionErrorCallback callback_;
};

class FakeRemoteEngine final : public RemoteEngineProvider {
public:
    explicit FakeRemoteEngine(MainQueue& queue) : engine_(std::make_shared<ScriptedASREngine>(queue)) {}
    std::shared_ptr<ASREngine> engine() override { return engine_; }
    void loadStoredKey() override {
        // The flag is written before the counter goes up. A test that has seen keyLoads reach 1
        // can therefore read the flag and get the value from that same call.
        keyLoadedOnMainThread = std::this_thread::get_id() == mainThread_;
        ++keyLoads;
    }

    std::shared_ptr<ScriptedASREngine> engine_;
    // Atomic because the manager's worker writes these two while the test thread polls them.
    std::atomic<int> keyLoads = 0;
    std::atomic<bool> keyLoadedOnMainThread = false;

private:
    // Taken when the fixture is built, which happens on the thread that runs the test and its main
    // queue.
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

class FakeGPUEngines final : public GPUEngineProvider {
public:
    // Builds one engine for each of the four GPU models and leaves setHonoursStop() off, so a held
    // load here goes on until it is released even when its selection has been overtaken.
    explicit FakeGPUEngines(MainQueue& queue) {
        for (ASRModel model :
             {ASRModel::qwen3ASR, ASRModel::nbWhisperMedium, ASRModel::kbWhisperMedium, ASRModel::kotobaWhisper})
            engines_[model] = std::make_shared<GatedEngine>(queue);
    }
    // Null for a model that is not in the map: either one that does not run on the GPU or one
    // taken out with remove(). The manager reports such a model as not available.
    std::shared_ptr<ASREngine> engine(ASRModel model) override {
        std::lock_guard lock(mutex_);
        const auto it = engines_.find(model);
        return it == engines_.end() ? nullptr : it->second;
    }
    // Records the order of unloading and marks the engine as not loaded, but keeps the object. Its
    // loadCount() therefore runs on over an unload: loaded, unloaded and loaded again gives 2. A
    // model taken out with remove() makes at() throw.
    void unload(ASRModel model) override {
        std::lock_guard lock(mutex_);
        unloaded_.push_back(model);
        engines_.at(model)->stopRecognition();
        engines_.at(model)->setLoaded(false);
    }

    bool canRun(ASRModel model) const override {
        std::lock_guard lock(mutex_);
        // Two conditions: the system switch and an engine in the map. With `runnable` false the
        // engines are still handed out by engine(), so the tests can check that nothing was loaded
        // on them.
        return runnable && engines_.count(model) > 0;
    }

    std::shared_ptr<GatedEngine> at(ASRModel model) {
        std::lock_guard lock(mutex_);
        return engines_.at(model);
    }
    void remove(ASRModel model) {
        std::lock_guard lock(mutex_);
        engines_.erase(model);
    }
    std::vector<ASRModel> unloaded() const {
        std::lock_guard lock(mutex_);
        return unloaded_;
    }

private:
    mutable std::mutex mutex_;
    std::map<ASRModel, std::shared_ptr<GatedEngine>> engines_;
    std::vector<ASRModel> unloaded_;

public:
    // As on a system with a text generator.
    std::atomic<bool> runnable{true};
};

class ASREngineManagerTest : public ::testing::Test {
protected:
    ASREngineManager& make(bool withRemote = true, bool withGPU = true) {
        // Set before the manager exists, so that the first load already ends on a stop, as the
        // cancellation tests need.
        transducer->setHonoursStop(true);
        // The new manager is built before the assignment destroys the old one, so the two overlap
        // for a moment when a test calls make() twice. The remote and GPU providers are passed as
        // plain pointers into the fixture, and null stands for a missing provider.
        manager = std::make_unique<ASREngineManager>(
            ASREngineManager::Engines{transducer, withRemote ? &remote : nullptr, withGPU ? &gpu : nullptr}, defaults,
            queue, log);
        return *manager;
    }
    // Runs the main queue until `condition` holds (at most five seconds).
    bool waitUntil(const std::function<bool()>& condition) {
        // The condition is checked after each run of the queue and before the deadline, so it is
        // tested at least once. The completions run inside runPending() on this thread, which is
        // why the tests can use plain bools and vectors in them without a lock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            queue.runPending();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }
    void select(ASRModel model) {
        bool done = false;
        manager->selectEngine(model, [&] { done = true; });
        // An ASSERT in a helper returns from the helper only. The test goes on after a timeout,
        // with the failure recorded.
        ASSERT_TRUE(waitUntil([&] { return done; })) << "selection of " << rawValue(model) << " did not finish";
    }
    // Reads the defaults directly and not through the manager, so it shows what a later launch
    // would find.
    std::optional<std::string> stored() const { return defaults.stringValue(ASREngineManager::kSelectedEngineKey); }

    // Declared ahead of the engines below because their constructors take it.
    ManualMainQueue queue;
    CapturingLog log;
    MemoryUserDefaults defaults;
    std::shared_ptr<ReportingEngine> transducer = std::make_shared<ReportingEngine>(queue);
    FakeRemoteEngine remote{queue};
    FakeGPUEngines gpu{queue};
    // Declared last so that it is destroyed first: the manager is given the queue, the log, the
    // defaults and the two providers, and they must outlive it.
    std::unique_ptr<ASREngineManager> manager;
};

// ---- Stored choice ------------------------------------------------------------

struct StoredCase {
    const char* name;
    // JSON instead of a string because the defaults can hold a value of another type, as the case
    // with the number 42 does. With nullopt the key is never written.
    std::optional<nlohmann::json> stored;
    ASRModel selected;
    std::optional<std::string> storedAfter;
    // With nullopt the test requires an empty log, so a choice that needs no migration must be
    // read silently.
    std::optional<std::string> migrationLine;
};

class ASREngineManagerStoredChoice : public ASREngineManagerTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(ASREngineManagerStoredChoice, IsReadAndAnOlderSpellingIsMigrated) {
    const StoredCase& c = GetParam();
    // The value has to be in place before make(): the checks below follow at once, without running
    // the queue, so the choice is read and migrated while the manager is being constructed.
    if (c.stored) defaults.setValue(ASREngineManager::kSelectedEngineKey, *c.stored);
    make();
    EXPECT_EQ(manager->selectedEngineType(), c.selected);
    EXPECT_EQ(stored(), c.storedAfter);
    if (c.migrationLine)
        EXPECT_EQ(log.lines(), std::vector<std::string>{*c.migrationLine});
    else
        EXPECT_TRUE(log.lines().empty());
    // Read from the keyring on the manager's worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (remote.keyLoads == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(remote.keyLoads, 1);
    EXPECT_FALSE(remote.keyLoadedOnMainThread);
    // Construction only reads the choice. No engine is loaded until a selection is made, even when
    // a valid model was stored.
    EXPECT_FALSE(manager->isEngineReady());
    EXPECT_EQ(manager->currentEngine(), nullptr);
}

// A missing value gives the default model but is not written back, while an unusable one is
// replaced. The number 42 is logged as '42' and stored afterwards as "parakeet-v3". The log names
// the new model by its case name, so the stored text 'parakeetV3' is reported as migrating to
// 'parakeetV3' although the saved spelling does change.
INSTANTIATE_TEST_SUITE_P(
    Values, ASREngineManagerStoredChoice,
    ::testing::Values(StoredCase{"none", std::nullopt, ASRModel::parakeetV3, std::nullopt, std::nullopt},
                      StoredCase{"known", nlohmann::json("kb-whisper-medium"), ASRModel::kbWhisperMedium,
                                 "kb-whisper-medium", std::nullopt},
                      StoredCase{"caseName", nlohmann::json("parakeetV3"), ASRModel::parakeetV3, "parakeet-v3",
                                 "⚠️ ASREngineManager: Migrating old ASR preference 'parakeetV3' to 'parakeetV3'"},
                      StoredCase{
                          "retired", nlohmann::json("whisper-large-v3"), ASRModel::parakeetV3, "parakeet-v3",
                          "⚠️ ASREngineManager: Migrating old ASR preference 'whisper-large-v3' to 'parakeetV3'"},
                      StoredCase{"notText", nlohmann::json(42), ASRModel::parakeetV3, "parakeet-v3",
                                 "⚠️ ASREngineManager: Migrating old ASR preference '42' to 'parakeetV3'"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Selection ------------------------------------------------------------------

TEST_F(ASREngineManagerTest, SelectionLoadsTheEngineHandsItTheListenersAndSavesTheChoice) {
    make();
    std::vector<TimedWordDelta> deltas;
    std::vector<std::pair<std::string, bool>> texts;
    manager->setOnWords([&](const TimedWordDelta& d) { deltas.push_back(d); });
    manager->setOnTranscription([&](const std::string& t, bool f) { texts.push_back({t, f}); });
    // Gives the selection something to clear. The check further down comes right after
    // selectEngine(), with no queue run in between, so the message must be gone by the time the
    // call returns.
    manager->setErrorMessage("an old failure");

    // Holding the load freezes the selection halfway, so that the state between start and
    // completion can be checked.
    transducer->holdNextLoad();
    bool done = false;
    manager->selectEngine(ASRModel::parakeetV3, [&] { done = true; });
    EXPECT_EQ(log.lines(), std::vector<std::string>{"🔄 ASREngineManager: Selecting engine NVIDIA Parakeet V3 (CPU)"});
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    ASSERT_TRUE(transducer->waitUntilLoading());
    EXPECT_EQ(manager->currentEngine(), nullptr);  // while a selection runs, audio finds no engine
    EXPECT_FALSE(manager->isEngineReady());
    transducer->release();
    ASSERT_TRUE(waitUntil([&] { return done; }));

    EXPECT_EQ(manager->currentEngine(), transducer);
    EXPECT_TRUE(manager->isEngineReady());
    EXPECT_EQ(stored(), "parakeet-v3");
    EXPECT_TRUE(log.contains("✅ ASREngineManager: Engine NVIDIA Parakeet V3 (CPU) ready"));
    EXPECT_FALSE(transducer->isRecognizing());  // selecting never starts recognition

    // One delta has to reach both listeners: the word listener gets it with its times, the
    // transcription listener gets its text "salut" with the flag false.
    transducer->emit(TimedWordDelta{{TimedWord::make("salut", 0, 0.3, 0.9f)}, {}, 0.5}, false);
    queue.runPending();
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, bool>>{{"salut", false}}));
}

TEST_F(ASREngineManagerTest, SelectingTheCurrentModelAgainKeepsItRecognizingAndSavesAgain) {
    make();
    select(ASRModel::parakeetV3);
    transducer->startRecognition(Language::french);
    // The first selection has already saved the choice. Removing it means the later check can pass
    // only if the second selection saves it again.
    defaults.remove(ASREngineManager::kSelectedEngineKey);
    std::vector<std::string> heard;
    // Set while the engine is already current and recognizing, so "encore" arriving below shows
    // that a new listener takes effect without a change of engine.
    manager->setOnTranscription([&](const std::string& t, bool) { heard.push_back(t); });

    transducer->holdNextLoad();
    bool done = false;
    manager->selectEngine(ASRModel::parakeetV3, [&] { done = true; });
    ASSERT_TRUE(transducer->waitUntilLoading());
    EXPECT_EQ(manager->currentEngine(), transducer) << "the audio still reaches the engine";
    transducer->release();
    ASSERT_TRUE(waitUntil([&] { return done; }));

    EXPECT_TRUE(transducer->isRecognizing());
    // The load count goes from 1 to 2 while the stop count stays 0: choosing the model in use
    // loads it again in place, without interrupting recognition.
    EXPECT_EQ(transducer->stopCount(), 0);
    EXPECT_EQ(manager->stoppedEngineCount(), 0u);
    EXPECT_EQ(transducer->loadCount(), 2);
    EXPECT_EQ(manager->currentEngine(), transducer);
    EXPECT_TRUE(manager->isEngineReady());
    EXPECT_EQ(stored(), "parakeet-v3");
    transducer->emit(TimedWordDelta{{TimedWord::make("encore", 0, 0.3, 0.9f)}, {}, 0.5}, false);
    queue.runPending();
    EXPECT_EQ(heard, std::vector<std::string>{"encore"}) << "the listeners given again";

    // Another model stops it.
    select(ASRModel::openAILiveTranscribe);
    EXPECT_FALSE(transducer->isRecognizing());
    EXPECT_EQ(manager->stoppedEngineCount(), 1u);

    // The model in use that no longer loads (its key gone) is let go.
    remote.engine_->startRecognition(Language::french);
    // The failure is scripted for the load itself. The engine in use is also the last one that
    // worked, so there is nothing to go back to: it is stopped, raising the count from 1 to 2, and
    // the manager is left not ready.
    remote.engine_->failNextLoad(ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));
    select(ASRModel::openAILiveTranscribe);
    EXPECT_FALSE(remote.engine_->isRecognizing());
    EXPECT_FALSE(manager->isEngineReady());
    EXPECT_EQ(manager->stoppedEngineCount(), 2u);
}

TEST_F(ASREngineManagerTest, AFailedSelectionGoesBackToTheLastEngineThatWorkedWithTheErrorShown) {
    make();
    select(ASRModel::parakeetV3);
    transducer->startRecognition(Language::english);
    // failNextLoad() fails only once the load runs, when the manager has already stopped the
    // transducer. Going back therefore means loading it again, unlike in the next test, where
    // setCannotLoad() fails the choice earlier.
    remote.engine_->failNextLoad(ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));

    select(ASRModel::openAILiveTranscribe);
    const std::string description = "Speech recognition not available: Clé API OpenAI non configurée";
    EXPECT_EQ(manager->currentEngine(), transducer);
    EXPECT_TRUE(manager->isEngineReady());
    EXPECT_EQ(manager->errorMessage(), description);
    EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
    EXPECT_EQ(stored(), "parakeet-v3");
    EXPECT_TRUE(log.contains("❌ ASREngineManager: Failed to load engine: " + description));
    EXPECT_TRUE(log.contains("↩️ ASREngineManager: Back to engine NVIDIA Parakeet V3 (CPU)"));
    EXPECT_FALSE(transducer->isRecognizing());  // stopped for the attempt, loaded again
    // One load for the first selection and one for the way back. The second does not restart
    // recognition, which is left to the caller.
    EXPECT_EQ(transducer->loadCount(), 2);

    // The next selection clears the message when it starts.
    manager->selectEngine(ASRModel::openAILiveTranscribe);
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    // There is no completion to wait for here, so readiness stands in for it. That works only
    // because the transducer's readiness is already gone at the first check; otherwise the wait
    // would end at once with the old engine.
    ASSERT_TRUE(waitUntil([&] { return manager->isEngineReady(); }));
    EXPECT_EQ(manager->currentEngine(), remote.engine_);
    EXPECT_EQ(stored(), "gpt-live-transcribe");
}

// Chosen while the transducer recognizes: the remote engine without a key,
// a GPU model not on disk. The failure comes before the engine in use is
// touched, so it never stops and no captured audio is dropped.
TEST_F(ASREngineManagerTest, AChoiceThatCannotLoadFailsBeforeTheEngineInUseIsTouched) {
    struct Case {
        const char* name;
        ASRModel model;
        ASREngineError error;
    };
    const Case cases[] = {
        {"the remote engine without a key", ASRModel::openAILiveTranscribe,
         ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée")},
        {"a GPU model not on disk", ASRModel::qwen3ASR, ASREngineError::modelNotDownloaded()},
    };
    make();
    select(ASRModel::parakeetV3);
    transducer->startRecognition(Language::english);
    // Both cases run on the same manager, and the counts are not reset between them. A stop or an
    // extra load in the first case would still show in the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.model == ASRModel::openAILiveTranscribe)
            remote.engine_->setCannotLoad(c.error);
        else
            gpu.at(c.model)->setCannotLoad(c.error);
        log.clear();
        select(c.model);
        EXPECT_EQ(manager->currentEngine(), transducer);
        EXPECT_TRUE(transducer->isRecognizing()) << "never stopped";
        EXPECT_EQ(transducer->stopCount(), 0);
        EXPECT_EQ(transducer->loadCount(), 1) << "not loaded again";
        EXPECT_EQ(manager->stoppedEngineCount(), 0u);
        EXPECT_TRUE(manager->isEngineReady());
        EXPECT_EQ(manager->errorMessage(), c.error.description());
        EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
        EXPECT_EQ(stored(), "parakeet-v3");
    }
}

TEST_F(ASREngineManagerTest, AFailedSelectionWithNothingThatWorkedBeforeLeavesNoEngine) {
    make();
    remote.engine_->failNextLoad(ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));
    select(ASRModel::openAILiveTranscribe);
    EXPECT_EQ(manager->currentEngine(), nullptr);
    EXPECT_FALSE(manager->isEngineReady());
    EXPECT_TRUE(manager->errorMessage().has_value());
    // The choice is saved only after a load has succeeded, so a failed first selection leaves the
    // key unset.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ASREngineManagerTest, GPUModelsThatCannotRunHereAreNeitherKeptNorStored) {
    // A system without a text generator: the GPU engines load their files
    // and then fail.
    gpu.runnable = false;
    // Set after `runnable` is turned off and before make(), because the manager checks the stored
    // model against canRun() while it is being constructed and writes the replacement at once.
    defaults.setString(ASREngineManager::kSelectedEngineKey, "kotoba-whisper-v2.2");  // left by an older version
    make();
    EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
    EXPECT_EQ(stored(), "parakeet-v3");
    EXPECT_EQ(manager->availability(),
              ASREngineAvailability::only({ASRModel::parakeetV3, ASRModel::openAILiveTranscribe}));
    EXPECT_FALSE(manager->canRun(ASRModel::qwen3ASR));

    select(ASRModel::parakeetV3);
    transducer->startRecognition(Language::german);
    select(ASRModel::kotobaWhisper);  // as a tessarine-ai://model link asks
    // The refusal comes before any load, so the engine's count stays 0 and the transducer keeps
    // recognizing with its single load.
    EXPECT_EQ(gpu.at(ASRModel::kotobaWhisper)->loadCount(), 0) << "nothing is downloaded for it";
    EXPECT_TRUE(transducer->isRecognizing()) << "the engine in use is not touched";
    EXPECT_EQ(transducer->stopCount(), 0);
    EXPECT_EQ(manager->stoppedEngineCount(), 0u);
    EXPECT_TRUE(log.contains("↩️ ASREngineManager: Back to engine NVIDIA Parakeet V3 (CPU)"));
    EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
    EXPECT_EQ(manager->currentEngine(), transducer);
    EXPECT_TRUE(manager->isEngineReady());
    EXPECT_EQ(manager->errorMessage(),
              "Speech recognition not available: Kotoba-Whisper v2.2 (japonais) : aucun moteur "
              "de génération n'est disponible sur ce système pour ce modèle");
    EXPECT_EQ(stored(), "parakeet-v3");

    // The next launch starts with the engine that worked.
    manager.reset();
    // The old manager is reset first because make() would otherwise build the new one while the
    // old one still exists. The defaults are kept, so the new manager reads "parakeet-v3" as a
    // fresh launch would.
    make();
    EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
}

TEST_F(ASREngineManagerTest, AModelWithoutAnEngineIsNotAvailable) {
    struct Case {
        bool withRemote, withGPU;
        ASRModel model;
        const char* description;
    };
    // The provider is still there but returns null for this model, which tests a different path
    // from the first case, where there is no GPU provider at all.
    gpu.remove(ASRModel::kotobaWhisper);
    for (const Case& c : {
             Case{true, false, ASRModel::qwen3ASR, "Speech recognition not available: Qwen3-ASR 0.6B (MLX 8 bits)"},
             Case{true, true, ASRModel::kotobaWhisper,
                  "Speech recognition not available: Kotoba-Whisper v2.2 (japonais)"},
             Case{false, true, ASRModel::openAILiveTranscribe,
                  "Speech recognition not available: OpenAI GPT-Live-Transcribe"},
         }) {
        SCOPED_TRACE(rawValue(c.model));
        make(c.withRemote, c.withGPU);
        select(c.model);
        // The text ends with the model's name. The longer wording about a missing generator
        // belongs to a model that has an engine but cannot run, so the manager tells the two
        // apart.
        EXPECT_EQ(manager->errorMessage(), c.description);
        EXPECT_EQ(manager->currentEngine(), nullptr);
        // With no engine loaded before, the selection is what a capture
        // start will load: not the model that has no engine.
        EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
        EXPECT_EQ(stored(), std::nullopt);
    }
}

TEST_F(ASREngineManagerTest, AGPUModelThatCannotRunHereWithNoEngineLoadedGoesBackToTheSelectionBefore) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        // When set, this model is selected first and its load fails. As no engine has worked yet,
        // it stays the selected one, and the refused GPU model must lead back to it instead of to
        // the stored choice.
        std::optional<ASRModel> failedFirst;  // a selection that failed before
        ASRModel selectedAfter;
    };
    gpu.runnable = false;
    for (const Case& c : {
             Case{"the transducer offline", std::nullopt, ASRModel::parakeetV3, ASRModel::parakeetV3},
             Case{"the stored remote service", "gpt-live-transcribe", std::nullopt, ASRModel::openAILiveTranscribe},
             Case{"the remote service, then the transducer offline", "gpt-live-transcribe", ASRModel::parakeetV3,
                  ASRModel::parakeetV3},
         }) {
        SCOPED_TRACE(c.name);
        // The defaults belong to the fixture and carry over from one case to the next, so the key
        // is cleared before each manager is built.
        defaults.remove(ASREngineManager::kSelectedEngineKey);
        if (c.stored) defaults.setString(ASREngineManager::kSelectedEngineKey, *c.stored);
        make();
        if (c.failedFirst) {
            // No network: the transducer's models cannot be fetched.
            transducer->failNextLoad(ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: offline"));
            select(*c.failedFirst);
        }
        select(ASRModel::qwen3ASR);  // as a tessarine-ai://model link asks
        // In the third case the manager starts on the remote service, the transducer is chosen and
        // fails, then the GPU model is refused. The selection ends on the transducer, while the
        // stored value is still "gpt-live-transcribe", since nothing has loaded.
        EXPECT_EQ(manager->selectedEngineType(), c.selectedAfter);
        EXPECT_FALSE(manager->isEngineReady());
        EXPECT_EQ(manager->errorMessage(),
                  "Speech recognition not available: Qwen3-ASR 0.6B (MLX 8 bits) : aucun moteur de génération n'est "
                  "disponible sur ce système pour ce modèle");
        EXPECT_EQ(stored(), c.stored);
    }
}

TEST_F(ASREngineManagerTest, LeavingAGPUModelForAnotherModelUnloadsIt) {
    make();
    select(ASRModel::qwen3ASR);
    EXPECT_EQ(manager->currentEngine(), gpu.at(ASRModel::qwen3ASR));
    select(ASRModel::qwen3ASR);  // the same model: stopped, not unloaded
    EXPECT_TRUE(gpu.unloaded().empty());

    select(ASRModel::kbWhisperMedium);
    // The list grows by one when a GPU model is left for a different model: first Qwen for
    // KB-Whisper, then KB-Whisper for the transducer. The final return to KB-Whisper leaves it at
    // two.
    EXPECT_EQ(gpu.unloaded(), std::vector<ASRModel>{ASRModel::qwen3ASR});
    select(ASRModel::parakeetV3);
    EXPECT_EQ(gpu.unloaded(), (std::vector<ASRModel>{ASRModel::qwen3ASR, ASRModel::kbWhisperMedium}));
    select(ASRModel::kbWhisperMedium);  // back again: loaded afresh
    EXPECT_TRUE(gpu.at(ASRModel::kbWhisperMedium)->isLoaded());
    EXPECT_EQ(gpu.at(ASRModel::kbWhisperMedium)->loadCount(), 2);
    EXPECT_EQ(gpu.unloaded().size(), 2u);  // the transducer and the remote engine are only stopped
}

TEST_F(ASREngineManagerTest, TheWordListenerWaitsForATimedEngine) {
    make();
    select(ASRModel::openAILiveTranscribe);
    // Both listeners are set while an engine without word times is current. The manager has to
    // keep the word listener and hand it over when the transducer is selected, without being given
    // it again.
    std::vector<TimedWordDelta> deltas;
    std::vector<std::string> texts;
    manager->setOnWords([&](const TimedWordDelta& d) { deltas.push_back(d); });
    manager->setOnTranscription([&](const std::string& t, bool) { texts.push_back(t); });
    remote.engine_->emitText("hello", true);
    queue.runPending();
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});

    select(ASRModel::parakeetV3);
    transducer->emit(TimedWordDelta{{TimedWord::make("world", 0, 0.3, 0.9f)}, {}, 0.5}, false);
    queue.runPending();
    EXPECT_EQ(deltas.size(), 1u);
    // The transducer's delta counts once for each listener: one delta in all, and "world" added
    // after the remote engine's "hello".
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "world"}));
}

TEST_F(ASREngineManagerTest, TheSessionErrorListenerReachesEnginesThatReportThem) {
    make();
    std::vector<ASREngineError> errors;
    manager->setOnSessionError([&](const ASREngineError& e) { errors.push_back(e); });
    select(ASRModel::parakeetV3);
    // No queue run follows, so the listener has to be called directly from within fail().
    transducer->fail(ASREngineError::recognitionNotAvailable("modèle illisible"));
    EXPECT_EQ(errors, std::vector<ASREngineError>{ASREngineError::recognitionNotAvailable("modèle illisible")});
}

// ---- Overlapping selections ------------------------------------------------------------

TEST_F(ASREngineManagerTest, OverlappingSelectionsEndWithTheLastOneAskedFor) {
    make();
    // The GPU engine ignores the stop token, so its overtaken load cannot be cut short. It runs to
    // its end after release(), and the manager then has to unload a model that nobody uses.
    const auto slow = gpu.at(ASRModel::qwen3ASR);
    slow->holdNextLoad();
    std::vector<std::string> seen;  // what each caller finds when its selection completes
    auto completion = [&](const char* who) {
        // `who` is captured by value because it is a parameter and is gone once this function
        // returns. The manager's state is read when the completion runs, so the strings show what
        // each caller would really find at that moment.
        return [&, who] {
            const auto engine = manager->currentEngine();
            seen.push_back(std::string(who) + (manager->isEngineReady() ? " ready " : " not ready ") +
                           (engine == transducer ? "transducer"
                            : engine             ? "other"
                                                 : "none"));
        };
    };
    manager->selectEngine(ASRModel::qwen3ASR, completion("first"));
    ASSERT_TRUE(slow->waitUntilLoading());
    manager->selectEngine(ASRModel::kbWhisperMedium, completion("second"));  // overtaken before it starts
    manager->selectEngine(ASRModel::parakeetV3, completion("third"));
    slow->release();
    // Overtaken selections still complete, so three entries are expected from a single engine that
    // ends up current.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));

    // The slow first selection finished last but is not what is current, stored or shown.
    EXPECT_EQ(seen, (std::vector<std::string>{"first ready transducer", "second ready transducer",
                                              "third ready transducer"}));
    EXPECT_EQ(manager->currentEngine(), transducer);
    EXPECT_EQ(manager->selectedEngineType(), ASRModel::parakeetV3);
    EXPECT_EQ(stored(), "parakeet-v3");
    EXPECT_FALSE(log.contains("✅ ASREngineManager: Engine Qwen3-ASR 0.6B (MLX 8 bits) ready"));
    EXPECT_TRUE(log.contains("✅ ASREngineManager: Engine NVIDIA Parakeet V3 (CPU) ready"));
    // The second selection was replaced while it waited behind the first, so its engine is never
    // loaded.
    EXPECT_EQ(gpu.at(ASRModel::kbWhisperMedium)->loadCount(), 0);
    // The model loaded for nothing is released again.
    EXPECT_EQ(gpu.unloaded(), std::vector<ASRModel>{ASRModel::qwen3ASR});
}

// ---- Cancellation -----------------------------------------------------------------

TEST_F(ASREngineManagerTest, ASelectionOfAnotherModelCancelsTheLoadUnderWay) {
    make();
    transducer->holdNextLoad();  // the first-run download
    manager->selectEngine(ASRModel::parakeetV3);
    ASSERT_TRUE(transducer->waitUntilLoading());
    bool done = false;
    manager->selectEngine(ASRModel::kbWhisperMedium, [&] { done = true; });
    // The result is kept in a variable so that release() runs before the assertion can leave the
    // test. Checking at once would leave the worker stuck in the held load on failure.
    const bool finished = waitUntil([&] { return done; });
    transducer->release();  // so that a failure here cannot hang the test
    ASSERT_TRUE(finished) << "the second selection waited for the first one's download";

    EXPECT_EQ(transducer->cancelledLoads(), 1);
    EXPECT_EQ(manager->currentEngine(), gpu.at(ASRModel::kbWhisperMedium));
    EXPECT_TRUE(manager->isEngineReady());
    EXPECT_EQ(manager->errorMessage(), std::nullopt);  // the cancelled load is not shown
    EXPECT_EQ(stored(), "kb-whisper-medium");
}

TEST_F(ASREngineManagerTest, ASelectionOfTheSameModelLetsTheLoadGoOn) {
    make();
    transducer->holdNextLoad();
    manager->selectEngine(ASRModel::parakeetV3);
    ASSERT_TRUE(transducer->waitUntilLoading());
    bool done = false;
    manager->selectEngine(ASRModel::parakeetV3, [&] { done = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a cancellation would land now
    transducer->release();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Both selections want the same model, so the second one waits its turn and the download
    // already under way is not thrown away.
    EXPECT_EQ(transducer->cancelledLoads(), 0);
    EXPECT_EQ(manager->currentEngine(), transducer);
    EXPECT_TRUE(manager->isEngineReady());
}

TEST_F(ASREngineManagerTest, DestroyingTheManagerCancelsTheLoadUnderWayAndReturnsAtOnce) {
    make();
    transducer->holdNextLoad();
    manager->selectEngine(ASRModel::parakeetV3);
    ASSERT_TRUE(transducer->waitUntilLoading());
    // The manager is destroyed on another thread so that this one can time it. The main queue is
    // not run meanwhile, so the destructor must not depend on queued work being carried out.
    auto destroyed = std::async(std::launch::async, [this] { manager.reset(); });
    // The load is held until released: a manager that waited for it would
    // not be gone within any bound (this one leaves a loaded machine room).
    const bool quick = destroyed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Has to come before destroyed.wait(): if the destructor did wait for the load, waiting for it
    // first would hang the test instead of failing it.
    transducer->release();
    destroyed.wait();
    EXPECT_TRUE(quick) << "the manager waited for the download";
    EXPECT_EQ(transducer->cancelledLoads(), 1);
    // Runs whatever the worker queued before the manager went. A load cancelled by the destruction
    // must not be logged as a failed one.
    queue.runPending();
    EXPECT_FALSE(
        log.contains("❌ ASREngineManager: Failed to load engine: Failed to download model: Téléchargement annulé"));
}

TEST_F(ASREngineManagerTest, ASelectionStillWaitingWhenTheManagerGoesNeverLoads) {
    make();
    transducer->holdNextLoad();
    manager->selectEngine(ASRModel::parakeetV3);
    ASSERT_TRUE(transducer->waitUntilLoading());
    // The same model again: it waits for the load under way rather than
    // stopping it.
    bool completed = false;
    manager->selectEngine(ASRModel::parakeetV3, [&] { completed = true; });
    auto destroyed = std::async(std::launch::async, [this] { manager.reset(); });
    // The load is held until released: a manager that waited for it would
    // not be gone within any bound (this one leaves a loaded machine room).
    const bool quick = destroyed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    transducer->release();
    destroyed.wait();
    EXPECT_TRUE(quick) << "the manager waited for the download";
    // Gives a completion left in the queue its chance to run, so that the check on `completed`
    // below means something.
    queue.runPending();
    EXPECT_EQ(transducer->cancelledLoads(), 1);
    // Only a load that ends counts: the cancelled one does not.
    EXPECT_EQ(transducer->loadCount(), 0) << "the waiting selection loaded";
    EXPECT_FALSE(completed) << "a completion ran after the manager had gone";
}

}  // namespace
}  // namespace tessarine
