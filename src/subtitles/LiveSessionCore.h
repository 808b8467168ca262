#pragma once
// The ground the live-session coordinator's parts share: the state the
// overlay shows (published, one Observable), the coroutines the parts start
// (they all end with the coordinator) and the one token that tells a late
// callback whether the coordinator is still there.
//
// Threads: main thread only (checked); the token's WeakAlive may be read on
// any thread.

#include "model/ClickableToken.h"
#include "model/Segment.h"
#include "platform/AliveToken.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "subtitles/TaskHandle.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine {

// The start-up and error status the overlay shows.
class LiveCaptureStatus {
public:
    enum class Kind {
        idle,
        requestingPermission,
        permissionDenied,
        loadingEngine,
        startingCapture,
        capturing,
        error,
        // The recording ended by itself (the captured device or the sound
        // server gone); the capture comes back once the routing can be made
        // again.
        captureLost,
    };

    LiveCaptureStatus() = default;
    static LiveCaptureStatus idle() { return LiveCaptureStatus(Kind::idle); }
    static LiveCaptureStatus requestingPermission() { return LiveCaptureStatus(Kind::requestingPermission); }
    static LiveCaptureStatus permissionDenied() { return LiveCaptureStatus(Kind::permissionDenied); }
    static LiveCaptureStatus loadingEngine() { return LiveCaptureStatus(Kind::loadingEngine); }
    static LiveCaptureStatus startingCapture() { return LiveCaptureStatus(Kind::startingCapture); }
    static LiveCaptureStatus capturing() { return LiveCaptureStatus(Kind::capturing); }
    static LiveCaptureStatus error(std::string text) { return LiveCaptureStatus(Kind::error, std::move(text)); }
    static LiveCaptureStatus captureLost() { return LiveCaptureStatus(Kind::captureLost); }

    Kind kind() const { return kind_; }
    // The text an error carries; empty for the other cases.
    const std::string& errorText() const { return errorText_; }
    // The overlay's text: none while idle or capturing, "Erreur: " and
    // the carried text for an error.
    std::optional<std::string> statusMessage() const;

    bool operator==(const LiveCaptureStatus&) const = default;

private:
    explicit LiveCaptureStatus(Kind kind, std::string text = {}) : kind_(kind), errorText_(std::move(text)) {}
    Kind kind_ = Kind::idle;
    std::string errorText_;
};

// The published fields: a change of any of them tells the observers.
struct LiveSessionState {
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
    LiveCaptureStatus captureStatus;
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
    bool operator==(const LiveSessionState&) const = default;
};

class LiveSessionCore {
public:
    LiveSessionCore(MainQueue& mainQueue, Log& log) : mainQueue(mainQueue), log(log) {}
    LiveSessionCore(const LiveSessionCore&) = delete;
    LiveSessionCore& operator=(const LiveSessionCore&) = delete;

    const LiveSessionState& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const LiveSessionState&)> handler) {
        return state_.subscribe(std::move(handler));
    }
    template <typename F>
    void modify(F&& change) {
        mainThread_.check();
        state_.modify(std::forward<F>(change));
    }

    // Starts `body` on the main queue; it ends with the coordinator at the
    // latest.
    TaskHandle spawn(Async<void> body);
    // The coordinator's end: late callbacks find the token expired, and
    // every task ends where it waits, also those a caller outside still
    // waits for.
    void end();

    WeakAlive alive() const { return alive_.weak(); }
    void checkMainThread(const SourceLocation& where = SourceLocation::current()) const { mainThread_.check(where); }

    MainQueue& mainQueue;
    Log& log;

private:
    ThreadChecker mainThread_;
    Observable<LiveSessionState> state_;
    AliveToken alive_;
    std::vector<TaskHandle> tasks_;
};

}  // namespace tessarine
