/*
 * Runs on-device speech recognition for one model, from downloading and loading it to turning live
 * audio into timed words. append() feeds a session's ring buffer and voice detector; the session's
 * InferenceLoop polls both, lets the segmenter choose a window, transcribes it and posts the words
 * for delivery. The shared Core keeps the session, loop, model and load under one state lock and
 * the published values on the main thread. A model must be on disk before loadModel() and loaded
 * before startRecognition(). Stopping clears the current session, which the loop notices at its
 * next check.
 */
#include "speech/MLXSpeechEngine.h"

#include "audio/AudioRingBuffer.h"
#include "model/ASRLanguageInfo.h"
#include "platform/Files.h"
#include "platform/ModelSnapshot.h"
#include "speech/EnergyVAD.h"
#include "speech/ResultDelivery.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

constexpr double kSampleRate = MLXSpeechEngine::kSampleRate;
// How often a new session's task looks whether the previous one has ended.
constexpr Duration kPreviousLoopPoll = seconds(0.01);

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would keep matching without end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Rounds down, so 0.999 shows 99 % and 100 % appears only once the fraction reaches 1.
std::string statusText(double fraction) {
    return "Téléchargement " + std::to_string(static_cast<long long>(std::floor(fraction * 100.0))) + " %";
}

// Space the entry itself takes on disk (not followed when it is a link).
std::int64_t allocatedSize(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

}  // namespace

// One recognition session: its audio, its detector, the flush request and
// the provisional words, each behind its own lock.
struct MLXSpeechEngine::Session {
    Session(Language l, UtteranceSegmenter::Configuration configuration)
        : language(l), segmenterConfiguration(configuration) {}

    const Language language;
    const UtteranceSegmenter::Configuration segmenterConfiguration;
    ResultDelivery::SessionId id = 0;
    AudioRingBuffer ringBuffer{kRingSeconds, kSampleRate};

    mutable std::mutex vadLock;
    EnergyVAD vad{kSampleRate, EnergyVAD::Configuration::speechEngines()};

    // Set by finalizeCurrentUtterance() and consumed by the loop's next step; several requests
    // before that step count as one.
    std::atomic<bool> flushRequested{false};

    std::mutex partialLock;
    std::vector<TimedWord> partial;

    std::int64_t lastSpeechSample() const {
        std::lock_guard lock(vadLock);
        return vad.lastSpeechSample();
    }
};

// A load under way, shared by every caller of loadModel() while it runs.
struct MLXSpeechEngine::LoadTask {
    std::promise<std::shared_ptr<MLXTranscriber>> promise;
    // Built from `promise`, so it has to be declared after it. Being shared, it lets each waiting
    // caller read the same model or error.
    std::shared_future<std::shared_ptr<MLXTranscriber>> result = promise.get_future().share();
    bool cancelled = false;  // under the state lock
};

// State shared by the engine, its download thread and its inference loops. The download thread
// holds a strong reference, while loops and queued main-thread work hold weak ones. The queue,
// log, library, hub and runner are plain references and must outlive it.
struct MLXSpeechEngine::Core {
    Core(ASRModel m, MLXModelSpec s, const Dependencies& d)
        : model(m),
          modelSpec(std::move(s)),
          mainQueue(d.mainQueue),
          log(d.log),
          library(d.library),
          hub(d.hub),
          runner(d.runner),
          modelsFolder(d.modelsFolder),
          japaneseWords(d.japaneseWords),
          delivery(d.mainQueue) {}

    const ASRModel model;
    const MLXModelSpec modelSpec;
    MainQueue& mainQueue;
    Log& log;
    ModelLibrary& library;
    ModelHubClient& hub;
    InferenceRunner& runner;
    const fs::path modelsFolder;
    const WordJoiner* const japaneseWords;
    ResultDelivery delivery;

