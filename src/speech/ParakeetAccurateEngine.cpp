/*
 * Turns captured audio into timed words by recognising windows of recent audio that move forward
 * one hop at a time. append() writes samples to the session's ring buffer and voice detector;
 * InferenceLoop reads windows back, transcribes them and feeds the words to the session's merger,
 * whose output goes out through ResultDelivery. loadModel() has to succeed before
 * startRecognition(), and stopRecognition() flushes what the merger still holds. The engine, the
 * running task and the blocks posted to the main queue work on one Core, guarded by its mutex,
 * while a Session has separate locks for its voice detector and its merger.
 */
#include "speech/ParakeetAccurateEngine.h"

#include "audio/AudioRingBuffer.h"
#include "platform/Files.h"
#include "platform/LatencyTrace.h"
#include "speech/ASREngineError.h"
#include "speech/EnergyVAD.h"
#include "speech/ResultDelivery.h"
#include "speech/StreamingWordMerger.h"
#include "speech/TimedWordAssembly.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace tessarine {

namespace {

constexpr const char* kName = "ParakeetAccurateEngine: ";
constexpr double kParakeetRate = ParakeetAccurateEngine::kSampleRate;
// The fixed figures the ready and start lines show.
constexpr double kNominalWindowSeconds = 8.0;
// This and the window length above are display values: the loop takes its hop from hopSeconds()
// and its window from kNominalWindow, so a change here alters log text alone.
constexpr double kLowLatencyHopSeconds = 0.32;
constexpr double kCommitHorizonSeconds = 0.32;
// A sample above this level is sound, for the latency trace (the voice
// detector's absolute threshold).
constexpr float kTraceSoundLevel = 0.008f;

std::string describeFailure(const std::exception& error) {
    if (const auto* toolkit = dynamic_cast<const SpeechToolkitError*>(&error)) return toolkit->description();
    if (const auto* engine = dynamic_cast<const ASREngineError*>(&error)) return engine->description();
    return error.what();
}

// The result is cut at 255 bytes, since snprintf does not write past the buffer and ends it with a
// zero. The values pass through C varargs, so a std::string has to come in as c_str(), as in
// startRecognition().
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

std::string statusText(const SpeechToolkitProgress& progress) {
    switch (progress.phase) {
        case SpeechToolkitProgress::Phase::downloading:
            return "Téléchargement " + std::to_string(progress.completedFiles) + "/" +
                   std::to_string(progress.totalFiles) + " fichiers";
        case SpeechToolkitProgress::Phase::checking: return "Vérification des fichiers…";
        case SpeechToolkitProgress::Phase::compiling: return "Compilation " + progress.modelName + "…";
        case SpeechToolkitProgress::Phase::listing: return "Listage des fichiers…";
    }
    return {};
}

RecognitionResult recognitionResult(SpeechTranscription transcription) {
    std::vector<TokenTiming> tokens;
    tokens.reserve(transcription.tokenTimings.size());
    for (SpeechTokenTiming& token : transcription.tokenTimings)
        tokens.push_back(TokenTiming{std::move(token.text), token.tokenId, token.start, token.end, token.confidence});
    return RecognitionResult{
        .text = std::move(transcription.text),
        .confidence = transcription.confidence,
        .duration = transcription.duration,
        .tokenTimings = std::move(tokens),
    };
}

}  // namespace

// ---- Shared state -----------------------------------------------------------

struct ParakeetAccurateEngine::Session {
    explicit Session(double hopSeconds)
        : ringBuffer(kRingSeconds, kSampleRate),
          nominalHopSeconds(hopSeconds),
          vad(kSampleRate, EnergyVAD::Configuration::speechEngines()) {}

    AudioRingBuffer ringBuffer;
    const double nominalHopSeconds;
    // Set under the engine's lock before the session is published.
    ResultDelivery::SessionId id = 0;

    mutable std::mutex vadMutex;
    EnergyVAD vad;

    // The merger, and whether the stop has flushed it (nothing is merged or
    // emitted after that). Results are posted while this lock is held, so
    // that they reach the main queue in the merger's order.
    mutable std::mutex mergerMutex;
    StreamingWordMerger merger;
    bool stopped = false;

    std::int64_t lastSpeechSample() const {
        std::lock_guard lock(vadMutex);
        return vad.lastSpeechSample();
    }
};

