#include "speech/ASREngineManager.h"

#include "speech/ASREngineError.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tessarine {

namespace {

std::string describeEngineFailure(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const ASREngineError*>(&error)) return engine->description();
    return error.what();
}

}  // namespace

ASREngineManager::ASREngineManager(Engines engines, UserDefaults& defaults, MainQueue& mainQueue, Log& log)
    : engines_(std::move(engines)), defaults_(defaults), mainQueue_(mainQueue), log_(log) {
    loadSavedPreference();
    worker_.post([this] {
        // The keyring answers over the bus (and may first ask the learner to
        // unlock it): read on the worker, ahead of any selection.
        if (engines_.remote) engines_.remote->loadStoredKey();
    });
}

ASREngineManager::~ASREngineManager() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (running_) running_->stop.request_stop();
    // The worker, the last member, drops the selections not begun and waits
    // for the running one.
}

std::shared_ptr<ASREngine> ASREngineManager::currentEngine() const {
    std::lock_guard lock(currentMutex_);
    return current_;
}

void ASREngineManager::setCurrent(std::shared_ptr<ASREngine> engine) {
    std::shared_ptr<ASREngine> previous;
    {
        std::lock_guard lock(currentMutex_);
        previous = std::exchange(current_, std::move(engine));
    }
    // `previous` is let go here, outside the lock.
}

bool ASREngineManager::isGPUModel(ASRModel model) {
    switch (model) {
        case ASRModel::qwen3ASR:
        case ASRModel::nbWhisperMedium:
        case ASRModel::kbWhisperMedium:
        case ASRModel::kotobaWhisper: return true;
        case ASRModel::parakeetV3:
        case ASRModel::openAILiveTranscribe: return false;
    }
    return false;
}

bool ASREngineManager::canRun(ASRModel model) const {
    switch (model) {
        case ASRModel::parakeetV3: return true;
        case ASRModel::openAILiveTranscribe: return engines_.remote != nullptr;
        case ASRModel::qwen3ASR:
        case ASRModel::nbWhisperMedium:
        case ASRModel::kbWhisperMedium:
        case ASRModel::kotobaWhisper: return engines_.gpu != nullptr && engines_.gpu->canRun(model);
    }
    return false;
}

ASREngineAvailability ASREngineManager::availability() const {
    ASREngineAvailability result = ASREngineAvailability::only({});
    for (ASRModel model : EnumTraits<ASRModel>::cases)
        if (canRun(model)) result = result.with(model);
    return result;
}

// ---- Stored choice ------------------------------------------------------------

void ASREngineManager::loadSavedPreference() {
    const std::optional<nlohmann::json> stored = defaults_.value(kSelectedEngineKey);
    if (!stored) return;
    std::string text;
    if (stored->is_string()) {
        text = stored->get<std::string>();
        if (const auto model = fromRawValue<ASRModel>(text)) {
            if (isGPUModel(*model) && engines_.gpu && !engines_.gpu->canRun(*model)) {
                log_.line("⚠️ ASREngineManager: " + std::string(displayName(*model)) +
                          " cannot run on this system; back to 'parakeetV3'");
                setSelected(ASRModel::parakeetV3);
                savePreference();
                return;
            }
            setSelected(*model);
            return;
        }
    } else {
        text = stored->dump();
    }
    log_.line("⚠️ ASREngineManager: Migrating old ASR preference '" + text + "' to 'parakeetV3'");
    setSelected(ASRModel::parakeetV3);
    savePreference();
}

void ASREngineManager::savePreference() {
    defaults_.setString(kSelectedEngineKey, std::string(rawValue(selectedEngineType_.get())));
}

// ---- Listeners ----------------------------------------------------------------

void ASREngineManager::setOnTranscription(ASREngine::TranscriptionCallback callback) {
    std::lock_guard lock(mutex_);
    onTranscription_ = std::move(callback);
    if (const auto engine = currentEngine()) engine->setOnTranscription(onTranscription_);
}

void ASREngineManager::setOnWords(TimedASREngine::WordsCallback callback) {
    std::lock_guard lock(mutex_);
    onWords_ = std::move(callback);
    if (const auto timed = std::dynamic_pointer_cast<TimedASREngine>(currentEngine())) timed->setOnWords(onWords_);
}