    // The engine's state.
    mutable std::mutex stateLock;
    // Null while no recognition runs. A loop compares this pointer with its own session to learn
    // whether it has been stopped.
    std::shared_ptr<Session> session;
    // Kept after a stop, because the next loop must wait for this one to finish.
    std::shared_ptr<InferenceLoop> inferenceTask;
    std::shared_ptr<InferenceHandle> inferenceHandle;
    // The running loop holds its own share, so dropping this one in unload() does not pull the
    // model from under a transcription.
    std::shared_ptr<MLXTranscriber> transcriber;
    std::shared_ptr<LoadTask> loading;

    // What the last refresh found on disk, for loadModel() off the main thread.
    std::atomic<bool> downloadedOnDisk{false};

    // Published state: main thread.
    Observable<bool> isLoaded{false};
    Observable<bool> isDownloadingModel{false};
    Observable<double> downloadProgress{0.0};
    Observable<std::string> downloadStatusText{std::string()};
    Observable<bool> isDownloaded{false};
    Observable<std::int64_t> diskUsage{0};

    // The running download: main thread (and the engine's destructor).
    std::thread downloadThread;
    std::stop_source downloadStop;
    // Stays true until the completions are about to run, which is later than isDownloadingModel
    // turning false. A request made in between therefore still joins the ending download's
    // completion list.
    bool downloadRunning = false;
    std::vector<DownloadCompletion> downloadCompletions;

    std::string modelName() const { return std::string(tessarine::modelName(model)); }
    std::string taggedPrefix() const { return "MLXSpeechEngine[" + modelName() + "]: "; }

    // For a repository "org/name" the folders end in "org_name" and "models--org--name".
    ModelDirectories directories() const {
        return ModelDirectories{modelsFolder / kModelFoldersName / replaceAll(modelSpec.repository, "/", "_"),
                                modelsFolder / ("models--" + replaceAll(modelSpec.repository, "/", "--"))};
    }

    bool isCurrent(const std::shared_ptr<Session>& s) const {
        std::lock_guard lock(stateLock);
        return session == s;
    }

    std::shared_ptr<Session> currentSession() const {
        std::lock_guard lock(stateLock);
        return session;
    }

    void emit(std::vector<TimedWord> committed, std::vector<TimedWord> tail, const Session& s, bool isFinal,
              double audioTime) {
        delivery.postWords(s.id, TimedWordDelta{std::move(committed), std::move(tail), audioTime}, isFinal);
    }

    // Runs `work` on the main queue while the core exists.
    static void onMain(const std::shared_ptr<Core>& core, std::function<void(Core&)> work) {
        std::weak_ptr<Core> weak = core;
        core->mainQueue.post([weak, work = std::move(work)] {
            if (const auto alive = weak.lock()) work(*alive);
        });
    }

    // Recomputes presence and size from the top level of the model folder. A missing folder ends
    // the loop at once through the error code, giving not downloaded and 0 bytes.
    static void refresh(const std::shared_ptr<Core>& core) {
        const fs::path folder = core->directories().modelFolder;
        bool hasWeights = false;
        std::int64_t usage = 0;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            if (path.extension() == ".safetensors") hasWeights = true;
            usage += allocatedSize(path);
        }
        // Only a download that ran to its end counts: its completion record
        // lists every file with its size.
        const bool downloaded = hasWeights && ModelSnapshot::isComplete(folder);
        core->downloadedOnDisk.store(downloaded);
        auto publish = [downloaded, usage](Core& c) {
            c.isDownloaded.set(downloaded);
            c.diskUsage.set(usage);
        };
        // Publishing directly on the main thread makes the new values visible to the caller on
        // return; other threads have to post.
        if (core->mainQueue.isMainThread())
            publish(*core);
        else
            onMain(core, publish);
    }

    static void runDownload(const std::shared_ptr<Core>& core, std::stop_token stop);
    static void finishDownload(const std::shared_ptr<Core>& core, std::optional<ASREngineError> error);
    static void runLoad(const std::shared_ptr<Core>& core, const std::shared_ptr<LoadTask>& task);
};