// One download and load of the model set, shared by every loadModel() that
// waits for it. It is cancelled once every caller waiting for it has given up.
struct ParakeetAccurateEngine::Preparation {
    // Separate from the callers' stop tokens, so one caller giving up does not cancel the load for
    // the others.
    std::stop_source stop;
    int waiting = 0;  // callers that have not given up
    bool done = false;
    std::exception_ptr error;
};

// Holds the state that may be needed after the engine object is gone. Posted blocks and the
// inference task keep weak pointers to it and do nothing more once it is destroyed.
struct ParakeetAccurateEngine::Core {
    Core(SpeechToolkit& toolkit, const PerformanceService& performance, MainQueue& mainQueue, Log& log,
         InferenceRunner& runner, std::filesystem::path modelsFolder)
        : toolkit(toolkit),
          performance(performance),
          mainQueue(mainQueue),
          log(log),
          runner(runner),
          modelsFolder(std::move(modelsFolder)),
          delivery(mainQueue) {}

    SpeechToolkit& toolkit;
    const PerformanceService& performance;
    MainQueue& mainQueue;
    Log& log;
    InferenceRunner& runner;
    const std::filesystem::path modelsFolder;

    // The engine's state lock.
    mutable std::mutex mutex;
    // Null when no recognition runs. Pointer identity is what makes a session current, so work
    // left from a replaced one fails the isCurrent() test.
    std::shared_ptr<Session> session;
    std::shared_ptr<InferenceHandle> inferenceTask;
    std::shared_ptr<SpeechModelSet> models;
    std::shared_ptr<Preparation> loading;
    // Signalled under the state lock when a preparation ends.
    std::condition_variable_any prepared;
    SessionErrorCallback onSessionError;

    // The listeners and the delivery's idea of the current session.
    ResultDelivery delivery;

    // Published; main queue only.
    Observable<bool> isLoaded{false};
    Observable<bool> isDownloadingModel{false};
    Observable<double> downloadProgress{0.0};
    Observable<std::string> downloadStatusText{std::string()};

    std::shared_ptr<Session> currentSession() const {
        std::lock_guard lock(mutex);
        return session;
    }
    bool isCurrent(const std::shared_ptr<Session>& candidate) const {
        std::lock_guard lock(mutex);
        return session == candidate;
    }

    // Hands a failure of `failed` to the session-error listener on the main
    // queue, while that session is still current.
    static void reportSessionError(const std::shared_ptr<Core>& core, const std::shared_ptr<Session>& failed,
                                   ASREngineError error) {
        std::weak_ptr<Core> weak = core;
        std::weak_ptr<Session> weakSession = failed;
        // The session is checked when the block runs, because it may have been stopped or replaced
        // between the post and its turn on the main queue.
        core->mainQueue.post([weak, weakSession, error = std::move(error)] {
            const auto self = weak.lock();
            const auto session = weakSession.lock();
            if (!self || !session) return;
            SessionErrorCallback listener;
            {
                std::lock_guard lock(self->mutex);
                if (self->session != session) return;
                // The callback is copied under the lock and called after its release, so it may
                // itself call stopRecognition() or setOnSessionError(), which take the same mutex.
                listener = self->onSessionError;
            }
            if (listener) listener(error);
        });
    }
};

// ---- Inference task ---------------------------------------------------------

class ParakeetAccurateEngine::InferenceLoop final : public InferenceTask {
public:
    InferenceLoop(std::weak_ptr<Core> core, std::shared_ptr<Session> session, std::shared_ptr<SpeechModelSet> models)
        : core_(std::move(core)), session_(std::move(session)), models_(std::move(models)) {}

