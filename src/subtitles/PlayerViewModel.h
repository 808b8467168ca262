#pragma once
// The live-session coordinator: everything the subtitle overlay shows, and
// the run of a capture session from the learner's start to the stop. It asks
// for the capture permission, has the engine manager select and load the
// chosen engine, installs the engine's listeners and the capture callbacks,
// starts the capture, publishes the capture status, and stops everything
// again in a fixed order, also around changes of the audio devices (the
// "TessarineAudioDeviceChanged" handshake with the audio manager). What the
// engine delivers goes to one of two pipelines, chosen at every start: timed
// cues for engines that deliver timed words, the rolling line for the
// others. Each capture is recorded into the session store.
//
// One instance, made and kept by the floating player window.
//
// Starts and stops run one at a time, in the order they were asked for,
// whatever asked for them (the window's button, "MenuBarToggleCapture", a
// device change, a failed recognition session): each goes through
// performCaptureLifecycle, which waits for the previous one to finish.
//
// Threads: construct, destroy, call and observe on the main thread; every
// field changes there. The two routing callbacks run on the capture tap
// thread and only hand the buffer to the engine manager's current engine
// (read once per buffer; the manager keeps it alive meanwhile); they never
// touch the coordinator. The capture start, pause and resume (the sound
// server's round trips) run on a worker thread of the coordinator, and the
// capture stop, which waits for an in-flight tap callback, on a worker
// thread of the capture service; all finish through the main queue. Callbacks, observers,
// timers and tasks find nothing to do once the coordinator is gone.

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
#include "platform/Uuid.h"
#include "speech/ASREngineError.h"
#include "speech/ASREngineManager.h"
#include "subtitles/CueBuilder.h"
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
#include <thread>
#include <vector>

namespace tessarine {

class DifficultyScorer;
class UserDefaults;

class PlayerViewModel {
public:
    // The start-up and error status the overlay shows.
    class CaptureStatus {
    public:
        enum class Kind {
            idle,
            requestingPermission,
            permissionDenied,
            loadingEngine,
            startingCapture,
            capturing,
            error
        };

        CaptureStatus() = default;
        static CaptureStatus idle() { return CaptureStatus(Kind::idle); }
        static CaptureStatus requestingPermission() { return CaptureStatus(Kind::requestingPermission); }
        static CaptureStatus permissionDenied() { return CaptureStatus(Kind::permissionDenied); }
        static CaptureStatus loadingEngine() { return CaptureStatus(Kind::loadingEngine); }
        static CaptureStatus startingCapture() { return CaptureStatus(Kind::startingCapture); }
        static CaptureStatus capturing() { return CaptureStatus(Kind::capturing); }
        static CaptureStatus error(std::string text) { return CaptureStatus(Kind::error, std::move(text)); }

        Kind kind() const { return kind_; }
        // The text an error carries; empty for the other cases.
        const std::string& errorText() const { return errorText_; }
        // The overlay's text: none while idle or capturing, "Erreur: " and
        // the carried text for an error.
        std::optional<std::string> statusMessage() const;

        bool operator==(const CaptureStatus&) const = default;

    private:
        explicit CaptureStatus(Kind kind, std::string text = {}) : kind_(kind), errorText_(std::move(text)) {}
        Kind kind_ = Kind::idle;
        std::string errorText_;
    };

    // The published fields: a change of any of them tells the observers.
    struct State {
        // The line or cue shown now (live, or the history entry browsed).
        std::optional<Segment> currentSegment;
        // The session's finished segments; the demo segments until the first
        // capture starts.
        std::vector<Segment> segments;
        // Playback clock of the rolling line, in seconds.
        double currentTime = 0;
        bool isPlaying = false;
        double playbackRate = 1.0;
        bool showTranslation = false;
        // The word whose definition card is open (set by the overlay).
        std::optional<ClickableToken> showDefinitionFor;
        // Every line and cue shown, oldest first; never emptied.
        std::vector<Segment> segmentHistory;
        int currentHistoryIndex = -1;
        bool isInHistoryMode = false;
        std::optional<int> historyWindowEnd;
        bool isRecordingTranscription = false;
        std::optional<std::string> pendingTranscriptionTitle;
        bool isRealTimeMode = false;
        // A capture session runs (also while paused).
        bool isCapturing = false;
        bool isCapturePaused = false;
        CaptureStatus captureStatus;
        bool isTranslationEngineReady = false;
        // The timed engine's provisional words, shown after the cue.
        std::vector<std::string> upcomingWords;
        // The line shown above the current one.
        std::optional<Segment> previousSegment;
        // Translation of the growing line.
        std::string liveTranslation;
        bool isLiveTranslating = false;