// The inference task of one session.
class MLXSpeechEngine::InferenceLoop final : public InferenceTask {
public:
    InferenceLoop(std::weak_ptr<Core> core, std::shared_ptr<Session> session,
                  std::shared_ptr<MLXTranscriber> transcriber, std::shared_ptr<InferenceLoop> previous)
        : core_(std::move(core)),
          session_(std::move(session)),
          transcriber_(std::move(transcriber)),
          previous_(std::move(previous)),
          segmenter_(session_->segmenterConfiguration) {}

    // Does one round: wait for the predecessor, check that the session is current, ask the
    // segmenter and transcribe at most one window. The handle is not consulted here; the end is
    // detected through the session and core pointers.
    Step step(const InferenceHandle&) override {
        if (previous_) {
            // Makes the new session wait until the old loop has let go of its transcriber. The
            // wait comes before the check for a stopped session, so a loop stopped while waiting
            // still polls until its predecessor has finished.
            if (!previous_->finished_.load()) return Step::waitFor(kPreviousLoopPoll);
            previous_.reset();
        }
        // The strong reference lasts for one step, keeping the core alive through a transcription
        // without letting the loop own it between steps.
        const std::shared_ptr<Core> core = core_.lock();
        if (!core) return Step::done();
        if (!started_) {
            started_ = true;
            forcedLanguage_ = forcedLanguageOf(*core, session_->language);
            splitCode_ = std::string(rawValue(session_->language));
        }
        if (!core->isCurrent(session_)) return Step::done();

        Session& s = *session_;
        const std::int64_t current = s.ringBuffer.written();
        const std::int64_t lastSpeech = s.lastSpeechSample();
        // Read and cleared in one atomic operation, so a request arriving just afterwards is kept
        // for the next step.
        const bool flush = s.flushRequested.exchange(false);
        const UtteranceSegmenter::Decision decision =
            flush ? segmenter_.finalizeNow(current, lastSpeech) : segmenter_.update(current, lastSpeech);

        using Kind = UtteranceSegmenter::Decision::Kind;
        const UtteranceSegmenter::Window& w = decision.window;
        switch (decision.kind) {
            // Only an idle round sleeps; after a window the loop goes again at once, since audio
            // may have built up during the transcription.
            case Kind::nothing: return Step::waitFor(kIdlePoll);
            case Kind::partial: {
                std::vector<TimedWord> words = wordsOf(*core, w);
                // The session may have been stopped during the transcription; its provisional
                // words are then stale and dropped.
                if (!core->isCurrent(session_)) return Step::done();
                {
                    std::lock_guard lock(s.partialLock);
                    s.partial = words;
                }
                core->emit({}, std::move(words), s, false, static_cast<double>(w.end) / kSampleRate);
                break;
            }
            case Kind::final: {
                {
                    std::lock_guard lock(s.partialLock);
                    // Cleared before transcribing: a stopRecognition() in the meantime then finds
                    // nothing pending and does not commit the same speech a second time beside the
                    // final words below.
                    s.partial.clear();
                }
                std::vector<TimedWord> words = wordsOf(*core, w);
                // Posted without checking the session again, so the last utterance is handed over
                // even when recognition stopped meanwhile. An empty list is posted too, which
                // still marks the window as final.
                core->emit(std::move(words), {}, s, true, static_cast<double>(w.end) / kSampleRate);
                break;
            }
        }
        return core->isCurrent(session_) ? Step::again() : Step::done();
    }

    // The transcriber is released before finished_ is raised, so the successor starts only after
    // this loop has let go of the model.
    void finish() override {
        transcriber_.reset();
        finished_.store(true);
    }

