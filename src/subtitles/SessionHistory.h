#pragma once
// The history of every line and cue the live session showed, and the
// learner's browsing of it: one entry at a time on the timed pipeline, by
// windows of "wordsPerLine" words on the rolling line. An entry browsed is
// translated when it has no translation yet (a window after a short wait, so
// that quick steps translate only the window the learner stops on).
//
// Part of the live-session coordinator (subtitles/PlayerViewModel), which
// owns it. Threads: main thread only (checked).

#include "language/Translator.h"
#include "model/ClickableToken.h"
#include "model/Segment.h"
#include "model/UserProfileHolder.h"
#include "platform/ThreadChecker.h"
#include "platform/Uuid.h"
#include "subtitles/LiveSessionCore.h"
#include "subtitles/TaskHandle.h"

#include <map>
#include <string>
#include <vector>

namespace tessarine {

class CuePipeline;
class UserDefaults;

class SessionHistory {
public:
    struct Dependencies {
        LiveSessionCore& core;
        UserProfileHolder& vocabularyRepository;
        Translator& translationEngine;
        UserDefaults& defaults;
        // Which pipeline runs, and the cue shown for an entry.
        CuePipeline& cues;
    };

    static constexpr const char* kWordsPerLineKey = "wordsPerLine";
    static constexpr int defaultWordsPerLine = 8;
    // Wait before a history window is translated.
    static constexpr Duration historyWindowTranslationDelay = seconds(0.8);

    explicit SessionHistory(Dependencies dependencies);
    SessionHistory(const SessionHistory&) = delete;
    SessionHistory& operator=(const SessionHistory&) = delete;

    void addToHistory(Segment segment);
    // The tokens of every history entry, in history order.
    std::vector<ClickableToken> historyTokens() const;
    // The player window's previous, next and back-to-live controls.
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
    // Shows an entry's late translation when it is the one browsed.
    void refreshHistoryTranslation(const Uuid& segmentID);
    // Keeps `translation` as the entry's translation (a cue's answer).
    void storeTranslation(const Uuid& segmentID, const std::string& translation);
    void cancelHistoryTranslation();
    // "wordsPerLine", 8 when missing or below 1.
    int wordsPerLine() const;

    const std::map<Uuid, std::string>& historyTranslations() const { return historyTranslations_; }
    bool isHistoryTranslationRunning() const {
        return historyTranslationTask_.isValid() && !historyTranslationTask_.isDone();
    }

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
    UserDefaults& defaults_;
    CuePipeline& cues_;
    Log& log_;
    MainQueue& mainQueue_;
    ThreadChecker mainThread_;

    std::map<Uuid, std::string> historyTranslations_;
    TaskHandle historyTranslationTask_;
};

}  // namespace tessarine
