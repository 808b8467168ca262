#pragma once
// The translations of the live session that are not a cue's: the live
// translation of the growing line on its 0.5 s timer (each shown for a time
// that grows with its words), and the translation of the shown words when
// the learner pauses (also the overlay's translate button).
//
// Part of the live-session coordinator (subtitles/PlayerViewModel), which
// owns it. Threads: main thread only (checked).

#include "language/Translator.h"
#include "model/Segment.h"
#include "model/UserProfileHolder.h"
#include "platform/Date.h"
#include "platform/MainQueue.h"
#include "platform/ThreadChecker.h"
#include "subtitles/LiveSessionCore.h"
#include "subtitles/TaskHandle.h"

#include <optional>
#include <string>

namespace tessarine {

class CuePipeline;
class RollingLine;
class SessionHistory;

class LiveTranslation {
public:
    struct Dependencies {
        LiveSessionCore& core;
        UserProfileHolder& vocabularyRepository;
        Translator& translationEngine;
        // The open line to translate.
        RollingLine& rollingLine;
        // The timed pipeline translates its cues itself.
        CuePipeline& cues;
        // "wordsPerLine".
        SessionHistory& history;
    };

    static constexpr double liveTranslationInterval = 0.5;
    static constexpr int minWordsToTranslate = 5;
    static constexpr int minNewWordsToRetranslate = 4;
    static constexpr double msPerWord = 150;
    static constexpr double minDisplayTime = 0.75;
    static constexpr double maxDisplayTime = 3.0;
    static constexpr const char* kPauseTranslationPlaceholder = "⏳ Traduction en cours...";

    explicit LiveTranslation(Dependencies dependencies);
    LiveTranslation(const LiveTranslation&) = delete;
    LiveTranslation& operator=(const LiveTranslation&) = delete;

    // Translates the last "wordsPerLine" words shown, in place of the
    // segment's gloss line.
    Async<void> translateDisplayedTextOnPause();
    void startLiveTranslationTimer();
    void stopLiveTranslationTimer();
    // One tick of the live translation timer.
    void runLiveTranslation();
    Async<void> performLiveTranslation();
    void resetLiveTranslation();
    // A pause begins: an answer of an earlier pause no longer belongs to the
    // shown line.
    void beginPause();
    // The capture came back from a pause: the timer runs again and the next
    // text is translated afresh.
    void resumeAfterPause();
    // The rolling line started a fresh line: the running translation is
    // dropped and the next one starts afresh.
    void restartForNewLine();
    // The text the next translation takes.
    void setCumulativeTranslationBuffer(std::string text);

    const std::optional<TimePoint>& translationDisplayUntil() const { return translationDisplayUntil_; }
    const std::string& lastTranslatedText() const { return lastTranslatedText_; }
    int lastTranslatedWordCount() const { return lastTranslatedWordCount_; }
    const std::string& cumulativeTranslationBuffer() const { return cumulativeTranslationBuffer_; }
    bool isLiveTranslationTimerRunning() const { return liveTranslationTimer_.isScheduled(); }

private:
    using State = LiveSessionState;
    const LiveSessionState& state() const { return core_.state(); }
    template <typename F>
    void modify(F&& change) {
        core_.modify(std::forward<F>(change));
    }

    LiveSessionCore& core_;
    UserProfileHolder& vocabularyRepository_;
    Translator& translationEngine_;
    RollingLine& rollingLine_;
    CuePipeline& cues_;
    SessionHistory& history_;
    Log& log_;
    MainQueue& mainQueue_;
    ThreadChecker mainThread_;

    Timer liveTranslationTimer_;
    TaskHandle liveTranslationTask_;
    std::string lastTranslatedText_;
    int lastTranslatedWordCount_ = 0;
    std::string cumulativeTranslationBuffer_;
    // On the monotonic clock.
    std::optional<TimePoint> translationDisplayUntil_;
    // Raised at every pause: a translation on pause publishes into the shown
    // line only while its own pause lasts.
    int pauseGeneration_ = 0;
};

}  // namespace tessarine
