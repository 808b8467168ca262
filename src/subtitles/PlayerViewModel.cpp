#include "subtitles/PlayerViewModel.h"
#include "subtitles/TextPieces.h"

#include "model/ASRModel.h"
#include "model/CaptureNotifications.h"
#include "speech/SessionErrorReporter.h"
#include "speech/TimedASREngine.h"
#include "subtitles/DemoSegments.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>
#include <utility>

namespace tessarine {

namespace {

using subtitletext::trimmed;

}  // namespace

std::optional<std::string> PlayerViewModel::CaptureStatus::statusMessage() const {
    switch (kind_) {
        case Kind::idle:
        case Kind::capturing: return std::nullopt;
        case Kind::requestingPermission: return "En attente d'autorisation audio...";
        case Kind::permissionDenied:
            return "Autorisation audio refusée. Allez dans Paramètres > Confidentialité > Microphone";
        case Kind::loadingEngine: return "Chargement du moteur de reconnaissance...";
        case Kind::startingCapture: return "Démarrage de la capture audio...";
        case Kind::error: return "Erreur: " + errorText_;
    }
    return std::nullopt;
}

// ---- Construction and release -----------------------------------------------------

PlayerViewModel::PlayerViewModel(Services services)
    : services_(services),
      vocabularyRepository_(services.vocabularyRepository),
      audioCapture_(services.audioCapture),
      asrManager_(services.asrManager),
      translationEngine_(services.translationEngine),
      transcriptionRepository_(services.transcriptionRepository),
      notifications_(services.notifications),
      mainQueue_(services.mainQueue),
      log_(services.log),
      wordLookup_(services.wordLookup),
      difficultyScorer_(services.difficultyScorer),
      defaults_(services.defaults) {
    modify([](State& state) { state.segments = demoSegments(); });

    std::weak_ptr<bool> alive = alive_;
    // Observers run on the main queue, as the notification may come from
    // any thread.
    auto onMain = [this, alive](std::function<void()> work) {
        mainQueue_.post([alive, work = std::move(work)] {
            if (!alive.expired()) work();
        });
    };
    observers_.push_back(
        notifications_.addObserver(kClearTranslationsNotification,
                                   [this, onMain](const Notification&) { onMain([this] { clearTranslations(); }); }));
    observers_.push_back(notifications_.addObserver(kDeviceChangedNotification, [this, onMain](const Notification& n) {
        onMain([this, n] { handleDeviceChangeNotification(n); });
    }));
    observers_.push_back(
        notifications_.addObserver(capture_notifications::kToggleCapture, [this, onMain](const Notification& n) {
            const auto desired = capture_notifications::requestedCaptureState(n.userInfo);
            onMain([this, desired] { toggleCapture(desired); });
        }));

    startUpdateTimer();
}

PlayerViewModel::~PlayerViewModel() {
    observers_.clear();
    timer_.cancel();
    clearSubtitlesTimer_.cancel();
    liveTranslationTimer_.cancel();
    cueTicker_.cancel();
    alive_.reset();
    // The tasks end here, where they wait, also those that a caller outside
    // still waits for.
    for (const auto& task : tasks_) task.cancel();
    tasks_.clear();
    transcriptionTasks_.clear();
    captureLifecycle_ = {};
    // A capture start still talking to the sound server ends within its
    // time limit; its outcome then finds nobody to resume.
    if (captureWorker_.joinable()) captureWorker_.join();
}

void PlayerViewModel::setCaptureStatus(CaptureStatus status) {
    modify([&](State& state) { state.captureStatus = std::move(status); });
}

TaskHandle PlayerViewModel::spawn(Async<void> body) {
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.isDone(); });
    TaskHandle task = TaskHandle::start(mainQueue_, std::move(body));
    tasks_.push_back(task);
    return task;
}

void PlayerViewModel::postCaptureStatusChanged(bool isCapturing) {
    notifications_.post(capture_notifications::kCaptureStatusChanged, {},
                        capture_notifications::statusUserInfo(isCapturing));
}

