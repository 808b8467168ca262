#pragma once
// The live-session coordinator: everything the subtitle overlay shows, and
// the run of a capture session from the learner's start to the stop. What
// the engine delivers goes to one of two pipelines, chosen at every start:
// timed cues for engines that deliver timed words, the rolling line for the
// others. Each capture is recorded into the session store.
//
// A façade over the parts it owns, each in its own files:
//   subtitles/LiveSessionCore   the published state, the tasks, the alive token
//   subtitles/CaptureSession    start, stop, the device-change handshake, pause
//                               and resume, the engine's listeners, the audio
//                               routing
//   subtitles/CuePipeline       the timed cues
//   subtitles/RollingLine       the rolling line, the inactivity clear, the
//                               update timer
//   subtitles/LiveTranslation   the growing line's and the pause's translations
//   subtitles/SessionHistory    the history and its browsing
//   subtitles/SessionRecorder   the recording into the session store
//
// One instance, made and kept by the floating player window.
//
// Threads: construct, destroy, call and observe on the main thread (checked);
// every field changes there. The two routing callbacks run on the capture
// tap thread and only hand the buffer to the engine manager's current engine
// (read once per buffer; the manager keeps it alive meanwhile); they never
// touch the coordinator. The capture start, pause and resume (the sound
// server's round trips) run on the capture session's serial queue, and the
// capture stop, which waits for an in-flight tap callback, on a worker
// thread of the capture service; all finish through the main queue.
// Callbacks, observers, timers and tasks find nothing to do once the
// coordinator is gone.

#include "audio/AudioCaptureEngine.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "language/Translator.h"
#include "model/ClearTranslationsNotification.h"
#include "model/ClickableToken.h"
#include "model/Segment.h"
#include "model/TimedWord.h"
#include "model/UserProfileHolder.h"
#include "platform/Async.h"
#include "platform/AudioCapturePermission.h"
#include "platform/Date.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/Uuid.h"
#include "speech/ASREngineError.h"
#include "speech/ASREngineManager.h"
#include "subtitles/CaptureSession.h"
#include "subtitles/CueBuilder.h"
#include "subtitles/CuePipeline.h"
#include "subtitles/LiveSessionCore.h"
#include "subtitles/LiveTranslation.h"
#include "subtitles/RollingLine.h"
#include "subtitles/SessionHistory.h"
#include "subtitles/SessionRecorder.h"
#include "subtitles/SubtitleCue.h"
#include "subtitles/TaskHandle.h"
#include "subtitles/WordLookup.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class DifficultyScorer;
class UserDefaults;

class PlayerViewModel {
public:
    // The start-up and error status the overlay shows.
    using CaptureStatus = LiveCaptureStatus;
    // The published fields: a change of any of them tells the observers.
    using State = LiveSessionState;

    struct Services {
        UserProfileHolder& vocabularyRepository;  // the learner's languages
        WordTracker& wordTracker;
        AudioCaptureEngine& audioCapture;
        AudioCapturePermission& audioPermission;
        ASREngineManager& asrManager;
        Translator& translationEngine;
        TranscriptionRepository& transcriptionRepository;
        NotificationCenter& notifications;
        MainQueue& mainQueue;
        Log& log;
        // The timed cues' word glosses and levels, and the gloss length
        // setting ("translationWordsMax").
        WordLookup& wordLookup;
        DifficultyScorer& difficultyScorer;
        UserDefaults& defaults;
    };

    // One start or stop of capture, run by performCaptureLifecycle.
    using Operation = CaptureSession::Operation;