    // A language is forced only when the model's score table lists its code; an empty table or an
    // unlisted code gives nullopt, which startRecognition() logs as automatic detection.
    static std::optional<std::string> forcedLanguageOf(const Core& core, Language language) {
        const ASRScoreTable& table = ASRLanguageInfo::scoreTable(core.model);
        const std::string code(rawValue(language));
        if (!table.empty() && table.find(code) != table.end()) return code;
        return std::nullopt;
    }

private:
    // Returns no words for an empty window, for samples the ring buffer does not supply and for a
    // failed transcription. The exception is logged and absorbed, so one bad window does not end
    // the session.
    std::vector<TimedWord> wordsOf(Core& core, const UtteranceSegmenter::Window& w) {
        if (w.end - w.start <= 0) return {};
        const std::optional<std::vector<float>> samples = session_->ringBuffer.read(w.start, w.end - w.start);
        if (!samples) return {};
        std::string text;
        try {
            text = transcriber_->transcribe(*samples, forcedLanguage_);
        } catch (const std::exception& error) {
            core.log.line(core.taggedPrefix() + "échec de la transcription : " + error.what());
            return {};
        }
        return UtteranceSegmenter::estimateWordTimings(
            text, splitCode_, static_cast<double>(w.speechStart) / kSampleRate,
            static_cast<double>(w.speechEnd) / kSampleRate, core.japaneseWords);
    }

    std::weak_ptr<Core> core_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<MLXTranscriber> transcriber_;
    std::shared_ptr<InferenceLoop> previous_;
    // Initialised from session_->segmenterConfiguration, so session_ has to stay declared before
    // it.
    UtteranceSegmenter segmenter_;
    bool started_ = false;
    std::optional<std::string> forcedLanguage_;
    std::string splitCode_;
    std::atomic<bool> finished_{false};
};

// ---------------------------------------------------------------------------
// Construction and table

fs::path MLXSpeechEngine::defaultModelsFolder() { return applicationSupportDirectory() / "Models"; }

UtteranceSegmenter::Configuration MLXSpeechEngine::segmenterConfiguration(ASRModel model) {
    UtteranceSegmenter::Configuration c;
    c.sampleRate = kSampleRate;
    c.partialInterval = model == ASRModel::qwen3ASR ? 1.0 : 1.5;
    c.endSilence = 0.6;
    c.maxUtterance = 6.0;
    c.preRoll = 0.5;
    return c;
}

std::string MLXSpeechEngine::pinnedRevision(ASRModel) {
    // No commit of these repositories has been checked against the loader
    // yet, so every model follows its main branch; the commit actually
    // fetched is kept in the folder's completion record.
    return "main";
}

std::vector<std::string> MLXSpeechEngine::downloadPatterns(const MLXModelSpec& modelSpec) {
    // Weights, configuration and tokenizer files at the top of the repository.
    std::vector<std::string> patterns{"*.safetensors", "*.json", "merges.txt"};
    if (modelSpec.architecture == MLXModelSpec::Architecture::whisper)
        patterns.insert(patterns.end(), {"*.model", "merges.txt", "vocab.json"});
    return patterns;
}

std::shared_ptr<MLXSpeechEngine> MLXSpeechEngine::make(ASRModel model, const Dependencies& dependencies) {
    std::optional<MLXModelSpec> modelSpec = MLXModelSpec::forModel(model);
    if (!modelSpec) return nullptr;
    return std::make_shared<MLXSpeechEngine>(model, std::move(*modelSpec), dependencies);
}

MLXSpeechEngine::MLXSpeechEngine(ASRModel model, MLXModelSpec modelSpec, const Dependencies& dependencies)
    : core_(std::make_shared<Core>(model, std::move(modelSpec), dependencies)) {
    Core::refresh(core_);
}

MLXSpeechEngine::~MLXSpeechEngine() {
    // The join is needed because destroying a joinable std::thread terminates the program; the
    // stop request comes first so that the download can end early.
    core_->downloadStop.request_stop();
    if (core_->downloadThread.joinable()) core_->downloadThread.join();
    std::shared_ptr<InferenceHandle> handle;
    {
        std::lock_guard lock(core_->stateLock);
        // Clearing the session makes a running loop end at its next check, and the flag below
        // makes a load still under way discard its model.
        core_->session.reset();
        core_->delivery.endSession();
        handle = std::move(core_->inferenceHandle);
        if (core_->loading) core_->loading->cancelled = true;
    }
    // Called outside the state lock, because it runs the runner's own wake() and steps take that
    // same lock.
    if (handle) handle->cancel();
}