    // Each call handles at most one window and tells the runner whether to wait, go on or end. The
    // Core is held by a shared pointer for this one step, so a waiting task does not keep it
    // alive.
    Step step(const InferenceHandle& handle) override {
        const auto core = core_.lock();
        if (!core) return Step::done();
        // The recogniser is made in the first step, so a failure there goes to the session-error
        // listener instead of the caller of startRecognition().
        if (!recognizer_) return begin(core);

        if (!core->isCurrent(session_)) return Step::done();
        AudioRingBuffer& ring = session_->ringBuffer;
        const std::int64_t written = ring.written();
        // Polls at a quarter of the hop: with a hop of 0.32 s it looks again after 0.08 s.
        if (written < end_) return Step::waitFor(seconds(static_cast<double>(hop_) / 4.0 / kParakeetRate));
        // More than one hop behind: go to the newest hop boundary.
        if (written > end_ + hop_) end_ = written / hop_ * hop_;

        // With a hop of 100, end_ at 200 and 350 samples written, the line above moves end_ to
        // 300; with 300 written it would stay at 200. Early in a session the window is shorter
        // than window_, as its start cannot go below sample 0.
        const std::int64_t start = std::max<std::int64_t>(end_ - window_, 0);
        std::int64_t next = end_ + hop_;
        if (end_ - start > kMinimumWindow && passesSpeechGate()) {
            if (auto samples = ring.read(start, end_ - start)) {
                if (!recognize(core, handle, *samples, start)) return Step::done();
            } else {
                // The ring could not supply this stretch, so the task gives it up and ends the
                // next window at the audio written by now, instead of asking again for old
                // samples.
                next = ring.written();
            }
        }
        if (handle.isCancelled()) return Step::done();
        end_ = next;
        return Step::again();
    }

    void finish() override {
        if (recognizer_) {
            recognizer_->release();
            recognizer_.reset();
        }
    }

private:
    Step begin(const std::shared_ptr<Core>& core) {
        try {
            recognizer_ = core->toolkit.makeRecognizer(models_);
            if (!recognizer_) throw SpeechToolkitError("the toolkit made no recogniser");
            layers_ = recognizer_->decoderLayerCount();
        } catch (const std::exception& error) {
            const std::string description = describeFailure(error);
            core->log.line(std::string(kName) + "loadModels failed: " + description);
            recognizer_.reset();
            Core::reportSessionError(core, session_, ASREngineError::recognitionNotAvailable(description));
            return Step::done();
        }
        nominalHop_ = hop_ = static_cast<std::int64_t>(session_->nominalHopSeconds * kParakeetRate);
        window_ = kNominalWindow;
        degraded_ = false;
        end_ = hop_;
        return Step::again();
    }

    // Recent speech is measured back from the window's end, not from the newest sample. Speech
    // heard after end_ gives a negative distance and passes too, while a negative lastSpeech is
    // treated as no speech.
    bool passesSpeechGate() const {
        const std::int64_t lastSpeech = session_->lastSpeechSample();
        if (lastSpeech >= 0 && static_cast<double>(end_ - lastSpeech) / kParakeetRate < kSpeechGateSeconds) return true;
        // Silence: recognise only while provisional words wait to settle.
        std::lock_guard lock(session_->mergerMutex);
        return !session_->merger.volatileTail().empty();
    }

    // False when the task must end (cancelled, or its session replaced).
    bool recognize(const std::shared_ptr<Core>& core, const InferenceHandle& handle, const std::vector<float>& samples,
                   std::int64_t start) {
        const Clock& clock = core->mainQueue.clock();
        SpeechTranscription transcription;
        TimePoint began;
        try {
            // A fresh decoder state per window: nothing is carried over.
            const auto state = core->toolkit.makeDecoderState(layers_);
            if (!state) throw SpeechToolkitError("the toolkit made no decoder state");
            began = clock.now();
            latencytrace::mark("window-recognised");
            transcription = recognizer_->transcribe(samples, *state);
        } catch (const std::exception& error) {
            core->log.line(std::string(kName) + "transcribe failed: " + describeFailure(error));
            // A failed window is logged and skipped, and the task goes on with the next one;
            // returning false here would end recognition for the session.
            return true;
        }
        const Duration took = clock.now() - began;
        // Transcription can outlast the session, so its result is dropped if a stop or a new start
        // came meanwhile. isCurrent() takes the state lock, and calling it before the merger lock
        // keeps the two from being nested.
        if (handle.isCancelled() || !core->isCurrent(session_)) return false;

        const std::vector<TimedWord> words = assembleTimedWords(recognitionResult(std::move(transcription)), start);
        // Seconds spent on the transcription plus seconds of audio written past this window's end:
        // 0.3 s of work with 0.5 s of newer audio gives a lag of 0.8 s.
        const double lag = took.count() + static_cast<double>(session_->ringBuffer.written() - end_) / kParakeetRate;
        adjustForLag(core->log, lag);

        std::lock_guard lock(session_->mergerMutex);
        // A stop may have flushed the merger between the check above and this lock. Merging now
        // would add words after the last flush, so the flag is read under the same lock that
        // flushAndEmit() holds while setting it.
        if (session_->stopped) return false;
        TimedWordDelta delta = session_->merger.ingest(words, static_cast<double>(end_) / kParakeetRate);
        if (!delta.newlyCommitted.empty()) latencytrace::mark("words-committed");
        if (!delta.newlyCommitted.empty() || !delta.volatileTail.empty())
            core->delivery.postWords(session_->id, std::move(delta), false);
        return true;
    }