        // Observers are told only when a change makes the state differ (a
        // redraw of the overlay for nothing may cost a click on a word).
        static constexpr bool kPublishesOnlyChanges = true;
        bool operator==(const State&) const = default;
    };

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
    using Operation = std::function<Async<void>()>;

    static constexpr const char* kDeviceChangedNotification = "TessarineAudioDeviceChanged";
    static constexpr const char* kCaptureStoppedNotification = "TessarineAudioCaptureStopped";
    static constexpr const char* kClearTranslationsNotification = tessarine::kClearTranslationsNotification;
    static constexpr double liveTranslationInterval = 0.5;
    static constexpr int minWordsToTranslate = 5;
    static constexpr int minNewWordsToRetranslate = 4;
    static constexpr double msPerWord = 150;
    static constexpr double minDisplayTime = 0.75;
    static constexpr double maxDisplayTime = 3.0;
    // Delay before the capture comes back after a device change.
    static constexpr Duration deviceChangeRestartDelay = seconds(0.5);
    // Pause between the stop and the start of an unannounced device change.
    static constexpr Duration deviceChangeRestartGap = seconds(2.0);

    // Holds the demo segments, observes "ClearTranslations",
    // "TessarineAudioDeviceChanged" and "MenuBarToggleCapture", and starts
    // the update timer.
    explicit PlayerViewModel(Services services);
    ~PlayerViewModel();
    PlayerViewModel(const PlayerViewModel&) = delete;
    PlayerViewModel& operator=(const PlayerViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // ---- Capture lifecycle ------------------------------------------------------

    // Starts or stops as asked (none: the opposite of the current state),
    // decided when the operation runs; through performCaptureLifecycle.
    void toggleCapture(std::optional<bool> desired = std::nullopt);
    // Runs `operation` once every start and stop asked for before it has
    // finished; completes when it has.
    Async<void> performCaptureLifecycle(Operation operation);
    // Permission, engine selection, listeners, recognition, capture; a
    // failure undoes what was done and shows the error. Nothing while
    // capturing or while the permission is being asked.
    Async<void> startCapture();
    // The learner's stop: capture, recognition, the engine's last results,
    // the cue flush, the open line translated, the recording saved.
    Async<void> stopCapture();
    // Translates the open line and puts it in place of its entry.
    Async<void> finalizeSegmentBeforeStop(Segment segment);

    // ---- Device-change handshake ------------------------------------------------

    // "stop": remembers whether capture ran, stops it fully and confirms.
    Async<void> handleDeviceChangeStop();
    // The stop before a device change: no save, the recording stays open;
    // ends with "TessarineAudioCaptureStopped".
    Async<void> stopCaptureAsync();
    // "start", 0.5 s later: starts capture again when a "stop" stopped it.
    void restartCaptureAfterDeviceChange();
    // Any other device change, 0.5 s later: a running capture is stopped,
    // and started again 2 s later.
    void handleDeviceChanged();
    bool shouldRestartCaptureAfterDeviceChange() const { return shouldRestartCaptureAfterDeviceChange_; }

    // ---- Recording, translation reset ---------------------------------------

    // Drops every translation the segments and caches hold (the learner
    // language changed).
    void clearTranslations();
    // Opens a recording; without a title, "Transcription " and the date and
    // time (abbreviated date, short time).
    void startTranscriptionRecording(std::optional<std::string> title = std::nullopt);
    // Stores the history entries added since the recording was opened, and
    // closes it. Nothing when no recording is open.
    void saveTranscriptionRecording();
    // At quit: saves an open recording that holds entries, then waits until
    // the session store has written what it was asked to.
    void saveRecordingBeforeQuit();
    // History entries added since the open recording began.
    std::size_t unsavedHistoryCount() const;

    // ---- Engine results and the pipelines --------------------------------------

    // A text result of an engine without timed words.
    Async<void> handleTranscription(std::string text, bool isFinal);
    // A timed engine's word delta.
    void handleWordDelta(const TimedWordDelta& delta);
    void resetCuePipeline();
    Async<void> flushCuePipeline();
    void addToHistory(Segment segment);

    // ---- Timed cue pipeline ---------------------------------------------------

    static constexpr double cueTickInterval = 0.1;
    // Engine audio time past the last delta after which the builder is asked
    // to cut the pending words.
    static constexpr double cueIdleAudioGap = 1.0;
    // An insert into a word translation cache holding more entries than this
    // empties it first.
    static constexpr std::size_t wordTranslationCacheLimit = 4000;
    static constexpr int defaultTranslationWordsMax = 14;
    static constexpr const char* kTranslationWordsMaxKey = "translationWordsMax";
    // The hold time of a cue of `characters` characters with `waiting` cues
    // queued behind it.
    static double cueHoldTime(std::size_t characters, std::size_t waiting);
    void startCueTicker();
    void enqueueCues(std::vector<SubtitleCue> cues);
    void requestCueTranslation(const SubtitleCue& cue);
    void storeCueTranslation(int sessionStamp, const Uuid& cueID, const std::string& translation);
    Async<void> presentNextCue();
    Async<void> moveQueuedCuesToHistory();
    Async<Segment> translateCue(SubtitleCue cue);
    void presentCue(Segment segment, const SubtitleCue& cue);
    void linkCueToSegment(const Segment& segment, const SubtitleCue& cue);
    void cueTick();
    // upcomingWords = the builder's pending words, then the last delta's
    // provisional tail.
    void publishUpcomingWords();
    // Shows a history entry's late translation (the history's own refresh).
    void refreshHistoryTranslation(const Uuid& segmentID);
    const CueBuilder& cueBuilder() const { return cueBuilder_; }
    const std::deque<SubtitleCue>& queuedCues() const { return queuedCues_; }
    const std::optional<SubtitleCue>& presentingCue() const { return presentingCue_; }
    const std::optional<Uuid>& displayedCueID() const { return displayedCueID_; }
    const std::map<Uuid, std::string>& historyTranslations() const { return historyTranslations_; }
    const std::map<Uuid, Uuid>& segmentIDForCue() const { return segmentIDForCue_; }
    bool isCueTickerRunning() const { return cueTicker_.isScheduled(); }
    // Tests set published fields that other parts of the coordinator own.
    friend struct PlayerViewModelTestAccess;
    void startUpdateTimer();
    void startLiveTranslationTimer();
    void resetLiveTranslation();

    // ---- History, pause and live translation ------------------------------------

    static constexpr const char* kWordsPerLineKey = "wordsPerLine";
    static constexpr const char* kTranslationOnPauseKey = "translationOnPause";
    static constexpr int defaultWordsPerLine = 8;
    static constexpr const char* kPauseTranslationPlaceholder = "⏳ Traduction en cours...";
    // Wait before a history window is translated, so that quick steps
    // translate only the window the learner stops on.
    static constexpr Duration historyWindowTranslationDelay = seconds(0.8);

    // The tokens of every history entry, in history order.
    std::vector<ClickableToken> historyTokens() const;
    // The player window's previous, next and back-to-live controls: cue
    // stepping on the timed pipeline, word windows on the rolling line.
    void historyBack();
    void historyForward();
    void returnToLive();
    void stepHistoryCue(int step);
    void showHistoryCue(int index);
    void showHistoryWindow();
    // The entry with its stored translation, when it has a non-empty one.
    Segment segmentWithHistoryTranslation(const Segment& segment) const;
    // The id of the word window ending at `windowEnd` of `totalTokens`;
    // stable while the process runs.
    static Uuid historySegmentID(int windowEnd, int totalTokens);
    void publishCurrentSegmentAlone();
    bool isShowingSegment(const Uuid& id) const;
    void applyWindowTranslation(const Uuid& id, std::string translation, std::vector<std::string> alignedWords);
    // "wordsPerLine", 8 when missing or below 1.
    int wordsPerLine() const;

    // The pause button: the engine's words so far come out, the capture
    // shows paused, and (unless "translationOnPause" is false) the shown
    // words are translated; the audio pauses on a worker. Resume brings the
    // audio back on a worker and shows the capture running once it is; a
    // failed restart stays paused so that the learner can try again. Both
    // audio steps run in turn with the starts and stops.
    void pauseCapture();
    void resumeCapture();
    // Translates the last "wordsPerLine" words shown, in place of the
    // segment's gloss line (also the overlay's translate button).
    Async<void> translateDisplayedTextOnPause();
    // One tick of the live translation timer.
    void runLiveTranslation();
    Async<void> performLiveTranslation();

    bool isHistoryTranslationRunning() const {
        return historyTranslationTask_.isValid() && !historyTranslationTask_.isDone();
    }
    const std::optional<TimePoint>& translationDisplayUntil() const { return translationDisplayUntil_; }
    const std::string& lastTranslatedText() const { return lastTranslatedText_; }
    int lastTranslatedWordCount() const { return lastTranslatedWordCount_; }
    const std::string& cumulativeTranslationBuffer() const { return cumulativeTranslationBuffer_; }

    // ---- The rolling line ------------------------------------------------------------

    static constexpr int rollingLineTokenLimit = 25;
    static constexpr int rollingLineKeptTokens = 12;
    static constexpr int historySnapshotStep = 6;
    static constexpr double rollingSegmentSpan = 5.0;
    static constexpr Duration inactivityClearWhileCapturing = seconds(300);
    static constexpr Duration inactivityClearOtherwise = seconds(30);
    static constexpr int defaultRollingGlossWords = 6;
    // A result of at most two words that is one of these is an engine
    // hallucination.
    static bool isHallucination(std::string_view trimmedText);
    // Places a built segment as the open line, a finished line or a new line.
    void processTranscription(int tokenCount, bool isFinal, Segment segment, const std::string& text);
    void clearAfterInactivity();
    // The overlay's word cards: the token whose card is open, none when it
    // closed. While a card is open new cues wait in the history.
    void setShowDefinitionFor(std::optional<ClickableToken> token);
    // The segment that holds the clicked token: the shown one, the one above
    // it, then the history from the newest.
    std::optional<Segment> segmentContainingToken(const ClickableToken& token) const;
    bool isInactivityClearArmed() const { return clearSubtitlesTimer_.isScheduled(); }

    // The routing of one capture buffer to the current engine: the plain
    // buffer to an engine without timed words, the record to a timed one.
    // Capture tap thread.
    static void routeAudioBuffer(ASREngineManager& manager, const AudioCaptureEngine::Buffer& buffer);
    static void routeCapturedAudio(ASREngineManager& manager, const CapturedAudio& audio);

    // Unpublished state, for the views and tests.
    const std::optional<Segment>& currentPartialSegment() const { return currentPartialSegment_; }
    bool usesTimedPipeline() const { return usesTimedPipeline_; }
    bool cuePipelineActive() const { return cuePipelineActive_; }
    int cueSessionID() const { return cueSessionID_; }
    const std::map<Uuid, std::string>& cueTranslations() const { return cueTranslations_; }
    const std::map<std::string, std::string>& wordTranslationCache() const { return wordTranslationCache_; }
    bool isUpdateTimerRunning() const { return timer_.isScheduled(); }
    bool isLiveTranslationTimerRunning() const { return liveTranslationTimer_.isScheduled(); }

private:
    template <typename F>
    void modify(F&& change) {
        state_.modify(std::forward<F>(change));
    }
    void setCaptureStatus(CaptureStatus status);
    TaskHandle spawn(Async<void> body);
    Async<void> runAfter(TaskHandle previous, Operation operation);
    // Takes its place after the steps asked so far at once and runs in its
    // turn, nobody waiting for it (the pause's and the resume's audio steps).
    void queueCaptureStep(Operation operation);
    Async<void> toggle(std::optional<bool> desired);
    Async<bool> audioPermissionGranted();
    Async<void> selectEngine(ASRModel model);
    void installEngineListeners();
    void undoFailedStart(const std::shared_ptr<ASREngine>& recognizing);
    Async<void> stopAudioCaptureInBackground();
    // Runs AudioCaptureEngine::start on a worker; the failure's text, if any.
    Async<std::optional<std::string>> startAudioCaptureInBackground();
    // Runs one call of the capture service on a worker; the failure's text.
    Async<std::optional<std::string>> runCaptureCallInBackground(void (AudioCaptureEngine::*call)());
    // The audio's pause and restart, in turn with the starts and stops.
    Async<void> pauseAudioCapture();
    Async<void> resumeAudioCapture();
    // Ends recognition and lets the results it delivers run before the text
    // listener is cleared.
    Async<void> stopRecognitionAndTakeLastResults();
    void receiveTranscription(const std::string& text, bool isFinal);
    void receiveWordDelta(const TimedWordDelta& delta);
    void handleSessionError(const ASREngineError& error);
    Async<void> stopAfterSessionError(std::string text);
    Async<void> restartAfterUnannouncedChange();
    void handleDeviceChangeNotification(const Notification& notification);
    void postCaptureStatusChanged(bool isCapturing);
    void updateTick();
    void cancelHistoryTranslation();
    void updateCurrentSegmentForTime();

    Services services_;
    UserProfileHolder& vocabularyRepository_;
    AudioCaptureEngine& audioCapture_;
    ASREngineManager& asrManager_;
    Translator& translationEngine_;
    TranscriptionRepository& transcriptionRepository_;
    NotificationCenter& notifications_;
    MainQueue& mainQueue_;
    Log& log_;
    WordLookup& wordLookup_;
    DifficultyScorer& difficultyScorer_;
    UserDefaults& defaults_;

    Observable<State> state_;

    Timer timer_;                // the 0.2 s update timer
    Timer clearSubtitlesTimer_;  // the rolling line's inactivity clear
    Timer cueTicker_;
    Timer liveTranslationTimer_;

    std::optional<Segment> currentPartialSegment_;
    // Monotonic clock time (seconds) before which the shown cue stays.
    double cueHideAt_ = 0;
    bool usesTimedPipeline_ = false;
    double lastDeltaAudioTime_ = -std::numeric_limits<double>::infinity();
    std::map<std::string, std::string> wordTranslationCache_;
    bool cuePipelineActive_ = false;
    int cueSessionID_ = 0;
    int cueEpoch_ = 0;
    std::optional<Uuid> displayedCueID_;
    std::map<Uuid, std::string> cueTranslations_;
    std::map<Uuid, std::string> historyTranslations_;
    std::map<Uuid, Uuid> segmentIDForCue_;
    CueBuilder cueBuilder_;
    std::deque<SubtitleCue> queuedCues_;
    std::optional<SubtitleCue> presentingCue_;
    // Cue ids of the flush's presentation loop still to be shown; their
    // translations survive the pruning of each presentation.
    std::vector<Uuid> flushCueIDs_;
    // Texts of the last word delta's provisional tail.
    std::vector<std::string> lastVolatileTail_;
    TaskHandle historyTranslationTask_;
    TaskHandle liveTranslationTask_;
    std::string lastTranslatedText_;
    int lastTranslatedWordCount_ = 0;
    std::string cumulativeTranslationBuffer_;
    // On the monotonic clock.
    std::optional<TimePoint> translationDisplayUntil_;
    // Raised at every pause: a translation on pause publishes into the shown
    // line only while its own pause lasts.
    int pauseGeneration_ = 0;
    // Text results are placed in the order they arrived: each waits for
    // the one before it; a partial overtaken by a newer result is skipped.
    Signal<bool> lastResultPlaced_ = [] {
        Signal<bool> placed;
        placed.set(true);
        return placed;
    }();
    std::uint64_t resultsArrived_ = 0;

    // The latest start or stop, awaited by the next one.
    TaskHandle captureLifecycle_;
    bool shouldRestartCaptureAfterDeviceChange_ = false;
    // Index in segmentHistory of the first entry of the open recording.
    std::size_t recordingHistoryStart_ = 0;
    // While a stop waits for the engine's last results, final texts are
    // still placed although the capture is no longer running.
    bool isTakingStopResults_ = false;
    // Text results being placed.
    std::vector<TaskHandle> transcriptionTasks_;
    // Every task the coordinator started; they end with it.
    std::vector<TaskHandle> tasks_;
    std::vector<NotificationCenter::Token> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The latest capture start's, pause's or restart's worker; it touches
    // only the capture service and the main queue.
    std::thread captureWorker_;
};

}  // namespace tessarine