void ASREngineManager::setOnSessionError(SessionErrorReporter::SessionErrorCallback callback) {
    std::lock_guard lock(mutex_);
    onSessionError_ = std::move(callback);
    if (const auto reporter = std::dynamic_pointer_cast<SessionErrorReporter>(currentEngine()))
        reporter->setOnSessionError(onSessionError_);
}

void ASREngineManager::makeCurrent(const std::shared_ptr<ASREngine>& engine, ASRModel model) {
    std::lock_guard lock(mutex_);
    engine->setOnTranscription(onTranscription_);
    if (const auto timed = std::dynamic_pointer_cast<TimedASREngine>(engine)) timed->setOnWords(onWords_);
    if (const auto reporter = std::dynamic_pointer_cast<SessionErrorReporter>(engine))
        reporter->setOnSessionError(onSessionError_);
    setCurrent(engine);
    currentModel_ = model;
    lastWorkingModel_ = model;
}

// ---- Selection ----------------------------------------------------------------

void ASREngineManager::selectEngine(ASRModel model, std::function<void()> completion) {
    log_.line("🔄 ASREngineManager: Selecting engine " + std::string(displayName(model)));
    setSelected(model);
    isEngineReady_.set(false);
    errorMessage_.set(std::nullopt);
    Request request{};
    {
        std::lock_guard lock(mutex_);
        request = Request{model, ++latestGeneration_};
        ++waitingRequests_;
        latestModel_ = model;
        // Another model: the load under way is of no use any more.
        if (running_ && running_->model != model) running_->stop.request_stop();
        if (completion) completions_.push_back(std::move(completion));
    }
    worker_.post([this, request] { runRequest(request); });
}

bool ASREngineManager::isLatest(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation == latestGeneration_;
}

void ASREngineManager::runRequest(const Request& request) {
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        --waitingRequests_;
        if (stopping_) return;
        running_.emplace(Running{request.model, {}});
        stop = running_->stop.get_token();
    }
    runSelection(request, stop);

    std::vector<std::function<void()>> done;
    {
        std::lock_guard lock(mutex_);
        running_.reset();
        if (waitingRequests_ == 0) done.swap(completions_);
    }
    if (!done.empty()) {
        WeakAlive alive = alive_.weak();
        mainQueue_.post([alive, done = std::move(done)] {
            if (alive.expired()) return;
            for (const auto& completion : done) completion();
        });
    }
}

std::shared_ptr<ASREngine> ASREngineManager::engineFor(ASRModel model) {
    switch (model) {
        case ASRModel::parakeetV3: return engines_.transducer;
        case ASRModel::openAILiveTranscribe: return engines_.remote ? engines_.remote->engine() : nullptr;
        case ASRModel::qwen3ASR:
        case ASRModel::nbWhisperMedium:
        case ASRModel::kbWhisperMedium:
        case ASRModel::kotobaWhisper: return engines_.gpu ? engines_.gpu->engine(model) : nullptr;
    }
    return nullptr;
}

void ASREngineManager::letCurrentEngineGo(ASRModel model) {
    // From here until a new engine is current the coordinator finds none and
    // captured audio is dropped.
    std::shared_ptr<ASREngine> previous;
    std::optional<ASRModel> previousModel;
    {
        std::lock_guard lock(mutex_);
        previous = currentEngine();
        setCurrent(nullptr);
        previousModel = std::exchange(currentModel_, std::nullopt);
    }
    if (!previous) return;
    previous->stopRecognition();
    stoppedEngines_.fetch_add(1);
    if (previousModel && isGPUModel(*previousModel) && *previousModel != model && engines_.gpu)
        engines_.gpu->unload(*previousModel);
}