    // New settings take effect from the window after the next one, whose end
    // is already fixed with the old hop.
    void adjustForLag(Log& log, double lag) {
        // degraded_ decides which threshold is looked at, so a change of mode is applied and
        // logged once, not for every slow window. In nominal mode kDegradeAboveLag counts, in
        // degraded mode kRecoverBelowLag.
        if (!degraded_ && lag > kDegradeAboveLag) {
            degraded_ = true;
            window_ = kDegradedWindow;
            hop_ = kDegradedHop;
            log.line(format(
                "⚠️ ParakeetAccurateEngine: retard de %.1f s — passage en mode dégradé (fenêtre %.1fs, pas %.2fs)",
                lag, static_cast<double>(kDegradedWindow) / kParakeetRate,
                static_cast<double>(kDegradedHop) / kParakeetRate));
        } else if (degraded_ && lag < kRecoverBelowLag) {
            degraded_ = false;
            window_ = kNominalWindow;
            hop_ = nominalHop_;
            log.line("✅ ParakeetAccurateEngine: retard résorbé — retour au réglage nominal");
        }
    }

    std::weak_ptr<Core> core_;
    // Held strongly, so the ring buffer and merger stay valid for a window in progress after
    // stopRecognition() has let go of the session.
    std::shared_ptr<Session> session_;
    std::shared_ptr<SpeechModelSet> models_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
    int layers_ = 0;
    std::int64_t nominalHop_ = 0;
    std::int64_t hop_ = 0;
    std::int64_t window_ = kNominalWindow;
    bool degraded_ = false;
    std::int64_t end_ = 0;  // end of the next window, in samples
};

// ---- Engine -----------------------------------------------------------------

double ParakeetAccurateEngine::hopSeconds(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency: return 0.32;
        case PerformanceMode::balanced: return 0.48;
        case PerformanceMode::lowCPU: return 0.64;
        case PerformanceMode::automatic: return 0.32;
    }
    return 0.32;
}

std::filesystem::path ParakeetAccurateEngine::defaultModelsFolder(const SpeechToolkit& toolkit) {
    return applicationSupportDirectory().parent_path() / toolkit.folderName() / "Models";
}

ParakeetAccurateEngine::ParakeetAccurateEngine(SpeechToolkit& toolkit, const PerformanceService& performance,
                                               MainQueue& mainQueue, Log& log, InferenceRunner& runner,
                                               std::filesystem::path modelsFolder)
    : core_(std::make_shared<Core>(toolkit, performance, mainQueue, log, runner, std::move(modelsFolder))) {}

// Ends a running session without a flush, so words still waiting in the merger are not posted,
// unlike in stopRecognition(). The session is cleared before the cancel, so a step that checks
// isCurrent() from then on ends.
ParakeetAccurateEngine::~ParakeetAccurateEngine() {
    std::shared_ptr<InferenceHandle> task;
    {
        std::lock_guard lock(core_->mutex);
        task = std::exchange(core_->inferenceTask, nullptr);
        core_->session.reset();
    }
    if (task) task->cancel();
}

void ParakeetAccurateEngine::setOnTranscription(TranscriptionCallback callback) {
    core_->delivery.setOnTranscription(std::move(callback));
}

void ParakeetAccurateEngine::setOnWords(WordsCallback callback) { core_->delivery.setOnWords(std::move(callback)); }

void ParakeetAccurateEngine::setOnSessionError(SessionErrorCallback callback) {
    std::lock_guard lock(core_->mutex);
    core_->onSessionError = std::move(callback);
}

// ---- Preparation --------------------------------------------------------------