// ---- Serialised start and stop ----------------------------------------------------

Async<void> PlayerViewModel::performCaptureLifecycle(Operation operation) {
    TaskHandle previous = captureLifecycle_;
    TaskHandle task = spawn(runAfter(std::move(previous), std::move(operation)));
    captureLifecycle_ = task;
    co_await task.wait();
}

void PlayerViewModel::queueCaptureStep(Operation operation) {
    TaskHandle previous = captureLifecycle_;
    captureLifecycle_ = spawn(runAfter(std::move(previous), std::move(operation)));
}

Async<void> PlayerViewModel::runAfter(TaskHandle previous, Operation operation) {
    co_await previous.wait();
    co_await operation();
}

void PlayerViewModel::toggleCapture(std::optional<bool> desired) {
    log_.line("📢 PlayerViewModel: Received toggle capture notification from MenuBar");
    spawn(performCaptureLifecycle([this, desired] { return toggle(desired); }));
}

Async<void> PlayerViewModel::toggle(std::optional<bool> desired) {
    if (!state().isCapturing) {
        if (desired.value_or(true)) co_await startCapture();
    } else if (!desired.value_or(false)) {
        co_await stopCapture();
    }
}

// ---- Start ------------------------------------------------------------------------

Async<bool> PlayerViewModel::audioPermissionGranted() {
    AudioCapturePermission& permission = services_.audioPermission;
    switch (permission.status()) {
        case AudioCaptureAuthorization::authorized: co_return true;
        case AudioCaptureAuthorization::denied:
        case AudioCaptureAuthorization::restricted: co_return false;
        case AudioCaptureAuthorization::notDetermined: break;
    }
    Signal<bool> answer;
    MainQueue* queue = &mainQueue_;
    permission.request(
        [answer, queue](bool granted) mutable { queue->post([answer, granted]() mutable { answer.set(granted); }); });
    co_return co_await answer.wait();
}

Async<void> PlayerViewModel::selectEngine(ASRModel model) {
    Signal<bool> done;
    asrManager_.selectEngine(model, [done]() mutable { done.set(true); });
    co_await done.wait();
}

void PlayerViewModel::installEngineListeners() {
    std::weak_ptr<bool> alive = alive_;
    asrManager_.setOnTranscription([this, alive](const std::string& text, bool isFinal) {
        if (!alive.expired()) receiveTranscription(text, isFinal);
    });
    asrManager_.setOnWords([this, alive](const TimedWordDelta& delta) {
        if (!alive.expired()) receiveWordDelta(delta);
    });
    asrManager_.setOnSessionError([this, alive](const ASREngineError& error) {
        if (!alive.expired()) handleSessionError(error);
    });
}

Async<void> PlayerViewModel::startCapture() {
    if (state().isCapturing) co_return;
    if (state().captureStatus.kind() == CaptureStatus::Kind::requestingPermission) co_return;

    setCaptureStatus(CaptureStatus::requestingPermission());
    if (!co_await audioPermissionGranted()) {
        setCaptureStatus(CaptureStatus::permissionDenied());
        log_.line("❌ PlayerViewModel: Audio permission denied");
        co_return;
    }

    setCaptureStatus(CaptureStatus::loadingEngine());
    const Language language = vocabularyRepository_.userProfile().targetLanguage;
    // The first cue's words are looked up in the learner's dictionary: its
    // first read (tens of thousands of words) goes on while the engine and
    // the capture start, not after the first words are heard.
    wordLookup_.prepare(language, vocabularyRepository_.userProfile().nativeLanguage);
    co_await selectEngine(asrManager_.selectedEngineType());

    resetCuePipeline();
    installEngineListeners();

    std::shared_ptr<ASREngine> recognizing;
    std::optional<std::string> failure;
    try {
        const auto engine = asrManager_.currentEngine();
        if (!engine || !asrManager_.isEngineReady()) throw ASREngineError::engineNotLoaded();
        engine->startRecognition(language);
        recognizing = engine;

        setCaptureStatus(CaptureStatus::startingCapture());
        ASREngineManager* manager = &asrManager_;
        audioCapture_.onAudioBuffer = [manager](const AudioCaptureEngine::Buffer& buffer) {
            routeAudioBuffer(*manager, buffer);
        };
        audioCapture_.onCapturedAudio = [manager](const CapturedAudio& audio) { routeCapturedAudio(*manager, audio); };
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure) failure = co_await startAudioCaptureInBackground();
    if (failure) {
        undoFailedStart(recognizing);
        setCaptureStatus(CaptureStatus::error(*failure));
        log_.line("❌ PlayerViewModel: Failed to start capture: " + *failure);
        co_return;
    }

    modify([](State& state) {
        state.isCapturing = true;
        state.isRealTimeMode = true;
        state.isTranslationEngineReady = true;
        state.segments.clear();
        state.showTranslation = true;
        state.captureStatus = CaptureStatus::capturing();
    });
    if (!state().isRecordingTranscription) startTranscriptionRecording();
    startLiveTranslationTimer();
    log_.line("✅ PlayerViewModel: Real-time capture started with " +
              std::string(displayName(asrManager_.selectedEngineType())));
    postCaptureStatusChanged(true);
}