void ASREngineManager::runSelection(const Request& request, std::stop_token stop) {
    // Overtaken before it began: the later selection does the work.
    if (!isLatest(request.generation)) return;
    const ASRModel model = request.model;

    std::shared_ptr<ASREngine> engine;
    std::optional<std::string> failure;
    std::optional<ASRModel> fallback;
    // A model that cannot run here fails before the engine in use is
    // touched: it goes on recognizing and is the selection again.
    try {
        engine = engineFor(model);
        if (!engine) throw ASREngineError::recognitionNotAvailable(std::string(displayName(model)));
        // Not even downloaded: it could not transcribe here.
        if (isGPUModel(model) && !canRun(model))
            throw ASREngineError::recognitionNotAvailable(std::string(displayName(model)) + kCannotRunHere);
        // The remote engine without a key, a model that is not on disk.
        engine->checkCanLoad();
    } catch (const std::exception& error) {
        failure = describeEngineFailure(error);
    } catch (...) {
        failure = "unknown error";
    }
    if (failure) {
        {
            std::lock_guard lock(mutex_);
            fallback = currentModel_;
        }
        if (fallback) log_.line("↩️ ASREngineManager: Back to engine " + std::string(displayName(*fallback)));
        if (isLatest(request.generation)) finishSelection(request.generation, model, std::move(failure), fallback);
        return;
    }

    // The model in use asked for again keeps recognizing: nothing of what
    // it heard is lost, and the live coordinator has nothing to restart.
    bool keepsCurrent = false;
    {
        std::lock_guard lock(mutex_);
        keepsCurrent = currentModel_ == model && currentEngine() == engine;
    }
    if (!keepsCurrent) letCurrentEngineGo(model);

    try {
        engine->loadModel(stop);
    } catch (const std::exception& error) {
        failure = describeEngineFailure(error);
    } catch (...) {
        failure = "unknown error";
    }
    if (failure && keepsCurrent) letCurrentEngineGo(model);

    // A failed model gives way to the last one that loaded.
    if (failure && isLatest(request.generation)) {
        {
            std::lock_guard lock(mutex_);
            if (lastWorkingModel_ && *lastWorkingModel_ != model) fallback = lastWorkingModel_;
        }
        if (fallback) {
            log_.line("↩️ ASREngineManager: Back to engine " + std::string(displayName(*fallback)));
            try {
                engine = engineFor(*fallback);
                if (!engine) throw ASREngineError::recognitionNotAvailable(std::string(displayName(*fallback)));
                engine->loadModel(stop);
            } catch (const std::exception& error) {
                log_.line("❌ ASREngineManager: Failed to load engine: " + describeEngineFailure(error));
                fallback.reset();
            } catch (...) {
                fallback.reset();
            }
        }
    }
    const std::optional<ASRModel> loaded = failure ? fallback : std::optional<ASRModel>(model);

    if (!isLatest(request.generation)) {
        // Overtaken while loading: not made current, not stored, not shown. A
        // GPU model that the next selection does not want is released again
        // (one still current is let go by that selection).
        ASRModel wanted;
        {
            std::lock_guard lock(mutex_);
            wanted = latestModel_;
        }
        const bool stillCurrent = keepsCurrent && !failure;
        if (!stillCurrent && loaded && isGPUModel(*loaded) && *loaded != wanted && engines_.gpu)
            engines_.gpu->unload(*loaded);
        return;
    }
    if (loaded) makeCurrent(engine, *loaded);
    finishSelection(request.generation, model, std::move(failure), fallback);
}

void ASREngineManager::setSelected(ASRModel model) {
    if (canRun(model)) lastRunnableSelection_ = model;
    selectedEngineType_.set(model);
}

void ASREngineManager::finishSelection(std::uint64_t generation, ASRModel model, std::optional<std::string> failure,
                                       std::optional<ASRModel> fellBackTo) {
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive, generation, model, fellBackTo, failure = std::move(failure)] {
        if (alive.expired() || !isLatest(generation)) return;
        if (!failure) {
            isEngineReady_.set(true);
            savePreference();
            log_.line("✅ ASREngineManager: Engine " + std::string(displayName(model)) + " ready");
        } else {
            log_.line("❌ ASREngineManager: Failed to load engine: " + *failure);
            if (fellBackTo) {
                // The failed model is not kept: the one that worked is the
                // selection again, and stays stored.
                setSelected(*fellBackTo);
                isEngineReady_.set(true);
                savePreference();
                log_.line("✅ ASREngineManager: Engine " + std::string(displayName(*fellBackTo)) + " ready");
            } else {
                isEngineReady_.set(false);
                // Nothing to go back to: a model that cannot run here is not
                // kept as the selection either; the one asked for before it
                // is what the next capture start will load, and what is
                // shown and stored.
                if (!canRun(model)) setSelected(lastRunnableSelection_);
            }
            errorMessage_.set(*failure);
        }
    });
}

}  // namespace tessarine