void ParakeetAccurateEngine::loadModel(std::stop_token stop) {
    const std::shared_ptr<Core> core = core_;
    std::shared_ptr<Preparation> preparation;
    bool prepareHere = false;
    {
        std::unique_lock lock(core->mutex);
        // A preparation that everyone gave up on is left to end first.
        core->prepared.wait(lock, stop, [&] { return !core->loading || !core->loading->stop.stop_requested(); });
        if (stop.stop_requested()) throw cancelledError();
        if (core->models) {
            core->log.line(std::string(kName) + "Already loaded");
            return;
        }
        if (!core->loading) {
            core->loading = std::make_shared<Preparation>();
            prepareHere = true;
        }
        preparation = core->loading;
        // Counted under the same lock in which the preparation was found, so the last other caller
        // cannot give up and cancel it in between.
        ++preparation->waiting;
    }

    // This caller giving up: the last one to do so cancels the preparation.
    bool gaveUp = false;
    // Runs as the stop callback, on the thread that requests the stop, or inside the constructor
    // of onStop if the stop came already. With two callers, waiting goes from 2 to 1 when the
    // first gives up and to 0 with the second, which then cancels the load. Once the preparation
    // is done, a stop changes nothing.
    const auto giveUp = [&] {
        std::lock_guard lock(core->mutex);
        if (gaveUp || preparation->done) return;
        gaveUp = true;
        if (--preparation->waiting == 0) preparation->stop.request_stop();
        core->prepared.notify_all();
    };
    {
        // The mutex must not be held while onStop is built or destroyed: giveUp locks it, and the
        // destructor waits for a giveUp still running on another thread. After this block gaveUp
        // can no longer change.
        std::stop_callback onStop(stop, giveUp);
        if (prepareHere) {
            // Runs to its end on this thread, even when this caller gives up
            // while others still wait for it.
            prepare(core, *preparation);
        } else {
            std::unique_lock lock(core->mutex);
            core->prepared.wait(lock, [&] { return preparation->done || gaveUp; });
        }
    }
    std::lock_guard lock(core->mutex);
    if (!gaveUp) --preparation->waiting;
    // A finished load counts as success even for a caller that gave up while it ran. A failure is
    // rethrown to those still waiting, and a caller that gave up gets the cancellation error
    // instead.
    if (preparation->done && !preparation->error) return;
    if (preparation->done && !gaveUp) std::rethrow_exception(preparation->error);
    throw cancelledError();
}

ASREngineError ParakeetAccurateEngine::cancelledError() {
    return ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: " +
                                               SpeechToolkitCancelled().description());
}

void ParakeetAccurateEngine::prepare(const std::shared_ptr<Core>& core, Preparation& preparation) {
    std::weak_ptr<Core> weak = core;
    core->mainQueue.post([weak] {
        if (const auto self = weak.lock()) {
            self->isDownloadingModel.set(true);
            self->downloadProgress.set(0.0);
            self->downloadStatusText.set("Préparation…");
        }
    });
    core->log.line(std::string(kName) + "Loading Parakeet TDT v3 600M…");
    core->log.line("   First run downloads about 670 MB of models from the Hugging Face model hub");

    // Called on the toolkit's thread. The bar never goes back within one
    // preparation: the check that follows a download starts where it ended.
    const SpeechToolkitProgressHandler reportProgress = [weak](const SpeechToolkitProgress& progress) {
        const auto self = weak.lock();
        if (!self) return;
        self->mainQueue.post([weak, fraction = progress.fractionCompleted, text = statusText(progress)] {
            if (const auto engine = weak.lock()) {
                // With 0.5 shown, a report of 0.2 leaves the bar at 0.5 while the status text
                // still changes.
                engine->downloadProgress.set(std::max(engine->downloadProgress.get(), fraction));
                engine->downloadStatusText.set(text);
            }
        });
    };

    const std::stop_token stop = preparation.stop.get_token();
    const auto fail = [&](const std::string& description) { failPreparation(core, preparation, description); };
    try {
        const std::filesystem::path folder =
            core->toolkit.downloadModels(core->modelsFolder, TransducerModelVersion::v3, reportProgress, stop);
        std::shared_ptr<SpeechModelSet> models = core->toolkit.loadModels(folder, reportProgress, stop);
        if (!models) throw SpeechToolkitError("the toolkit loaded no model set");
        {
            // Models are set, loading cleared and the preparation marked done under one lock, so
            // another loadModel() finds either the preparation or its models, with no gap in which
            // it would start a second load. The Preparation survives the reset because loadModel()
            // holds its own pointer to it.
            std::lock_guard lock(core->mutex);
            core->models = models;
            core->loading.reset();
            preparation.done = true;
            core->prepared.notify_all();
        }
        // isLoaded follows through the main queue, so it can still read false just after
        // loadModel() has returned, when startRecognition() already finds the models.
        core->mainQueue.post([weak] {
            if (const auto self = weak.lock()) {
                self->isLoaded.set(true);
                self->isDownloadingModel.set(false);
                self->downloadProgress.set(1.0);
                self->downloadStatusText.set(std::string());
            }
        });
        core->log.line(format("ParakeetAccurateEngine: 600M v3 ready (fenêtre %.1fs, pas %.2fs)", kNominalWindowSeconds,
                              kLowLatencyHopSeconds));
    } catch (const std::exception& error) {
        fail(describeFailure(error));
    } catch (...) {
        fail("unknown error");
    }
}

