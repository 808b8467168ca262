#pragma once
// The rolling line of the live session: text results of engines without
// timed words placed as the open line of the utterance, as finished lines,
// or as a fresh line once the line is full; snapshots of the growing line in
// the history; the inactivity clear; and the playback clock of the demo
// segments shown before the first capture (the update timer). Chosen at
// every capture start, when the current engine delivers text.
//
// Part of the live-session coordinator (subtitles/PlayerViewModel), which
// owns it. Threads: main thread only (checked).

#include "learner/WordTracker.h"
#include "model/Segment.h"
#include "model/UserProfileHolder.h"
#include "platform/Async.h"
#include "platform/Date.h"
#include "platform/MainQueue.h"
#include "platform/ThreadChecker.h"
#include "subtitles/LiveSessionCore.h"
#include "subtitles/TaskHandle.h"
#include "subtitles/WordLookup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class CuePipeline;
class DifficultyScorer;
class LiveTranslation;
class SessionHistory;
class UserDefaults;

class RollingLine {
public:
    struct Dependencies {
        LiveSessionCore& core;
        UserProfileHolder& vocabularyRepository;
        WordTracker& wordTracker;
        WordLookup& wordLookup;
        DifficultyScorer& difficultyScorer;
        // The gloss length setting ("translationWordsMax").
        UserDefaults& defaults;
        SessionHistory& history;
        LiveTranslation& liveTranslation;
        // Text results are for this pipeline only when no timed one runs.
        CuePipeline& cues;
    };

    static constexpr int rollingLineTokenLimit = 25;
    static constexpr int rollingLineKeptTokens = 12;
    static constexpr int historySnapshotStep = 6;
    static constexpr double rollingSegmentSpan = 5.0;
    static constexpr Duration inactivityClearWhileCapturing = seconds(300);
    static constexpr Duration inactivityClearOtherwise = seconds(30);
    static constexpr int defaultRollingGlossWords = 6;

    explicit RollingLine(Dependencies dependencies);
    RollingLine(const RollingLine&) = delete;
    RollingLine& operator=(const RollingLine&) = delete;

    // A result of at most two words that is one of these is an engine
    // hallucination.
    static bool isHallucination(std::string_view trimmedText);
    // A text result from the engine's listener: placed in its turn.
    void receiveTranscription(const std::string& text, bool isFinal);
    // A text result of an engine without timed words.
    Async<void> handleTranscription(std::string text, bool isFinal);
    // Places a built segment as the open line, a finished line or a new line.
    void processTranscription(int tokenCount, bool isFinal, Segment segment, const std::string& text);
    void clearAfterInactivity();
    void cancelInactivityClear();
    // While a stop takes the engine's last results, final texts are still
    // placed although the capture is no longer running.
    void setTakingStopResults(bool taking);
    // The text results being placed.
    const std::vector<TaskHandle>& placingResults() const { return transcriptionTasks_; }
    // Drops the open line (returned), or only its translation.
    std::optional<Segment> takePartialSegment();
    void clearPartialTranslation();

    void startUpdateTimer();
    void stopUpdateTimer();
    void updateTick();
    void updateCurrentSegmentForTime();

    const std::optional<Segment>& currentPartialSegment() const { return currentPartialSegment_; }
    bool isInactivityClearArmed() const { return clearSubtitlesTimer_.isScheduled(); }
    bool isUpdateTimerRunning() const { return timer_.isScheduled(); }

private:
    using State = LiveSessionState;
    const LiveSessionState& state() const { return core_.state(); }
    template <typename F>
    void modify(F&& change) {
        core_.modify(std::forward<F>(change));
    }

    LiveSessionCore& core_;
    UserProfileHolder& vocabularyRepository_;
    WordTracker& wordTracker_;
    WordLookup& wordLookup_;
    DifficultyScorer& difficultyScorer_;
    UserDefaults& defaults_;
    SessionHistory& history_;
    LiveTranslation& liveTranslation_;
    CuePipeline& cues_;
    Log& log_;
    MainQueue& mainQueue_;
    ThreadChecker mainThread_;

    Timer timer_;                // the 0.2 s update timer
    Timer clearSubtitlesTimer_;  // the inactivity clear
    std::optional<Segment> currentPartialSegment_;
    // Text results are placed in the order they arrived: each waits for
    // the one before it; a partial overtaken by a newer result is skipped.
    Signal<bool> lastResultPlaced_ = [] {
        Signal<bool> placed;
        placed.set(true);
        return placed;
    }();
    std::uint64_t resultsArrived_ = 0;
    bool isTakingStopResults_ = false;
    std::vector<TaskHandle> transcriptionTasks_;
};

}  // namespace tessarine