    static constexpr const char* kDeviceChangedNotification = CaptureSession::kDeviceChangedNotification;
    static constexpr const char* kCaptureStoppedNotification = CaptureSession::kCaptureStoppedNotification;
    static constexpr const char* kClearTranslationsNotification = tessarine::kClearTranslationsNotification;
    static constexpr double liveTranslationInterval = LiveTranslation::liveTranslationInterval;
    static constexpr int minWordsToTranslate = LiveTranslation::minWordsToTranslate;
    static constexpr int minNewWordsToRetranslate = LiveTranslation::minNewWordsToRetranslate;
    static constexpr double msPerWord = LiveTranslation::msPerWord;
    static constexpr double minDisplayTime = LiveTranslation::minDisplayTime;
    static constexpr double maxDisplayTime = LiveTranslation::maxDisplayTime;
    static constexpr Duration deviceChangeRestartDelay = CaptureSession::deviceChangeRestartDelay;
    static constexpr Duration deviceChangeRestartGap = CaptureSession::deviceChangeRestartGap;
    static constexpr double cueTickInterval = CuePipeline::cueTickInterval;
    static constexpr double cueIdleAudioGap = CuePipeline::cueIdleAudioGap;
    static constexpr std::size_t wordTranslationCacheLimit = CuePipeline::wordTranslationCacheLimit;
    static constexpr int defaultTranslationWordsMax = CuePipeline::defaultTranslationWordsMax;
    static constexpr const char* kTranslationWordsMaxKey = CuePipeline::kTranslationWordsMaxKey;
    static constexpr const char* kWordsPerLineKey = SessionHistory::kWordsPerLineKey;
    static constexpr const char* kTranslationOnPauseKey = CaptureSession::kTranslationOnPauseKey;
    static constexpr int defaultWordsPerLine = SessionHistory::defaultWordsPerLine;
    static constexpr const char* kPauseTranslationPlaceholder = LiveTranslation::kPauseTranslationPlaceholder;
    static constexpr Duration historyWindowTranslationDelay = SessionHistory::historyWindowTranslationDelay;
    static constexpr int rollingLineTokenLimit = RollingLine::rollingLineTokenLimit;
    static constexpr int rollingLineKeptTokens = RollingLine::rollingLineKeptTokens;
    static constexpr int historySnapshotStep = RollingLine::historySnapshotStep;
    static constexpr double rollingSegmentSpan = RollingLine::rollingSegmentSpan;
    static constexpr Duration inactivityClearWhileCapturing = RollingLine::inactivityClearWhileCapturing;
    static constexpr Duration inactivityClearOtherwise = RollingLine::inactivityClearOtherwise;
    static constexpr int defaultRollingGlossWords = RollingLine::defaultRollingGlossWords;

    // Holds the demo segments, observes "ClearTranslations",
    // "TessarineAudioDeviceChanged" and "MenuBarToggleCapture", and starts
    // the update timer.
    explicit PlayerViewModel(Services services);
    ~PlayerViewModel();
    PlayerViewModel(const PlayerViewModel&) = delete;
    PlayerViewModel& operator=(const PlayerViewModel&) = delete;