void ParakeetAccurateEngine::failPreparation(const std::shared_ptr<Core>& core, Preparation& preparation,
                                             const std::string& description) {
    std::weak_ptr<Core> weak = core;
    {
        std::lock_guard lock(core->mutex);
        // Clearing loading lets the next loadModel() try again from the start, while callers of
        // this attempt read the error through the pointer they hold.
        core->loading.reset();
        preparation.done = true;
        preparation.error = std::make_exception_ptr(
            ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: " + description));
        core->prepared.notify_all();
    }
    core->mainQueue.post([weak] {
        if (const auto self = weak.lock()) {
            self->isDownloadingModel.set(false);
            self->downloadStatusText.set(std::string());
        }
    });
    core->log.line(std::string(kName) + "Failed to load 600M model: " + description);
}

// ---- Sessions -----------------------------------------------------------------

void ParakeetAccurateEngine::startRecognition(Language) {
    // The mode is read once here, so a later change takes effect with the next session. The
    // language argument is not used.
    const PerformanceMode mode = core_->performance.effectiveMode();
    const double hop = hopSeconds(mode);
    auto session = std::make_shared<Session>(hop);
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->models) throw ASREngineError::engineNotLoaded();
        if (core_->session) {
            core_->log.line(std::string(kName) + "Already recognizing");
            return;
        }
        session->id = core_->delivery.beginSession();
        // The session is published before its task starts, since step() ends a task whose session
        // is not current.
        core_->session = session;
        if (core_->inferenceTask) core_->inferenceTask->cancel();
        core_->inferenceTask = core_->runner.start(std::make_shared<InferenceLoop>(core_, session, core_->models));
    }
    core_->log.line(format("ParakeetAccurateEngine: démarré — fenêtre %.1f s, pas %.2f s (mode %s), horizon %.2f s",
                           kNominalWindowSeconds, hop, std::string(rawValue(mode)).c_str(), kCommitHorizonSeconds));
}

// Clears the session first, so append() turns new audio away, then cancels the task and flushes
// the merger. A second call finds no session and returns.
void ParakeetAccurateEngine::stopRecognition() {
    std::shared_ptr<Session> session;
    std::shared_ptr<InferenceHandle> task;
    {
        std::lock_guard lock(core_->mutex);
        session = std::exchange(core_->session, nullptr);
        task = std::exchange(core_->inferenceTask, nullptr);
        if (session) core_->delivery.endSession();
    }
    if (!session) return;
    if (task) task->cancel();
    flushAndEmit(*core_, *session, true);
    core_->log.line(std::string(kName) + "Stopped recognition");
}

// Settles the pending words without ending the session: stopped stays false, so later windows go
// to the same merger.
void ParakeetAccurateEngine::finalizeCurrentUtterance() {
    if (const auto session = core_->currentSession()) flushAndEmit(*core_, *session, false);
}

void ParakeetAccurateEngine::flushAndEmit(Core& core, Session& session, bool stopping) {
    const double audioTime = static_cast<double>(session.ringBuffer.written()) / kParakeetRate;
    std::lock_guard lock(session.mergerMutex);
    // Covers a finalizeCurrentUtterance() that picked up the session just before a stop flushed
    // it.
    if (session.stopped) return;
    if (stopping) session.stopped = true;
    std::vector<TimedWord> words = session.merger.flush();
    if (!words.empty()) core.delivery.postWords(session.id, TimedWordDelta{std::move(words), {}, audioTime}, true);
}

