#include "subtitles/CaptureSession.h"
#include "subtitles/TextPieces.h"

#include "model/ASRModel.h"
#include "model/CaptureNotifications.h"
#include "platform/UserDefaults.h"
#include "speech/TimedASREngine.h"
#include "subtitles/CuePipeline.h"
#include "subtitles/LiveTranslation.h"
#include "subtitles/RollingLine.h"
#include "subtitles/SessionRecorder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

namespace tessarine {

namespace {

using subtitletext::trimmed;

// A copy of `segment` without a sentence translation of its own.
Segment pausedLineCopy(const Segment& segment) {
    Segment copy = segment;
    copy.hasFullSentenceTranslation = false;
    copy.alignedTranslations.reset();
    copy.lineBreakIndex.reset();
    return copy;
}

}  // namespace

CaptureSession::CaptureSession(Dependencies dependencies)
    : core_(dependencies.core),
      vocabularyRepository_(dependencies.vocabularyRepository),
      audioCapture_(dependencies.audioCapture),
      audioPermission_(dependencies.audioPermission),
      asrManager_(dependencies.asrManager),
      translationEngine_(dependencies.translationEngine),
      notifications_(dependencies.notifications),
      wordLookup_(dependencies.wordLookup),
      defaults_(dependencies.defaults),
      cues_(dependencies.cues),
      rollingLine_(dependencies.rollingLine),
      liveTranslation_(dependencies.liveTranslation),
      recorder_(dependencies.recorder),
      log_(dependencies.core.log),
      mainQueue_(dependencies.core.mainQueue) {
    engineReadySubscription_ = asrManager_.subscribeIsEngineReady([this](const bool& ready) {
        if (ready) followEngineSelection();
    });
    engineErrorSubscription_ = asrManager_.subscribeErrorMessage([this](const std::optional<std::string>& message) {
        if (message) followEngineSelection();
    });
}

// A capture start still talking to the sound server ends within its time
// limit (the queue waits for it); its outcome then finds nobody to resume.
CaptureSession::~CaptureSession() = default;

void CaptureSession::setCaptureStatus(CaptureStatus status) {
    modify([&](State& state) { state.captureStatus = std::move(status); });
}

void CaptureSession::showStartStep(CaptureStatus status) {
    if (!restartAfterLoss_) setCaptureStatus(std::move(status));
}

void CaptureSession::startFailed(const std::string& text, CaptureStatus status) {
    // A restart after a loss that fails leaves the loss shown: the restarts
    // go on (the capture's recovery tries again).
    if (!restartAfterLoss_) setCaptureStatus(std::move(status));
    notifications_.post(kCaptureStartFailedNotification, text);
}

void CaptureSession::postCaptureStatusChanged(bool isCapturing) {
    notifications_.post(capture_notifications::kCaptureStatusChanged, {},
                        capture_notifications::statusUserInfo(isCapturing));
}

// ---- Serialised start and stop ----------------------------------------------------

Async<void> CaptureSession::performCaptureLifecycle(Operation operation) {
    mainThread_.check();
    TaskHandle previous = captureLifecycle_;
    TaskHandle task = core_.spawn(runAfter(std::move(previous), std::move(operation)));
    captureLifecycle_ = task;
    co_await task.wait();
}

void CaptureSession::queueCaptureStep(Operation operation) {
    TaskHandle previous = captureLifecycle_;
    captureLifecycle_ = core_.spawn(runAfter(std::move(previous), std::move(operation)));
}

Async<void> CaptureSession::runAfter(TaskHandle previous, Operation operation) {
    co_await previous.wait();
    co_await operation();
}

void CaptureSession::toggleCapture(std::optional<bool> desired) {
    mainThread_.check();
    log_.line("📢 PlayerViewModel: Received toggle capture notification from MenuBar");
    core_.spawn(performCaptureLifecycle([this, desired] { return toggle(desired); }));
}

Async<void> CaptureSession::toggle(std::optional<bool> desired) {
    if (!state().isCapturing) {
        if (desired.value_or(true)) {
            co_await startCapture();
        } else if (restartAfterLoss_) {
            // The learner's stop while the lost capture waits for its
            // restart: it stays stopped.
            restartAfterLoss_ = false;
            setCaptureStatus(CaptureStatus::idle());
            log_.line("⏹️ PlayerViewModel: The lost capture stays stopped");
        }
    } else if (!desired.value_or(false)) {
        co_await stopCapture();
    }
}

// ---- Start ------------------------------------------------------------------------

Async<bool> CaptureSession::audioPermissionGranted() {
    AudioCapturePermission& permission = audioPermission_;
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

Async<void> CaptureSession::selectEngine(ASRModel model) {
    Signal<bool> done;
    asrManager_.selectEngine(model, [done]() mutable { done.set(true); });
    co_await done.wait();
}

void CaptureSession::installEngineListeners() {
    const WeakAlive alive = core_.alive();
    asrManager_.setOnTranscription([this, alive](const std::string& text, bool isFinal) {
        if (!alive.expired()) rollingLine_.receiveTranscription(text, isFinal);
    });
    asrManager_.setOnWords([this, alive](const TimedWordDelta& delta) {
        if (!alive.expired()) cues_.receiveWordDelta(delta);
    });
    asrManager_.setOnSessionError([this, alive](const ASREngineError& error) {
        if (!alive.expired()) handleSessionError(error);
    });
}

Async<void> CaptureSession::startCapture() {
    mainThread_.check();
    if (state().isCapturing) co_return;
    if (state().captureStatus.kind() == CaptureStatus::Kind::requestingPermission) co_return;

    showStartStep(CaptureStatus::requestingPermission());
    if (!co_await audioPermissionGranted()) {
        log_.line("❌ PlayerViewModel: Audio permission denied");
        startFailed("audio permission denied", CaptureStatus::permissionDenied());
        co_return;
    }

    showStartStep(CaptureStatus::loadingEngine());
    const Language language = vocabularyRepository_.userProfile().targetLanguage;
    // The first cue's words are looked up in the learner's dictionary: its
    // first read (tens of thousands of words) goes on while the engine and
    // the capture start, not after the first words are heard.
    wordLookup_.prepare(language, vocabularyRepository_.userProfile().nativeLanguage);
    co_await selectEngine(asrManager_.selectedEngineType());

    cues_.resetCuePipeline();
    installEngineListeners();

    std::shared_ptr<ASREngine> recognizing;
    std::optional<std::string> failure;
    try {
        const auto engine = asrManager_.currentEngine();
        if (!engine || !asrManager_.isEngineReady()) throw ASREngineError::engineNotLoaded();
        stoppedEnginesSeen_ = asrManager_.stoppedEngineCount();
        engine->startRecognition(language);
        recognizing = engine;

        showStartStep(CaptureStatus::startingCapture());
        ASREngineManager* manager = &asrManager_;
        audioCapture_.onAudioBuffer = [manager](const AudioCaptureEngine::Buffer& buffer) {
            routeAudioBuffer(*manager, buffer);
        };
        audioCapture_.onCapturedAudio = [manager](const CapturedAudio& audio) { routeCapturedAudio(*manager, audio); };
        installEngineEventListener();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure) failure = co_await startAudioCaptureInBackground();
    if (failure) {
        undoFailedStart(recognizing);
        log_.line("❌ PlayerViewModel: Failed to start capture: " + *failure);
        startFailed(*failure, CaptureStatus::error(*failure));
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
    // A restart asked for after a loss or a device change has happened.
    shouldRestartCaptureAfterDeviceChange_ = false;
    restartAfterLoss_ = false;
    if (!state().isRecordingTranscription) recorder_.startTranscriptionRecording();
    liveTranslation_.startLiveTranslationTimer();
    log_.line("✅ PlayerViewModel: Real-time capture started with " +
              std::string(displayName(asrManager_.selectedEngineType())));
    postCaptureStatusChanged(true);
}

Async<std::optional<std::string>> CaptureSession::startAudioCaptureInBackground() {
    // The start asks the sound server for the default input and its format
    // and connects the stream: round trips that last as long as the server
    // takes to answer (up to its time limit), so they run on a worker while
    // the windows go on drawing.
    return runCaptureCallInBackground(&AudioCaptureEngine::start);
}

Async<std::optional<std::string>> CaptureSession::runCaptureCallInBackground(void (AudioCaptureEngine::*call)()) {
    AudioCaptureEngine* capture = &audioCapture_;
    co_return co_await captureCalls_.handOff(mainQueue_, [capture, call]() -> std::optional<std::string> {
        try {
            (capture->*call)();
        } catch (const std::exception& error) {
            return std::string(error.what());
        } catch (...) {
            return std::string("the audio capture could not start");
        }
        return std::nullopt;
    });
}

void CaptureSession::undoFailedStart(const std::shared_ptr<ASREngine>& recognizing) {
    // Nothing of a failed start stays running: no audio is routed, the
    // session that started (a remote engine's connection) ends, and no
    // listener of the coordinator stays with the engine.
    audioCapture_.onAudioBuffer = nullptr;
    audioCapture_.onCapturedAudio = nullptr;
    audioCapture_.onEngineEvent = nullptr;
    if (recognizing) recognizing->stopRecognition();
    asrManager_.setOnTranscription({});
    asrManager_.setOnWords({});
    asrManager_.setOnSessionError({});
    cues_.deactivate();
}

// ---- Engine callbacks and audio routing ------------------------------------------

void CaptureSession::routeAudioBuffer(ASREngineManager& manager, const AudioCaptureEngine::Buffer& buffer) {
    const auto engine = manager.currentEngine();
    if (engine && !dynamic_cast<TimedASREngine*>(engine.get())) engine->processAudioBuffer(buffer);
}

void CaptureSession::routeCapturedAudio(ASREngineManager& manager, const CapturedAudio& audio) {
    const auto engine = manager.currentEngine();
    if (!engine) return;
    if (auto* timed = dynamic_cast<TimedASREngine*>(engine.get())) timed->append(audio);
}

void CaptureSession::handleSessionError(const ASREngineError& error) {
    const std::string text = error.description();
    core_.spawn(performCaptureLifecycle([this, text] { return stopAfterSessionError(text); }));
}

Async<void> CaptureSession::stopAfterSessionError(std::string text) {
    // A session that failed after the learner stopped needs nothing more.
    if (!state().isCapturing) co_return;
    log_.line("❌ PlayerViewModel: Recognition failed during capture: " + text);
    co_await stopCapture();
    setCaptureStatus(CaptureStatus::error(std::move(text)));
}

// ---- The recording's own end ----------------------------------------------------

void CaptureSession::installEngineEventListener() {
    MainQueue* queue = &mainQueue_;
    const WeakAlive alive = core_.alive();
    audioCapture_.onEngineEvent = [this, queue, alive](const AudioEngineEvent& event) {
        queue->post([this, alive, event] {
            if (alive.expired()) return;
            if (event.kind == AudioEngineEvent::Kind::ended) {
                handleCaptureLost(event.detail);
                return;
            }
            // Listening or paused: the routing follows the outputs.
            if (!state().isCapturing) return;
            if (event.kind == AudioEngineEvent::Kind::outputRemoved)
                notifications_.post(capture_notifications::kOutputRemoved);
            else
                notifications_.post(kDefaultOutputChangedNotification, event.detail);
        });
    };
}

void CaptureSession::handleCaptureLost(std::string reason) {
    mainThread_.check();
    core_.spawn(performCaptureLifecycle([this, reason] { return stopAfterCaptureLost(reason); }));
}

Async<void> CaptureSession::stopAfterCaptureLost(std::string reason) {
    // A loss after the learner's stop, or one the next start already left
    // behind, needs nothing more.
    if (!state().isCapturing) co_return;
    log_.line("⚠️ PlayerViewModel: The sound is no longer captured (" + reason +
              "); listening resumes once the audio output is back");
    co_await stopCapture();
    setCaptureStatus(CaptureStatus::captureLost());
    restartAfterLoss_ = true;
    notifications_.post(kCaptureLostNotification, reason);
}

void CaptureSession::handleRoutingLost() {
    mainThread_.check();
    // Still recording, but from a device the sound no longer reaches (a
    // server that keeps the virtual source when its sink goes): the same
    // as a loss.
    if (state().isCapturing) {
        handleCaptureLost("the sound no longer reaches the virtual device");
        return;
    }
    if (!shouldRestartCaptureAfterDeviceChange_ && !restartAfterLoss_) return;
    // From now on it is a lost capture: restarted until a start works.
    restartAfterLoss_ = true;
    if (state().captureStatus.kind() == CaptureStatus::Kind::captureLost) return;
    log_.line("⚠️ PlayerViewModel: The sound could not be routed to the capture again");
    setCaptureStatus(CaptureStatus::captureLost());
}

// ---- Stop -------------------------------------------------------------------------

Async<void> CaptureSession::stopAudioCaptureInBackground() {
    Signal<bool> stopped;
    audioCapture_.stopCaptureAsync([stopped]() mutable { stopped.set(true); });
    co_await stopped.wait();
}

Async<void> CaptureSession::stopRecognitionAndTakeLastResults() {
    rollingLine_.setTakingStopResults(true);
    if (const auto engine = asrManager_.currentEngine()) engine->stopRecognition();
    // The results the stop delivered are already queued: one turn of the
    // queue runs them, then the texts they started are placed.
    co_await sleepFor(mainQueue_, seconds(0));
    const auto placing = rollingLine_.placingResults();
    for (const auto& task : placing) co_await task.wait();
    rollingLine_.setTakingStopResults(false);
    asrManager_.setOnTranscription({});
}

Async<void> CaptureSession::stopCapture() {
    mainThread_.check();
    modify([](State& state) {
        state.isCapturing = false;
        state.isCapturePaused = false;
        state.captureStatus = CaptureStatus::idle();
    });
    rollingLine_.cancelInactivityClear();
    liveTranslation_.resetLiveTranslation();
    postCaptureStatusChanged(false);

    co_await stopAudioCaptureInBackground();
    co_await stopRecognitionAndTakeLastResults();

    // The open line as the engine's last results left it (a final result
    // closes it).
    std::optional<Segment> partial = rollingLine_.takePartialSegment();
    co_await cues_.flushCuePipeline();
    log_.line("⏹️ PlayerViewModel: Real-time capture stopped");
    if (partial) co_await finalizeSegmentBeforeStop(std::move(*partial));

    // A recording without a new entry stays open for the next capture.
    if (state().isRecordingTranscription && recorder_.unsavedHistoryCount() > 0) recorder_.saveTranscriptionRecording();
}

Async<void> CaptureSession::finalizeSegmentBeforeStop(Segment segment) {
    mainThread_.check();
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

// ---- Device-change handshake ----------------------------------------------------

void CaptureSession::handleDeviceChangeNotification(const Notification& notification) {
    mainThread_.check();
    // No object, an object that is not text, or other text: a restart.
    const std::string request = notification.objectString().value_or("restart");
    const WeakAlive alive = core_.alive();
    if (request == "stop") {
        core_.spawn(performCaptureLifecycle([this] { return handleDeviceChangeStop(); }));
    } else if (request == "start") {
        mainQueue_.postAfter(deviceChangeRestartDelay, [this, alive] {
            if (!alive.expired()) restartCaptureAfterDeviceChange();
        });
    } else {
        mainQueue_.postAfter(deviceChangeRestartDelay, [this, alive] {
            if (!alive.expired()) handleDeviceChanged();
        });
    }
}

Async<void> CaptureSession::handleDeviceChangeStop() {
    mainThread_.check();
    shouldRestartCaptureAfterDeviceChange_ = state().isCapturing;
    if (state().isCapturing) {
        log_.line("🛑 Stopping capture before audio device change...");
        co_await stopCaptureAsync();
    } else {
        log_.line("🛑 Audio device changing, but capture not active");
        notifications_.post(kCaptureStoppedNotification);
    }
}

Async<void> CaptureSession::stopCaptureAsync() {
    mainThread_.check();
    co_await stopAudioCaptureInBackground();
    co_await stopRecognitionAndTakeLastResults();

    modify([](State& state) {
        state.isCapturing = false;
        state.isCapturePaused = false;
        state.captureStatus = CaptureStatus::idle();
    });
    rollingLine_.takePartialSegment();
    rollingLine_.cancelInactivityClear();
    co_await cues_.flushCuePipeline();

    log_.line("✅ Capture fully stopped, sending confirmation...");
    notifications_.post(kCaptureStoppedNotification);
    postCaptureStatusChanged(false);
}

void CaptureSession::restartCaptureAfterDeviceChange() {
    mainThread_.check();
    if (!shouldRestartCaptureAfterDeviceChange_ && !restartAfterLoss_) {
        log_.line("▶️ Audio device changed, but no capture restart needed");
        return;
    }
    log_.line("▶️ Restarting capture after audio device change...");
    // A lost capture is asked for again until a start works.
    shouldRestartCaptureAfterDeviceChange_ = false;
    core_.spawn(performCaptureLifecycle([this] { return restartAfterDeviceChange(); }));
}

Async<void> CaptureSession::restartAfterDeviceChange() {
    co_await startCapture();
    if (state().isCapturing || restartAfterLoss_) co_return;
    // The capture stopped for a change of the devices did not come back
    // (the server went away meanwhile): from now on it is a lost capture.
    const std::string reason = "the capture did not start again after the change of the audio devices";
    log_.line("⚠️ PlayerViewModel: The sound is no longer captured (" + reason +
              "); listening resumes once the audio output is back");
    setCaptureStatus(CaptureStatus::captureLost());
    restartAfterLoss_ = true;
    notifications_.post(kCaptureLostNotification, reason);
}

void CaptureSession::handleDeviceChanged() {
    mainThread_.check();
    if (!state().isCapturing) {
        log_.line("🔄 Audio device changed, but capture not active - skipping restart");
        return;
    }
    log_.line("🔄 Audio device changed, restarting capture...");
    core_.spawn(restartAfterUnannouncedChange());
}

Async<void> CaptureSession::restartAfterUnannouncedChange() {
    co_await performCaptureLifecycle([this] { return stopCapture(); });
    co_await sleepFor(mainQueue_, deviceChangeRestartGap);
    co_await performCaptureLifecycle([this] { return startCapture(); });
}

// ---- Pause and resume ---------------------------------------------------------------

void CaptureSession::pauseCapture() {
    mainThread_.check();
    if (!state().isCapturing || state().isCapturePaused) return;
    if (const auto engine = asrManager_.currentEngine()) engine->finalizeCurrentUtterance();

    if (const auto& partial = rollingLine_.currentPartialSegment(); partial && !partial->originalText.empty()) {
        const auto& history = state().segmentHistory;
        const bool alreadyThere = std::any_of(history.begin(), history.end(), [&](const Segment& entry) {
            return entry.originalText == partial->originalText;
        });
        if (!alreadyThere) {
            Segment copy = pausedLineCopy(*partial);
            copy.id = Uuid::random();
            modify([&](State& state) {
                state.segmentHistory.push_back(copy);
                state.currentSegment = copy;
                state.currentHistoryIndex = static_cast<int>(state.segmentHistory.size()) - 1;
            });
            log_.line("📚 Added partial segment to history on pause: " + copy.originalText);
        }
    }

    // The stream is corked on a worker (a round trip to the sound server).
    queueCaptureStep([this] { return pauseAudioCapture(); });
    liveTranslation_.beginPause();
    modify([](State& state) { state.isCapturePaused = true; });
    rollingLine_.cancelInactivityClear();
    liveTranslation_.stopLiveTranslationTimer();

    // Only a stored false turns the translation on pause off.
    if (defaults_.boolValue(kTranslationOnPauseKey) != std::optional<bool>(false))
        core_.spawn(liveTranslation_.translateDisplayedTextOnPause());
}

void CaptureSession::resumeCapture() {
    mainThread_.check();
    if (!state().isCapturing || !state().isCapturePaused) return;
    queueCaptureStep([this] { return resumeAudioCapture(); });
}

Async<void> CaptureSession::pauseAudioCapture() {
    // The capture service pauses only a running, unpaused session.
    co_await runCaptureCallInBackground(&AudioCaptureEngine::pause);
}

Async<void> CaptureSession::resumeAudioCapture() {
    // A resume asked twice, or one overtaken by a stop, finds nothing to do.
    if (!state().isCapturing || !state().isCapturePaused) co_return;
    co_await runCaptureCallInBackground(&AudioCaptureEngine::resume);
    // The capture service logs a failed restart; the capture then stays
    // paused, so the learner sees it and can resume again.
    if (audioCapture_.isPaused() || !state().isCapturing || !state().isCapturePaused) co_return;
    modify([](State& state) { state.isCapturePaused = false; });
    liveTranslation_.resumeAfterPause();
}

// ---- Engine selected while capturing ------------------------------------------------

void CaptureSession::showPassingError(const std::string& text) {
    mainThread_.check();
    const CaptureStatus shown = CaptureStatus::error(text);
    if (state().captureStatus == shown) return;
    log_.line("⚠️ PlayerViewModel: Listening goes on with the engine in use: " + text);
    setCaptureStatus(shown);
    const WeakAlive alive = core_.alive();
    mainQueue_.postAfter(kPassingErrorDuration, [this, alive, shown] {
        if (alive.expired() || !state().isCapturing || !(state().captureStatus == shown)) return;
        setCaptureStatus(CaptureStatus::capturing());
    });
}

void CaptureSession::followEngineSelection() {
    mainThread_.check();
    if (!state().isCapturing) return;
    core_.spawn(performCaptureLifecycle([this] { return recognizeWithSelectedEngine(); }));
}

Async<void> CaptureSession::recognizeWithSelectedEngine() {
    // The selection the learner made while capturing has ended; it stopped
    // the engine that was recognizing unless it chose that engine again.
    if (!state().isCapturing) co_return;
    if (!asrManager_.currentEngine() || !asrManager_.isEngineReady()) {
        // Still selecting: the end of that selection comes back here.
        if (!asrManager_.errorMessage()) co_return;
        // Nothing is left to recognize with: a capture that goes on would
        // show listening and never show a word.
        const std::string text = *asrManager_.errorMessage();
        log_.line("❌ PlayerViewModel: No engine left to recognize with: " + text);
        co_await stopCapture();
        setCaptureStatus(CaptureStatus::error(text));
        co_return;
    }
    if (asrManager_.stoppedEngineCount() == stoppedEnginesSeen_) {
        // A choice that could not run failed before the engine in use was
        // touched: it goes on, and the window says why for a while.
        if (const auto& error = asrManager_.errorMessage()) showPassingError(*error);
        co_return;
    }

    // The words of the engine let go are shown, then the display starts
    // afresh for the engine now current (its clock starts again at zero,
    // and it may use the other display).
    co_await cues_.flushCuePipeline();
    if (!state().isCapturing) co_return;
    const auto engine = asrManager_.currentEngine();
    if (!engine || !asrManager_.isEngineReady()) co_return;
    cues_.resetCuePipeline();
    std::optional<std::string> failure;
    try {
        stoppedEnginesSeen_ = asrManager_.stoppedEngineCount();
        engine->startRecognition(vocabularyRepository_.userProfile().targetLanguage);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        log_.line("❌ PlayerViewModel: Failed to start recognition: " + *failure);
        co_await stopCapture();
        setCaptureStatus(CaptureStatus::error(*failure));
        co_return;
    }
    log_.line("✅ PlayerViewModel: Recognition goes on with " +
              std::string(displayName(asrManager_.selectedEngineType())));
}

}  // namespace tessarine