    const State& state() const { return core_.state(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return core_.observe(std::move(handler));
    }

    // ---- Capture lifecycle (CaptureSession) ------------------------------------

    void toggleCapture(std::optional<bool> desired = std::nullopt) { capture_.toggleCapture(desired); }
    Async<void> performCaptureLifecycle(Operation operation) {
        return capture_.performCaptureLifecycle(std::move(operation));
    }
    Async<void> startCapture() { return capture_.startCapture(); }
    Async<void> stopCapture() { return capture_.stopCapture(); }
    Async<void> finalizeSegmentBeforeStop(Segment segment) {
        return capture_.finalizeSegmentBeforeStop(std::move(segment));
    }
    Async<void> handleDeviceChangeStop() { return capture_.handleDeviceChangeStop(); }
    Async<void> stopCaptureAsync() { return capture_.stopCaptureAsync(); }
    void restartCaptureAfterDeviceChange() { capture_.restartCaptureAfterDeviceChange(); }
    void handleDeviceChanged() { capture_.handleDeviceChanged(); }
    bool shouldRestartCaptureAfterDeviceChange() const { return capture_.shouldRestartCaptureAfterDeviceChange(); }
    void pauseCapture() { capture_.pauseCapture(); }
    void resumeCapture() { capture_.resumeCapture(); }
    static void routeAudioBuffer(ASREngineManager& manager, const AudioCaptureEngine::Buffer& buffer) {
        CaptureSession::routeAudioBuffer(manager, buffer);
    }
    static void routeCapturedAudio(ASREngineManager& manager, const CapturedAudio& audio) {
        CaptureSession::routeCapturedAudio(manager, audio);
    }

    // ---- Recording (SessionRecorder), translation reset ------------------------

    // Drops every translation the segments and caches hold (the learner
    // language changed).
    void clearTranslations();
    void startTranscriptionRecording(std::optional<std::string> title = std::nullopt) {
        recorder_.startTranscriptionRecording(std::move(title));
    }
    void saveTranscriptionRecording() { recorder_.saveTranscriptionRecording(); }
    void saveRecordingBeforeQuit() { recorder_.saveRecordingBeforeQuit(); }
    std::size_t unsavedHistoryCount() const { return recorder_.unsavedHistoryCount(); }

    // ---- The pipelines (CuePipeline, RollingLine) ------------------------------

    Async<void> handleTranscription(std::string text, bool isFinal) {
        return rollingLine_.handleTranscription(std::move(text), isFinal);
    }
    void handleWordDelta(const TimedWordDelta& delta) { cues_.handleWordDelta(delta); }
    void resetCuePipeline() { cues_.resetCuePipeline(); }
    Async<void> flushCuePipeline() { return cues_.flushCuePipeline(); }
    void cueTick() { cues_.cueTick(); }
    static double cueHoldTime(std::size_t characters, std::size_t waiting) {
        return CuePipeline::cueHoldTime(characters, waiting);
    }
    static bool isHallucination(std::string_view trimmedText) { return RollingLine::isHallucination(trimmedText); }
    const CueBuilder& cueBuilder() const { return cues_.cueBuilder(); }
    const std::deque<SubtitleCue>& queuedCues() const { return cues_.queuedCues(); }
    const std::optional<SubtitleCue>& presentingCue() const { return cues_.presentingCue(); }
    const std::optional<Uuid>& displayedCueID() const { return cues_.displayedCueID(); }
    const std::map<Uuid, Uuid>& segmentIDForCue() const { return cues_.segmentIDForCue(); }
    const std::map<Uuid, std::string>& cueTranslations() const { return cues_.cueTranslations(); }
    const std::map<std::string, std::string>& wordTranslationCache() const { return cues_.wordTranslationCache(); }
    bool usesTimedPipeline() const { return cues_.usesTimedPipeline(); }
    bool cuePipelineActive() const { return cues_.cuePipelineActive(); }
    int cueSessionID() const { return cues_.cueSessionID(); }
    bool isCueTickerRunning() const { return cues_.isCueTickerRunning(); }
    const std::optional<Segment>& currentPartialSegment() const { return rollingLine_.currentPartialSegment(); }
    bool isInactivityClearArmed() const { return rollingLine_.isInactivityClearArmed(); }
    bool isUpdateTimerRunning() const { return rollingLine_.isUpdateTimerRunning(); }

    // ---- History (SessionHistory) ----------------------------------------------

    void addToHistory(Segment segment) { history_.addToHistory(std::move(segment)); }
    std::vector<ClickableToken> historyTokens() const { return history_.historyTokens(); }
    // The player window's previous, next and back-to-live controls: cue
    // stepping on the timed pipeline, word windows on the rolling line.
    void historyBack() { history_.historyBack(); }
    void historyForward() { history_.historyForward(); }
    void returnToLive() { history_.returnToLive(); }
    static Uuid historySegmentID(int windowEnd, int totalTokens) {
        return SessionHistory::historySegmentID(windowEnd, totalTokens);
    }
    int wordsPerLine() const { return history_.wordsPerLine(); }
    const std::map<Uuid, std::string>& historyTranslations() const { return history_.historyTranslations(); }
    bool isHistoryTranslationRunning() const { return history_.isHistoryTranslationRunning(); }

    // ---- Live translation (LiveTranslation) ------------------------------------

    // Translates the last "wordsPerLine" words shown, in place of the
    // segment's gloss line (also the overlay's translate button).
    Async<void> translateDisplayedTextOnPause() { return liveTranslation_.translateDisplayedTextOnPause(); }
    void resetLiveTranslation() { liveTranslation_.resetLiveTranslation(); }
    const std::optional<TimePoint>& translationDisplayUntil() const {
        return liveTranslation_.translationDisplayUntil();
    }
    const std::string& lastTranslatedText() const { return liveTranslation_.lastTranslatedText(); }
    int lastTranslatedWordCount() const { return liveTranslation_.lastTranslatedWordCount(); }
    const std::string& cumulativeTranslationBuffer() const { return liveTranslation_.cumulativeTranslationBuffer(); }
    bool isLiveTranslationTimerRunning() const { return liveTranslation_.isLiveTranslationTimerRunning(); }

    // ---- The word card ---------------------------------------------------------

    // The overlay's word cards: the token whose card is open, none when it
    // closed. While a card is open new cues wait in the history.
    void setShowDefinitionFor(std::optional<ClickableToken> token);
    // The segment that holds the clicked token: the shown one, the one above
    // it, then the history from the newest.
    std::optional<Segment> segmentContainingToken(const ClickableToken& token) const;

    // Tests set published fields that other parts of the coordinator own.
    friend struct PlayerViewModelTestAccess;

private:
    template <typename F>
    void modify(F&& change) {
        core_.modify(std::forward<F>(change));
    }

    ThreadChecker mainThread_;
    LiveSessionCore core_;
    SessionHistory history_;
    CuePipeline cues_;
    LiveTranslation liveTranslation_;
    RollingLine rollingLine_;
    SessionRecorder recorder_;
    CaptureSession capture_;
    std::vector<NotificationCenter::Token> observers_;
    // The pause state last announced ("CapturePauseChanged").
    Subscription pauseWatch_;
    bool announcedPause_ = false;
};

}  // namespace tessarine