Async<std::optional<std::string>> PlayerViewModel::startAudioCaptureInBackground() {
    // The start asks the sound server for the default input and its format
    // and connects the stream: round trips that last as long as the server
    // takes to answer (up to its time limit), so they run on a worker while
    // the windows go on drawing.
    return runCaptureCallInBackground(&AudioCaptureEngine::start);
}

Async<std::optional<std::string>> PlayerViewModel::runCaptureCallInBackground(void (AudioCaptureEngine::*call)()) {
    // The calls run one at a time (in performCaptureLifecycle), so the
    // previous worker has posted its outcome and only needs joining.
    if (captureWorker_.joinable()) captureWorker_.join();
    Signal<std::optional<std::string>> outcome;
    AudioCaptureEngine* capture = &audioCapture_;
    MainQueue* queue = &mainQueue_;
    captureWorker_ = std::thread([capture, call, queue, outcome]() mutable {
        std::optional<std::string> failure;
        try {
            (capture->*call)();
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "the audio capture could not start";
        }
        queue->post([outcome, failure = std::move(failure)]() mutable { outcome.set(std::move(failure)); });
    });
    co_return co_await outcome.wait();
}

void PlayerViewModel::undoFailedStart(const std::shared_ptr<ASREngine>& recognizing) {
    // Nothing of a failed start stays running: no audio is routed, the
    // session that started (a remote engine's connection) ends, and no
    // listener of the coordinator stays with the engine.
    audioCapture_.onAudioBuffer = nullptr;
    audioCapture_.onCapturedAudio = nullptr;
    if (recognizing) recognizing->stopRecognition();
    asrManager_.setOnTranscription({});
    asrManager_.setOnWords({});
    asrManager_.setOnSessionError({});
    cuePipelineActive_ = false;
    cueTicker_.cancel();
}

// ---- Engine callbacks and audio routing ------------------------------------------

void PlayerViewModel::receiveTranscription(const std::string& text, bool isFinal) {
    if (usesTimedPipeline_) return;
    std::erase_if(transcriptionTasks_, [](const TaskHandle& task) { return task.isDone(); });
    transcriptionTasks_.push_back(spawn(handleTranscription(text, isFinal)));
}