void ParakeetAccurateEngine::processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>&) {}

// ---- Audio and clock ------------------------------------------------------------

void ParakeetAccurateEngine::append(const CapturedAudio& audio) {
    // Audio arriving with no session is dropped. No resampling is done here, so samples have to be
    // at kSampleRate already: times are worked out from sample counts and would otherwise be
    // wrong.
    const auto session = core_->currentSession();
    if (!session || !audio.buffer) return;
    const AudioPCMBuffer& buffer = *audio.buffer;
    const std::uint32_t channels = buffer.format().channelCount;
    if (channels == 0) return;

    std::span<const float> samples = buffer.samples();
    std::vector<float> firstChannel;
    if (channels > 1) {
        firstChannel.reserve(buffer.frameLength());
        // Channels are interleaved and the first one is kept: for two channels the indexes taken
        // are 0, 2, 4. firstChannel is declared outside this block because samples points into it
        // afterwards.
        for (std::size_t i = 0; i < samples.size(); i += channels) firstChannel.push_back(samples[i]);
        samples = firstChannel;
    }
    // Read before the write, so the detector numbers these samples as the ring does. This holds
    // only while one thread at a time appends.
    const std::int64_t start = session->ringBuffer.written();
    session->ringBuffer.write(samples);
    if (latencytrace::enabled() &&
        std::any_of(samples.begin(), samples.end(), [](float x) { return std::abs(x) > kTraceSoundLevel; }))
        latencytrace::mark("sound-in-engine");
    std::int64_t lastSpeech = -1;
    {
        std::lock_guard lock(session->vadMutex);
        session->vad.process(samples, start);
        lastSpeech = session->vad.lastSpeechSample();
    }
    if (lastSpeech >= 0) latencytrace::mark("voice-detected");
}

// Time here is audio received, not wall-clock time: it stands still when no buffers arrive.
double ParakeetAccurateEngine::audioTime() const {
    const auto session = core_->currentSession();
    if (!session) return 0;
    return static_cast<double>(session->ringBuffer.written()) / kParakeetRate;
}

// With 5 s written and speech last heard at 3.5 s the distance is 1.5 s, so a limit of 2 gives
// true and a limit of 1.5 gives false.
bool ParakeetAccurateEngine::hasRecentSpeech(double withinSeconds) const {
    const auto session = core_->currentSession();
    if (!session) return false;
    const std::int64_t lastSpeech = session->lastSpeechSample();
    if (lastSpeech < 0) return false;
    return static_cast<double>(session->ringBuffer.written() - lastSpeech) / session->vad.sampleRate() < withinSeconds;
}

std::optional<double> ParakeetAccurateEngine::lastSpeechTime() const {
    const auto session = core_->currentSession();
    if (!session) return std::nullopt;
    const std::int64_t lastSpeech = session->lastSpeechSample();
    if (lastSpeech < 0 || lastSpeech >= session->ringBuffer.written()) return std::nullopt;
    return static_cast<double>(lastSpeech) / session->vad.sampleRate();
}

// ---- Published state --------------------------------------------------------------

bool ParakeetAccurateEngine::isLoaded() const { return core_->isLoaded.get(); }
// These values and the subscriptions below belong to the main queue; calls from another thread
// could race with the updates posted there.
bool ParakeetAccurateEngine::isDownloadingModel() const { return core_->isDownloadingModel.get(); }
double ParakeetAccurateEngine::downloadProgress() const { return core_->downloadProgress.get(); }
std::string ParakeetAccurateEngine::downloadStatusText() const { return core_->downloadStatusText.get(); }

Subscription ParakeetAccurateEngine::subscribeIsLoaded(Observable<bool>::Handler handler) {
    return core_->isLoaded.subscribe(std::move(handler));
}
Subscription ParakeetAccurateEngine::subscribeIsDownloadingModel(Observable<bool>::Handler handler) {
    return core_->isDownloadingModel.subscribe(std::move(handler));
}
Subscription ParakeetAccurateEngine::subscribeDownloadProgress(Observable<double>::Handler handler) {
    return core_->downloadProgress.subscribe(std::move(handler));
}
Subscription ParakeetAccurateEngine::subscribeDownloadStatusText(Observable<std::string>::Handler handler) {
    return core_->downloadStatusText.subscribe(std::move(handler));
}

}  // namespace tessarine