MLXSpeechEngineTable::MLXSpeechEngineTable(const MLXSpeechEngine::Dependencies& dependencies)
    : generatesText_(dependencies.library.generatesText()) {
    for (ASRModel model : EnumTraits<ASRModel>::cases)
        if (auto engine = MLXSpeechEngine::make(model, dependencies)) engines_.push_back(std::move(engine));
}

std::shared_ptr<MLXSpeechEngine> MLXSpeechEngineTable::mlxEngine(ASRModel model) const {
    for (const auto& engine : engines_)
        if (engine->model() == model) return engine;
    return nullptr;
}

std::shared_ptr<ASREngine> MLXSpeechEngineTable::engine(ASRModel model) { return mlxEngine(model); }

bool MLXSpeechEngineTable::canRun(ASRModel model) const { return generatesText_ && mlxEngine(model) != nullptr; }

void MLXSpeechEngineTable::unload(ASRModel model) {
    if (const auto engine = mlxEngine(model)) engine->unload();
}

ASRModel MLXSpeechEngine::model() const { return core_->model; }
const MLXModelSpec& MLXSpeechEngine::modelSpec() const { return core_->modelSpec; }
MLXSpeechEngine::ModelDirectories MLXSpeechEngine::modelDirectories() const { return core_->directories(); }

std::optional<std::string> MLXSpeechEngine::forcedLanguage(Language language) const {
    return InferenceLoop::forcedLanguageOf(*core_, language);
}

// ---------------------------------------------------------------------------
// Published state

bool MLXSpeechEngine::isLoaded() const { return core_->isLoaded.get(); }
bool MLXSpeechEngine::isDownloadingModel() const { return core_->isDownloadingModel.get(); }
double MLXSpeechEngine::downloadProgress() const { return core_->downloadProgress.get(); }
std::string MLXSpeechEngine::downloadStatusText() const { return core_->downloadStatusText.get(); }
bool MLXSpeechEngine::isDownloaded() const { return core_->isDownloaded.get(); }
std::int64_t MLXSpeechEngine::diskUsage() const { return core_->diskUsage.get(); }

Subscription MLXSpeechEngine::subscribeIsLoaded(Observable<bool>::Handler handler) {
    return core_->isLoaded.subscribe(std::move(handler));
}
Subscription MLXSpeechEngine::subscribeIsDownloadingModel(Observable<bool>::Handler handler) {
    return core_->isDownloadingModel.subscribe(std::move(handler));
}
Subscription MLXSpeechEngine::subscribeDownloadProgress(Observable<double>::Handler handler) {
    return core_->downloadProgress.subscribe(std::move(handler));
}
Subscription MLXSpeechEngine::subscribeDownloadStatusText(Observable<std::string>::Handler handler) {
    return core_->downloadStatusText.subscribe(std::move(handler));
}
Subscription MLXSpeechEngine::subscribeIsDownloaded(Observable<bool>::Handler handler) {
    return core_->isDownloaded.subscribe(std::move(handler));
}
Subscription MLXSpeechEngine::subscribeDiskUsage(Observable<std::int64_t>::Handler handler) {
    return core_->diskUsage.subscribe(std::move(handler));
}

void MLXSpeechEngine::refreshDownloadState() { Core::refresh(core_); }

// ---------------------------------------------------------------------------
// Download and deletion

void MLXSpeechEngine::download(DownloadCompletion completion) {
    Core& core = *core_;
    // Main thread only, as the download state has no lock. A call during a running download just
    // adds its completion; the single outcome reaches all of them.
    if (completion) core.downloadCompletions.push_back(std::move(completion));
    if (core.downloadRunning) return;  // joins the download under way

    core.downloadRunning = true;
    core.isDownloadingModel.set(true);
    core.downloadProgress.set(0.0);
    core.downloadStatusText.set("Téléchargement…");
    // downloadRunning was false, so the old thread has already posted its last work and this wait
    // is brief. Assigning over a joinable thread would terminate the program.
    if (core.downloadThread.joinable()) core.downloadThread.join();
    core.downloadThread =
        std::thread([core = core_, stop = core.downloadStop.get_token()] { Core::runDownload(core, stop); });
}

