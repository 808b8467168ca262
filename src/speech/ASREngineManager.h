#pragma once
// Owns the current speech engine. Turns the learner's choice of speech model
// into a loaded engine, keeps the live coordinator's listeners and hands them
// to whichever engine is current, remembers the choice under the setting
// "selectedASREngine", and publishes whether the engine is ready and why it
// is not.
//
// Selections run one at a time, in the order they were asked for, on the
// manager's own serial queue (its worker); a selection that a later one has overtaken
// does not run (or, when it was already loading, is not made current), so
// the model asked for last is the one that ends up current, stored and shown.
// A selection that fails to load goes back to the last model that loaded in
// this run (its error stays shown); the failed model is neither kept as the
// selection nor stored. A model that cannot run on this system (canRun:
// no engine for it, or a GPU model without a text generator) or cannot load
// now (ASREngine::checkCanLoad: the remote engine without a key, a model
// not on disk) fails before the engine in use is touched, which goes on
// recognizing; with no engine
// in use the selection goes back to the last one asked for that can run
// here. A stored choice of such a model is replaced by the transducer model.
// A selection of the model in use keeps its engine recognizing (it is
// loaded again, which answers at once, and gets the listeners again); any
// other selection stops the engine in use first (stoppedEngineCount).
// A selection of another model stops the load under way (its download is
// cancelled); one of the same model lets it go on and then finds it loaded.
//
// The engines: the transducer engine is given as it is; the remote engine and
// the GPU engines come through the providers below, which the composition
// root supplies once those engines are built in. A model whose engine is
// missing fails its selection with "Speech recognition not available: " and
// the model's display name.
//
// Threads: construct, select, set the listeners and read or subscribe to the
// published state on the main thread. currentEngine() may be read from any
// thread (the capture thread reads it for every buffer): it is one shared
// reference behind its own short-held lock, so a reader sees the old engine,
// the new one or none, and the engine it got stays alive while it uses it.
// The worker stops, loads and hands listeners to engines; published state
// changes on the main queue. Destruction cancels the load under way and
// waits for the worker, which then ends within the engines' cancellation
// time (about a second for a download).

#include "platform/AliveToken.h"
#include "model/ASRLanguageInfo.h"
#include "model/ASRModel.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "speech/ASREngine.h"
#include "speech/SessionErrorReporter.h"
#include "speech/TimedASREngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessarine {

// The remote realtime engine, as the manager uses it.
class RemoteEngineProvider {
public:
    virtual ~RemoteEngineProvider() = default;
    // The one remote engine.
    virtual std::shared_ptr<ASREngine> engine() = 0;
    // Has the engine read the learner's stored key; called once, when the
    // manager is made, on the main thread.
    virtual void loadStoredKey() = 0;
};

// The on-device GPU engines, one per GPU model, as the manager uses them.
class GPUEngineProvider {
public:
    virtual ~GPUEngineProvider() = default;
    // The engine of `model`; none when there is none for it. Worker thread.
    virtual std::shared_ptr<ASREngine> engine(ASRModel model) = 0;
    // Stops recognition on the engine of `model` and releases its model.
    // Worker thread.
    virtual void unload(ASRModel model) = 0;
    // Whether the engine of `model` can transcribe on this system at all
    // (a GPU model needs a text generator). Any thread.
    virtual bool canRun(ASRModel model) const = 0;
};

class ASREngineManager {
public:
    static constexpr const char* kSelectedEngineKey = "selectedASREngine";
    // After the model's name in the error of a model that cannot run here.
    static constexpr const char* kCannotRunHere =
        " : aucun moteur de génération n'est disponible sur ce système pour ce modèle";

    struct Engines {
        std::shared_ptr<ASREngine> transducer;   // the engine of parakeetV3
        RemoteEngineProvider* remote = nullptr;  // none until built in; outlives the manager
        GPUEngineProvider* gpu = nullptr;        // none until built in; outlives the manager
    };

    // Reads the stored choice (migrating an old one), then asks the remote
    // engine to load the learner's stored key.
    ASREngineManager(Engines engines, UserDefaults& defaults, MainQueue& mainQueue, Log& log);
    ~ASREngineManager();
    ASREngineManager(const ASREngineManager&) = delete;
    ASREngineManager& operator=(const ASREngineManager&) = delete;

    // Makes `model` the selected engine and loads it in the background. Never
    // fails: the outcome is published in isEngineReady() and errorMessage().
    // `completion` runs on the main queue once the manager has no selection
    // left to run, so that it sees the outcome of the last one asked for.
    void selectEngine(ASRModel model, std::function<void()> completion = {});

    // The engine in use; none while a selection runs and after a failed one.
    std::shared_ptr<ASREngine> currentEngine() const;