void PlayerViewModel::receiveWordDelta(const TimedWordDelta& delta) {
    if (mainQueue_.isMainThread()) {
        handleWordDelta(delta);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    mainQueue_.post([this, alive, delta] {
        if (!alive.expired()) handleWordDelta(delta);
    });
}

void PlayerViewModel::routeAudioBuffer(ASREngineManager& manager, const AudioCaptureEngine::Buffer& buffer) {
    const auto engine = manager.currentEngine();
    if (engine && !dynamic_cast<TimedASREngine*>(engine.get())) engine->processAudioBuffer(buffer);
}

void PlayerViewModel::routeCapturedAudio(ASREngineManager& manager, const CapturedAudio& audio) {
    const auto engine = manager.currentEngine();
    if (!engine) return;
    if (auto* timed = dynamic_cast<TimedASREngine*>(engine.get())) timed->append(audio);
}

void PlayerViewModel::handleSessionError(const ASREngineError& error) {
    const std::string text = error.description();
    spawn(performCaptureLifecycle([this, text] { return stopAfterSessionError(text); }));
}

Async<void> PlayerViewModel::stopAfterSessionError(std::string text) {
    // A session that failed after the learner stopped needs nothing more.
    if (!state().isCapturing) co_return;
    log_.line("❌ PlayerViewModel: Recognition failed during capture: " + text);
    co_await stopCapture();
    setCaptureStatus(CaptureStatus::error(std::move(text)));
}

// ---- Stop -------------------------------------------------------------------------

Async<void> PlayerViewModel::stopAudioCaptureInBackground() {
    Signal<bool> stopped;
    audioCapture_.stopCaptureAsync([stopped]() mutable { stopped.set(true); });
    co_await stopped.wait();
}

Async<void> PlayerViewModel::stopRecognitionAndTakeLastResults() {
    isTakingStopResults_ = true;
    if (const auto engine = asrManager_.currentEngine()) engine->stopRecognition();
    // The results the stop delivered are already queued: one turn of the
    // queue runs them, then the texts they started are placed.
    co_await sleepFor(mainQueue_, seconds(0));
    const auto placing = transcriptionTasks_;
    for (const auto& task : placing) co_await task.wait();
    isTakingStopResults_ = false;
    asrManager_.setOnTranscription({});
}

Async<void> PlayerViewModel::stopCapture() {
    modify([](State& state) {
        state.isCapturing = false;
        state.isCapturePaused = false;
        state.captureStatus = CaptureStatus::idle();
    });
    clearSubtitlesTimer_.cancel();
    resetLiveTranslation();
    postCaptureStatusChanged(false);

    co_await stopAudioCaptureInBackground();
    co_await stopRecognitionAndTakeLastResults();

    // The open line as the engine's last results left it (a final result
    // closes it).
    std::optional<Segment> partial = std::exchange(currentPartialSegment_, std::nullopt);
    co_await flushCuePipeline();
    log_.line("⏹️ PlayerViewModel: Real-time capture stopped");
    if (partial) co_await finalizeSegmentBeforeStop(std::move(*partial));

    // A recording without a new entry stays open for the next capture.
    if (state().isRecordingTranscription && unsavedHistoryCount() > 0) saveTranscriptionRecording();
}

Async<void> PlayerViewModel::finalizeSegmentBeforeStop(Segment segment) {
    log_.line("🛑 Finalizing segment before stop: " + segment.originalText);
    const UserProfile profile = vocabularyRepository_.userProfile();
    const std::string answer =
        co_await translationEngine_.translate(segment.originalText, profile.targetLanguage, profile.nativeLanguage);
    // The engine answers with the text itself when it has nothing better.
    const std::string source = trimmed(segment.originalText);
    std::optional<std::string> translation;
    if (!trimmed(answer).empty() && trimmed(answer) != source) translation = answer;
    if (translation)
        log_.line("✅ Translated segment before stop");
    else
        log_.line("⚠️ No translation for segment before stop");

    Segment final = std::move(segment);
    final.translatedText = translation;
    final.hasFullSentenceTranslation = false;
    final.alignedTranslations.reset();
    final.lineBreakIndex.reset();

    bool replaced = false;
    modify([&](State& state) {
        for (auto& entry : state.segments) {
            if (entry.id != final.id) continue;
            entry = final;
            state.currentSegment = final;
            replaced = true;
            break;
        }
    });
    if (replaced && translation)
        log_.line("✅ Segment finalized before stop with translation");
    else if (replaced)
        log_.line("⚠️ Segment finalized before stop without translation");
    else
        log_.line("⚠️ Segment to finalize before stop is no longer listed");
}

}  // namespace tessarine