// Runs on the download thread. A std::exception, including the one for a rejected repository name,
// becomes the error passed to the completions, so finishDownload() runs after success and failure
// alike.
void MLXSpeechEngine::Core::runDownload(const std::shared_ptr<Core>& core, std::stop_token stop) {
    const std::string& repository = core->modelSpec.repository;
    std::optional<ASREngineError> failure;
    try {
        const std::optional<HubRepositoryId> id = HubRepositoryId::parse(repository);
        if (!id) throw MLXTranscriberError::invalidRepository(repository);

        ModelDownloadRequest request;
        request.repository = *id;
        request.revision = pinnedRevision(core->model);
        request.destination = core->directories().modelFolder;
        request.cacheRoot = core->modelsFolder;
        request.patterns = downloadPatterns(core->modelSpec);
        request.requiredExtension = "safetensors";
        std::weak_ptr<Core> weak = core;
        request.progress = [weak](double fraction) {
            const auto alive = weak.lock();
            if (!alive) return;
            onMain(alive, [fraction](Core& c) {
                c.downloadProgress.set(fraction);
                c.downloadStatusText.set(statusText(fraction));
            });
        };
        request.stop = stop;
        core->hub.download(request);
        core->log.line("MLXSpeechEngine: " + repository + " téléchargé");
    } catch (const std::exception& error) {
        core->log.line("MLXSpeechEngine: échec du téléchargement de " + repository + " : " + error.what());
        failure = ASREngineError::modelDownloadFailed(core->modelName() + " : " + error.what());
    }
    finishDownload(core, std::move(failure));
}

// The order of the posts matters: the progress state ends first, refresh() publishes the disk
// state next, and the completions run last, so they see up-to-date values. This relies on the
// queue running work in posting order.
void MLXSpeechEngine::Core::finishDownload(const std::shared_ptr<Core>& core, std::optional<ASREngineError> error) {
    onMain(core, [](Core& c) {
        c.isDownloadingModel.set(false);
        c.downloadStatusText.set(std::string());
    });
    refresh(core);
    onMain(core, [error = std::move(error)](Core& c) {
        c.downloadRunning = false;
        // Taken out before the calls, so a completion that starts another download registers in a
        // fresh list and is not run in this loop.
        std::vector<DownloadCompletion> completions = std::exchange(c.downloadCompletions, {});
        for (const DownloadCompletion& completion : completions) completion(error);
    });
}

void MLXSpeechEngine::deleteModel() {
    unload();
    const ModelDirectories dirs = core_->directories();
    // A repository text that is not a hub identifier was never downloaded,
    // and its folder names are not to be trusted.
    if (HubRepositoryId::parse(core_->modelSpec.repository)) {
        for (const fs::path& folder : {dirs.modelFolder, dirs.hubFolder}) {
            // symlink_status looks at the entry itself, so a dangling link is found as well;
            // remove_all removes a link without touching its target.
            if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
        }
    }
    Core::refresh(core_);
    core_->log.line("MLXSpeechEngine: " + core_->modelSpec.repository + " supprimé du disque");
}

// ---------------------------------------------------------------------------
// Loading

void MLXSpeechEngine::checkCanLoad() {
    std::lock_guard lock(core_->stateLock);
    if (!core_->transcriber && !core_->downloadedOnDisk.load()) throw ASREngineError::modelNotDownloaded();
}

