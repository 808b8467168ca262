#pragma once
// The timed cue pipeline of the live session: the committed words of a
// timed engine are cut into cues (subtitles/CueBuilder) that wait in a queue
// and are presented one at a time, each held by its length and by how many
// cues wait behind it. Every cue is translated as a whole as soon as it is
// queued; its words carry a dictionary gloss and a level. At stop, the
// pending words become a last cue and everything still waiting is shown at
// once. Chosen at every capture start, when the current engine delivers
// timed words.
//
// Part of the live-session coordinator (subtitles/PlayerViewModel), which
// owns it. Threads: main thread only (checked); word deltas that come on
// another thread are posted to the main queue first.

#include "language/Translator.h"
#include "learner/WordTracker.h"
#include "model/Segment.h"
#include "model/TimedWord.h"
#include "model/UserProfileHolder.h"
#include "platform/MainQueue.h"
#include "platform/ThreadChecker.h"
#include "platform/Uuid.h"
#include "speech/ASREngineManager.h"
#include "subtitles/CueBuilder.h"
#include "subtitles/LiveSessionCore.h"
#include "subtitles/SubtitleCue.h"
#include "subtitles/WordLookup.h"

#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class DifficultyScorer;
class SessionHistory;
class UserDefaults;

class CuePipeline {
public:
    struct Dependencies {
        LiveSessionCore& core;
        UserProfileHolder& vocabularyRepository;
        WordTracker& wordTracker;
        ASREngineManager& asrManager;
        Translator& translationEngine;
        WordLookup& wordLookup;
        DifficultyScorer& difficultyScorer;
        // The gloss length setting ("translationWordsMax").
        UserDefaults& defaults;
        // Where every cue shown goes, with its translation.
        SessionHistory& history;
    };

    static constexpr double cueTickInterval = 0.1;
    // Engine audio time past the last delta after which the builder is asked
    // to cut the pending words.
    static constexpr double cueIdleAudioGap = 1.0;
    // An insert into a word translation cache holding more entries than this
    // empties it first.
    static constexpr std::size_t wordTranslationCacheLimit = 4000;
    static constexpr int defaultTranslationWordsMax = 14;
    static constexpr const char* kTranslationWordsMaxKey = "translationWordsMax";

    explicit CuePipeline(Dependencies dependencies);
    CuePipeline(const CuePipeline&) = delete;
    CuePipeline& operator=(const CuePipeline&) = delete;

    // The hold time of a cue of `characters` characters with `waiting` cues
    // queued behind it.
    static double cueHoldTime(std::size_t characters, std::size_t waiting);

    // At a capture start: picks the pipeline for the current engine and
    // empties this one.
    void resetCuePipeline();
    // After a failed start: nothing more is cut or shown.
    void deactivate();
    void handleWordDelta(const TimedWordDelta& delta);
    // A word delta from any thread.
    void receiveWordDelta(const TimedWordDelta& delta);
    Async<void> flushCuePipeline();
    void startCueTicker();
    void stopCueTicker();
    void cueTick();
    void enqueueCues(std::vector<SubtitleCue> cues);
    void requestCueTranslation(const SubtitleCue& cue);
    void storeCueTranslation(int sessionStamp, const Uuid& cueID, const std::string& translation);
    Async<void> presentNextCue();
    Async<void> moveQueuedCuesToHistory();
    Async<Segment> translateCue(SubtitleCue cue);
    void presentCue(Segment segment, const SubtitleCue& cue);
    void linkCueToSegment(const Segment& segment, const SubtitleCue& cue);
    // upcomingWords = the builder's pending words, then the last delta's
    // provisional tail.
    void publishUpcomingWords();
    // Drops the cues' and the words' translations (the learner language
    // changed).
    void clearTranslations();
    // The cue the live line shows (back from the history).
    void setDisplayedCueID(std::optional<Uuid> id) {
        mainThread_.check();
        displayedCueID_ = id;
    }

    const CueBuilder& cueBuilder() const { return cueBuilder_; }
    const std::deque<SubtitleCue>& queuedCues() const { return queuedCues_; }
    const std::optional<SubtitleCue>& presentingCue() const { return presentingCue_; }
    const std::optional<Uuid>& displayedCueID() const { return displayedCueID_; }
    const std::map<Uuid, Uuid>& segmentIDForCue() const { return segmentIDForCue_; }
    const std::map<Uuid, std::string>& cueTranslations() const { return cueTranslations_; }
    const std::map<std::string, std::string>& wordTranslationCache() const { return wordTranslationCache_; }
    bool usesTimedPipeline() const { return usesTimedPipeline_; }
    bool cuePipelineActive() const { return cuePipelineActive_; }
    int cueSessionID() const { return cueSessionID_; }
    bool isCueTickerRunning() const { return cueTicker_.isScheduled(); }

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
    ASREngineManager& asrManager_;
    Translator& translationEngine_;
    WordLookup& wordLookup_;
    DifficultyScorer& difficultyScorer_;
    UserDefaults& defaults_;
    SessionHistory& history_;
    Log& log_;
    MainQueue& mainQueue_;
    ThreadChecker mainThread_;

    Timer cueTicker_;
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
    std::map<Uuid, Uuid> segmentIDForCue_;
    CueBuilder cueBuilder_;
    std::deque<SubtitleCue> queuedCues_;
    std::optional<SubtitleCue> presentingCue_;
    // Cue ids of the flush's presentation loop still to be shown; their
    // translations survive the pruning of each presentation.
    std::vector<Uuid> flushCueIDs_;
    // Texts of the last word delta's provisional tail.
    std::vector<std::string> lastVolatileTail_;
};

}  // namespace tessarine