    // The coordinator's listeners, kept for the life of the manager and
    // handed to every engine that becomes current (the word listener only to
    // timed engines, the session-error listener only to engines that report
    // session errors).
    void setOnTranscription(ASREngine::TranscriptionCallback callback);
    void setOnWords(TimedASREngine::WordsCallback callback);
    void setOnSessionError(SessionErrorReporter::SessionErrorCallback callback);

    // How many times a selection has stopped the engine that was current. A
    // selection of the model in use keeps it recognizing and does not count;
    // any other stops it, also when the same engine becomes current again
    // (a failed model gave way to it), and its recognition must then be
    // started again. Any thread.
    std::uint64_t stoppedEngineCount() const { return stoppedEngines_.load(); }

    // Published state.
    ASRModel selectedEngineType() const { return selectedEngineType_.get(); }
    bool isEngineReady() const { return isEngineReady_.get(); }
    const std::optional<std::string>& errorMessage() const { return errorMessage_.get(); }
    // The settings dismiss the message this way.
    void setErrorMessage(std::optional<std::string> message) { errorMessage_.set(std::move(message)); }
    [[nodiscard]] Subscription subscribeSelectedEngineType(Observable<ASRModel>::Handler handler) {
        return selectedEngineType_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeIsEngineReady(Observable<bool>::Handler handler) {
        return isEngineReady_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeErrorMessage(Observable<std::optional<std::string>>::Handler handler) {
        return errorMessage_.subscribe(std::move(handler));
    }

    // The stored choice: a known raw value becomes selectedEngineType; any
    // other stored value is migrated to parakeetV3 and saved.
    void loadSavedPreference();
    // Stores the raw value of selectedEngineType under "selectedASREngine".
    void savePreference();

    static bool isGPUModel(ASRModel model);

    // Whether the model's engine can run on this system: the transducer
    // always, the remote engine once built in, a GPU model when its engine
    // can transcribe here. Any thread.
    bool canRun(ASRModel model) const;
    // The same for the catalog's recommendations.
    ASREngineAvailability availability() const;

private:
    struct Request {
        ASRModel model;
        std::uint64_t generation;
    };
    // The selection the worker is running.
    struct Running {
        ASRModel model;
        std::stop_source stop;
    };

    // On the worker: one selection asked for.
    void runRequest(const Request& request);
    void runSelection(const Request& request, std::stop_token stop);
    void setCurrent(std::shared_ptr<ASREngine> engine);
    // Stops the current engine and makes none current; a GPU model other
    // than `model` is also unloaded.
    void letCurrentEngineGo(ASRModel model);
    // Main thread: publishes the selection, remembering it when it can run.
    void setSelected(ASRModel model);
    std::shared_ptr<ASREngine> engineFor(ASRModel model);
    // Hands the stored listeners to `engine` and makes it current, under the
    // manager's lock so that a listener set meanwhile reaches it.
    void makeCurrent(const std::shared_ptr<ASREngine>& engine, ASRModel model);
    bool isLatest(std::uint64_t generation) const;
    // `fellBackTo`: the model made current again after `model` failed.
    void finishSelection(std::uint64_t generation, ASRModel model, std::optional<std::string> failure,
                         std::optional<ASRModel> fellBackTo);

    Engines engines_;
    UserDefaults& defaults_;
    MainQueue& mainQueue_;
    Log& log_;

    Observable<ASRModel> selectedEngineType_{ASRModel::parakeetV3};
    ASRModel lastRunnableSelection_ = ASRModel::parakeetV3;  // main thread
    Observable<bool> isEngineReady_{false};
    Observable<std::optional<std::string>> errorMessage_;

    mutable std::mutex currentMutex_;  // current_ only; never held while calling out
    std::shared_ptr<ASREngine> current_;

    mutable std::mutex mutex_;  // everything below
    ASREngine::TranscriptionCallback onTranscription_;
    TimedASREngine::WordsCallback onWords_;
    SessionErrorReporter::SessionErrorCallback onSessionError_;
    std::size_t waitingRequests_ = 0;  // posted to the worker, not begun
    std::vector<std::function<void()>> completions_;
    std::uint64_t latestGeneration_ = 0;
    ASRModel latestModel_ = ASRModel::parakeetV3;
    std::optional<ASRModel> currentModel_;
    std::optional<ASRModel> lastWorkingModel_;  // the last model that loaded
    std::optional<Running> running_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> stoppedEngines_ = 0;

    // Work posted to the main queue runs only while this is alive.
    AliveToken alive_;
    // Last: its tasks use the rest.
    SerialQueue worker_{"engine loader", SerialQueue::Pending::drop};
};

}  // namespace tessarine