// Blocks until the model is ready, or throws. The first caller runs the load on its own thread and
// later ones wait for the same result; the stop token is not used.
void MLXSpeechEngine::loadModel(std::stop_token) {
    std::shared_ptr<LoadTask> task;
    bool runsHere = false;
    {
        std::lock_guard lock(core_->stateLock);
        if (core_->transcriber) return;
        if (!core_->downloadedOnDisk.load()) throw ASREngineError::modelNotDownloaded();
        if (core_->loading) {
            task = core_->loading;
        } else {
            task = std::make_shared<LoadTask>();
            core_->loading = task;
            runsHere = true;
        }
    }
    // Outside the lock, because runLoad() takes the state lock itself and std::mutex is not
    // recursive.
    if (runsHere) Core::runLoad(core_, task);
    task->result.get();  // throws the load's error
}

// Loads without holding the state lock, then settles the result under it. Exceptions become text,
// so a failure and a cancellation share one path that completes the promise with an error.
void MLXSpeechEngine::Core::runLoad(const std::shared_ptr<Core>& core, const std::shared_ptr<LoadTask>& task) {
    const std::string& repository = core->modelSpec.repository;
    core->log.line("MLXSpeechEngine: chargement de " + repository + "…");
    core->library.setCacheLimit(kCacheLimitBytes);

    std::shared_ptr<MLXTranscriber> transcriber;
    std::optional<std::string> failure;
    try {
        transcriber =
            MLXTranscriber::load(core->modelSpec, core->library, core->directories().modelFolder, core->modelsFolder);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    {
        std::lock_guard lock(core->stateLock);
        // The cancellation is looked at under the same lock that unload()
        // takes, so an unloaded engine never gets the model back.
        if (!failure && task->cancelled) failure = "chargement annulé";
        if (!failure) core->transcriber = transcriber;
        // unload() may have cleared this entry and a newer load taken its place; that one must
        // stay.
        if (core->loading == task) core->loading.reset();
    }
    if (failure) {
        core->log.line("MLXSpeechEngine: échec du chargement de " + repository + " : " + *failure);
        task->promise.set_exception(
            std::make_exception_ptr(ASREngineError::recognitionNotAvailable(core->modelName() + " : " + *failure)));
        return;
    }
    onMain(core, [](Core& c) { c.isLoaded.set(true); });
    core->log.line("MLXSpeechEngine: " + repository + " prêt");
    task->promise.set_value(std::move(transcriber));
}

void MLXSpeechEngine::unload() {
    stopRecognition();
    {
        std::lock_guard lock(core_->stateLock);
        core_->transcriber.reset();
        if (core_->loading) {
            core_->loading->cancelled = true;
            // Forgetting the cancelled task lets a later loadModel() start a fresh one instead of
            // joining a load that is bound to fail.
            core_->loading.reset();
        }
    }
    core_->library.clearCache();
    Core::onMain(core_, [](Core& c) { c.isLoaded.set(false); });
    core_->log.line(core_->taggedPrefix() + "modèle déchargé");
}

// ---------------------------------------------------------------------------
// Recognition

void MLXSpeechEngine::setOnTranscription(TranscriptionCallback callback) {
    core_->delivery.setOnTranscription(std::move(callback));
}

void MLXSpeechEngine::setOnWords(WordsCallback callback) { core_->delivery.setOnWords(std::move(callback)); }

// Installs the session and its loop under one lock, so of two simultaneous calls only one starts.
// A call while a session is running changes nothing, not even the language.
void MLXSpeechEngine::startRecognition(Language language) {
    auto session = std::make_shared<Session>(language, segmenterConfiguration(core_->model));
    std::shared_ptr<InferenceLoop> task;
    {
        std::lock_guard lock(core_->stateLock);
        if (!core_->transcriber) throw ASREngineError::engineNotLoaded();
        if (!core_->session) {
            session->id = core_->delivery.beginSession();
            core_->session = session;
            task = std::make_shared<InferenceLoop>(core_, session, core_->transcriber, core_->inferenceTask);
            core_->inferenceTask = task;
        }
    }
    if (!task) {
        core_->log.line("MLXSpeechEngine: déjà en cours");
        return;
    }
    std::shared_ptr<InferenceHandle> handle = core_->runner.start(task);
    {
        std::lock_guard lock(core_->stateLock);
        // A stop and a new start can slip in while the runner starts this task; the newer loop's
        // handle must not be overwritten.
        if (core_->inferenceTask == task) core_->inferenceHandle = std::move(handle);
    }
    const std::optional<std::string> forced = forcedLanguage(language);
    core_->log.line(core_->taggedPrefix() + "démarré (" + std::string(englishName(language)) +
                    ", langue imposée : " + (forced ? *forced : std::string("détection auto")) + ")");
}

// Takes the session out under the lock, so a second call returns early. The loop is neither
// cancelled nor awaited; it ends at its next session check.
void MLXSpeechEngine::stopRecognition() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(core_->stateLock);
        session = std::exchange(core_->session, nullptr);
        if (!session) return;
        core_->delivery.endSession();
    }
    std::vector<TimedWord> pending;
    {
        std::lock_guard lock(session->partialLock);
        pending = std::exchange(session->partial, {});
    }
    // Provisional words become final here, stamped with the end of the audio written so far; they
    // carry the ended session's id.
    if (!pending.empty())
        core_->emit(std::move(pending), {}, *session, true,
                    static_cast<double>(session->ringBuffer.written()) / kSampleRate);
    core_->log.line(core_->taggedPrefix() + "arrêté");
}

// Does nothing; audio enters through append().
void MLXSpeechEngine::processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>&) {}

void MLXSpeechEngine::finalizeCurrentUtterance() {
    if (const std::shared_ptr<Session> session = core_->currentSession()) session->flushRequested.store(true);
}

void MLXSpeechEngine::append(const CapturedAudio& audio) {
    const std::shared_ptr<Session> session = core_->currentSession();
    if (!session || !audio.buffer) return;
    const AudioPCMBuffer& buffer = *audio.buffer;
    // Read before the write, so the detector counts from the same position as the ring buffer.
    // Calls must not overlap, or two buffers could get the same start.
    const std::int64_t start = session->ringBuffer.written();
    const std::uint32_t channels = buffer.format().channelCount;
    if (channels == 0) return;
    const std::span<const float> interleaved = buffer.samples();

    std::vector<float> first;
    std::span<const float> samples = interleaved;
    // Keeps the first channel of interleaved audio: with 2 channels, indices 0, 2, 4 and so on are
    // taken. Mono is passed on without a copy.
    if (channels > 1) {
        first.resize(buffer.frameLength());
        for (std::size_t i = 0; i < first.size(); ++i) first[i] = interleaved[i * channels];
        samples = first;
    }
    session->ringBuffer.write(samples);
    std::lock_guard lock(session->vadLock);
    session->vad.process(samples, start);
}

// Seconds of audio in the current session, 0 without one; 48000 samples at 16 kHz give 3.0.
double MLXSpeechEngine::audioTime() const {
    const std::shared_ptr<Session> session = core_->currentSession();
    return session ? static_cast<double>(session->ringBuffer.written()) / kSampleRate : 0.0;
}

// With 48000 samples written and speech ending at 44800, the gap at 16 kHz is 0.2 s, so a limit of
// 0.5 gives true and a limit of 0.2 gives false. No session or no speech yet gives false.
bool MLXSpeechEngine::hasRecentSpeech(double withinSeconds) const {
    const std::shared_ptr<Session> session = core_->currentSession();
    if (!session) return false;
    const std::int64_t last = session->lastSpeechSample();
    if (last < 0) return false;
    return static_cast<double>(session->ringBuffer.written() - last) / session->vad.sampleRate() < withinSeconds;
}

std::optional<double> MLXSpeechEngine::lastSpeechTime() const {
    const std::shared_ptr<Session> session = core_->currentSession();
    if (!session) return std::nullopt;
    const std::int64_t last = session->lastSpeechSample();
    if (last < 0 || last >= session->ringBuffer.written()) return std::nullopt;
    return static_cast<double>(last) / session->vad.sampleRate();
}

}  // namespace tessarine
