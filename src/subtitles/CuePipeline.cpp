// The timed cue pipeline: the committed words of a timed engine are cut into
// cues that wait in a queue and are presented one at a time, each held by
// its length and by how many cues wait behind it. Every cue is translated as
// a whole as soon as it is queued; its words carry a dictionary gloss and a
// level. At stop, the pending words become a last cue and everything still
// waiting is shown at once.
//
// Hold times run on the monotonic clock, so a change of the system clock
// neither freezes nor rushes the cues.

#include "subtitles/CuePipeline.h"

#include "subtitles/SessionHistory.h"

#include "language/DifficultyScorer.h"
#include "platform/LatencyTrace.h"
#include "platform/UserDefaults.h"
#include "speech/TimedASREngine.h"
#include "subtitles/WordLevelEstimate.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessarine {

namespace {

// Gives null both without an engine and for an engine that does not time its words. The pointer is
// borrowed and does not keep the engine alive.
TimedASREngine* timedEngine(const std::shared_ptr<ASREngine>& engine) {
    return engine ? dynamic_cast<TimedASREngine*>(engine.get()) : nullptr;
}

// Counts UTF-8 characters by skipping continuation bytes, so a two-byte letter such as é counts
// once and accented text is not held longer than plain text.
std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

CuePipeline::CuePipeline(Dependencies dependencies)
    : core_(dependencies.core),
      vocabularyRepository_(dependencies.vocabularyRepository),
      wordTracker_(dependencies.wordTracker),
      asrManager_(dependencies.asrManager),
      translationEngine_(dependencies.translationEngine),
      wordLookup_(dependencies.wordLookup),
      difficultyScorer_(dependencies.difficultyScorer),
      defaults_(dependencies.defaults),
      history_(dependencies.history),
      log_(dependencies.core.log),
      mainQueue_(dependencies.core.mainQueue) {}

// Reading time is a second plus one per 14 characters, kept between 2.5 and 5.5 s, then shortened
// as the queue grows. A cue of 42 characters is held 4 s with at most one cue waiting, 3.2 s with
// two and 2.5 s with three or more.
double CuePipeline::cueHoldTime(std::size_t characters, std::size_t waiting) {
    const double h = std::clamp(static_cast<double>(characters) / 14.0 + 1.0, 2.5, 5.5);
    if (waiting <= 1) return h;
    if (waiting == 2) return std::max(0.8 * h, 2.5);
    return 2.5;
}

// Starts a new run: drops the cues and sentence translations of the last one and reads from the
// current engine whether words come with times. Without a timed engine the pipeline stays inactive
// and word deltas are ignored.
void CuePipeline::resetCuePipeline() {
    mainThread_.check();
    const auto engine = asrManager_.currentEngine();
    usesTimedPipeline_ = timedEngine(engine) != nullptr;
    cueBuilder_.setPending({});
    cueBuilder_.setLastCueEnd(-std::numeric_limits<double>::infinity());
    queuedCues_.clear();
    presentingCue_.reset();
    flushCueIDs_.clear();
    lastVolatileTail_.clear();
    cueTranslations_.clear();
    displayedCueID_.reset();
    lastDeltaAudioTime_ = -std::numeric_limits<double>::infinity();
    // The two stamps retire different work. A changed session makes late sentence translations be
    // dropped; a changed epoch stops a presentation that was waiting for its glosses. The final
    // flush raises the epoch alone, so translations already asked for still arrive.
    cueSessionID_ += 1;
    cueEpoch_ += 1;
    cuePipelineActive_ = usesTimedPipeline_;
    if (usesTimedPipeline_) {
        startCueTicker();
        log_.line("🎬 Affichage en répliques (moteur horodaté)");
    } else {
        cueTicker_.cancel();
        log_.line("📜 Affichage en ligne défilante (moteur historique)");
    }
}

// Cancels the old ticker first, so a repeated start leaves one running. The callback checks that
// the owner is alive before it touches this object.
void CuePipeline::startCueTicker() {
    mainThread_.check();
    cueTicker_.cancel();
    const WeakAlive alive = core_.alive();
    cueTicker_ = mainQueue_.schedule(seconds(cueTickInterval), true, [this, alive] {
        if (!alive.expired()) cueTick();
    });
}

// Besides stopping the ticker, this makes later word deltas be ignored and turns a following flush
// into a no-op.
void CuePipeline::deactivate() {
    mainThread_.check();
    cuePipelineActive_ = false;
    cueTicker_.cancel();
}

// Leaves the pipeline active, unlike deactivate, so a later flush still shows what is waiting.
void CuePipeline::stopCueTicker() { cueTicker_.cancel(); }

// The word cache is keyed by the normalized word without its languages, so glosses of one language
// pair would be reused for another unless it is cleared.
void CuePipeline::clearTranslations() {
    mainThread_.check();
    cueTranslations_.clear();
    wordTranslationCache_.clear();
}

// May be called from any thread. Off the main thread the delta is copied into the posted task,
// because the caller's reference may be gone when it runs.
void CuePipeline::receiveWordDelta(const TimedWordDelta& delta) {
    if (mainQueue_.isMainThread()) {
        handleWordDelta(delta);
        return;
    }
    mainQueue_.post([this, alive = core_.alive(), delta] {
        if (!alive.expired()) handleWordDelta(delta);
    });
}

void CuePipeline::handleWordDelta(const TimedWordDelta& delta) {
    mainThread_.check();
    if (!usesTimedPipeline_ || !cuePipelineActive_) return;
    // The ticker measures its idle gap from this audio time, so it is recorded even when the delta
    // brings no committed words.
    lastDeltaAudioTime_ = delta.audioTime;
    if (!delta.newlyCommitted.empty()) latencytrace::mark("words-on-main-thread");
    const TimedASREngine* engine = timedEngine(asrManager_.currentEngine());
    const std::optional<double> lastSpeech = engine ? engine->lastSpeechTime() : std::nullopt;
    enqueueCues(cueBuilder_.append(delta.newlyCommitted, lastSpeech, delta.audioTime));
    lastVolatileTail_.clear();
    for (const auto& word : delta.volatileTail) lastVolatileTail_.push_back(word.text);
    // Comes after the cut, so words that have just gone into a cue are no longer listed as
    // upcoming.
    publishUpcomingWords();
}

// Lists the pending words first and the volatile tail after them, which is their spoken order. An
// unchanged list returns early and causes no state update.
void CuePipeline::publishUpcomingWords() {
    std::vector<std::string> upcoming;
    upcoming.reserve(cueBuilder_.pending().size() + lastVolatileTail_.size());
    for (const auto& word : cueBuilder_.pending()) upcoming.push_back(word.text);
    upcoming.insert(upcoming.end(), lastVolatileTail_.begin(), lastVolatileTail_.end());
    if (upcoming == state().upcomingWords) return;
    modify([&](State& state) { state.upcomingWords = std::move(upcoming); });
}

void CuePipeline::enqueueCues(std::vector<SubtitleCue> cues) {
    mainThread_.check();
    if (cues.empty()) return;
    latencytrace::mark("cue-closed");
    // Copies rather than moves, since the next loop still reads each cue to request its
    // translation.
    for (auto& cue : cues) queuedCues_.push_back(cue);
    for (const auto& cue : cues) requestCueTranslation(cue);
    // One presentation is started however many cues were added; the ticker brings up the rest as
    // the hold times run out.
    core_.spawn(presentNextCue());
}

// Runs beside the presentation, so the answer may come before or after the cue is shown. A failed
// request is stored as an empty translation, which ends the translating state instead of leaving
// it on.
void CuePipeline::requestCueTranslation(const SubtitleCue& cue) {
    const UserProfile profile = vocabularyRepository_.userProfile();
    const int session = cueSessionID_;
    // The lambda captures nothing and takes its values as parameters. A coroutine copies its
    // parameters into its own frame, while captures would vanish with the temporary lambda at the
    // first suspension.
    core_.spawn(
        [](CuePipeline* self, std::string text, Uuid id, int session, Language source, Language target) -> Async<void> {
            std::string translation;
            try {
                translation = co_await self->translationEngine_.translateLive(std::move(text), source, target);
            } catch (const std::exception&) {
                translation.clear();
            }
            // The task ends with the coordinator, so it is still here.
            self->storeCueTranslation(session, id, translation);
        }(this, cue.text(), cue.id, session, profile.targetLanguage, profile.nativeLanguage));
}

// Handles an answer that arrives after its cue was linked to a segment by passing it on to the
// history. The opposite order is handled by linkCueToSegment, so the history gets the text either
// way. An empty answer is kept in the map but not sent to the history.
void CuePipeline::storeCueTranslation(int sessionStamp, const Uuid& cueID, const std::string& translation) {
    mainThread_.check();
    if (sessionStamp != cueSessionID_) return;
    cueTranslations_[cueID] = translation;
    if (const auto linked = segmentIDForCue_.find(cueID); linked != segmentIDForCue_.end() && !translation.empty()) {
        history_.storeTranslation(linked->second, translation);
        history_.refreshHistoryTranslation(linked->second);
    }
    if (displayedCueID_ == cueID && !state().isInHistoryMode) {
        modify([&](State& state) {
            state.liveTranslation = translation;
            state.isLiveTranslating = false;
        });
    }
}

// Shows at most one cue per call, and returns without effect while another is being prepared,
// capture is paused or the current cue's hold time is still running. Callers can therefore start
// it freely.
Async<void> CuePipeline::presentNextCue() {
    if (!cuePipelineActive_ || presentingCue_ || queuedCues_.empty() || state().isCapturePaused) co_return;
    // In history mode or with a definition open, the live cue is not replaced; the waiting cues go
    // straight to the history.
    if (state().isInHistoryMode || state().showDefinitionFor) {
        co_await moveQueuedCuesToHistory();
        co_return;
    }
    const double now = mainQueue_.clock().now().time_since_epoch().count();
    if (state().currentSegment && now < cueHideAt_) co_return;

    SubtitleCue cue = queuedCues_.front();
    queuedCues_.pop_front();
    const int epoch = cueEpoch_;
    // Set before the wait for two reasons: it keeps a second presentation out, and it lets the
    // flush recover a cue that has already left the queue.
    presentingCue_ = cue;
    Segment segment = co_await translateCue(cue);
    // The epoch moved during the wait, so a flush or a reset has taken over. Returning without
    // touching presentingCue_ matters, as it may already belong to the new run.
    if (cueEpoch_ != epoch) co_return;
    latencytrace::mark("cue-glossed");
    presentingCue_.reset();
    presentCue(segment, cue);

    const Language language = vocabularyRepository_.userProfile().targetLanguage;
    const WeakAlive alive = core_.alive();
    WordTracker* tracker = &wordTracker_;
    for (const auto& token : segment.tokens) {
        // Each encounter is its own task, so the main queue can run other work between them. The
        // lemma and the text are copied because the segment ends with this coroutine.
        mainQueue_.post([alive, tracker, lemma = token.lemma, language, context = segment.originalText] {
            if (!alive.expired()) tracker->recordEncounter(lemma, language, context);
        });
    }
}

// Adds the glosses and files the cues without displaying them. The queue is tested again after
// each wait, so cues that arrive meanwhile are filed too.
Async<void> CuePipeline::moveQueuedCuesToHistory() {
    const int epoch = cueEpoch_;
    while (!queuedCues_.empty()) {
        SubtitleCue cue = queuedCues_.front();
        queuedCues_.pop_front();
        presentingCue_ = cue;
        Segment segment = co_await translateCue(cue);
        if (cueEpoch_ != epoch) co_return;
        presentingCue_.reset();
        history_.addToHistory(segment);
        linkCueToSegment(segment, cue);
    }
}

// Takes the cue by value, because a reference might not survive the suspensions. It glosses word
// by word; the sentence translation comes separately through requestCueTranslation.
Async<Segment> CuePipeline::translateCue(SubtitleCue cue) {
    const UserProfile profile = vocabularyRepository_.userProfile();
    Segment segment;
    segment.id = Uuid::random();
    segment.start = cue.start;
    segment.end = cue.end;
    segment.originalText = cue.text();
    segment.confidence = 0.9f;
    segment.difficulty = 3.0f;
    segment.language = std::string(rawValue(profile.targetLanguage));
    segment.hasFullSentenceTranslation = false;
    segment.lineBreakIndex = cue.lineBreakIndex;
    segment.tokens.reserve(cue.words.size());

    // A cue's first word counts as a sentence's first: the cue before it may
    // have ended one.
    WordPlace place = WordPlace::startsSentence;
    for (const auto& word : cue.words) {
        std::optional<std::string> translation;
        if (const auto cached = wordTranslationCache_.find(word.normalized); cached != wordTranslationCache_.end()) {
            translation = cached->second;
        } else {
            const auto entry =
                co_await wordLookup_.lookupWord(word.text, profile.targetLanguage, profile.nativeLanguage);
            // A word with no entry is left without a translation and is not cached, so it is
            // looked up again the next time it occurs.
            if (entry) {
                translation = entry->glosses.empty() ? std::string() : entry->glosses.front();
                // Words without a normalized form would all share the empty key and show each
                // other's gloss, so they are not cached.
                if (!word.normalized.empty()) {
                    // The whole cache is dropped once it passes its limit, which bounds its size
                    // without tracking how recently each word was used.
                    if (wordTranslationCache_.size() > wordTranslationCacheLimit) wordTranslationCache_.clear();
                    wordTranslationCache_[word.normalized] = *translation;
                }
            }
        }
        ClickableToken token;
        token.id = Uuid::random();
        token.text = word.text;
        token.lemma = word.normalized;
        token.partOfSpeech = PartOfSpeech::unknown;
        token.cefrLevel =
            estimateWordLevel(word.text, difficultyScorer_, vocabularyRepository_.userProfile().targetLanguage, place);
        // Sets the place for the next word, so a word that follows a full stop inside the cue is
        // also judged as a sentence's first.
        place = endsSentence(word.text) ? WordPlace::startsSentence : WordPlace::insideSentence;
        token.translation = std::move(translation);
        segment.tokens.push_back(std::move(token));
    }

    std::int64_t wordsMax = defaults_.intValue(kTranslationWordsMaxKey).value_or(0);
    // An unset, zero or negative setting falls back to the default. This must happen before the
    // cast below, where a negative number would become a huge count.
    if (wordsMax < 1) wordsMax = defaultTranslationWordsMax;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(wordsMax), segment.tokens.size());
    // The gloss covers the last words of the cue. With 12 tokens and a limit of 8 it starts at
    // token 4; a shorter cue is covered in full.
    const std::size_t first = segment.tokens.size() - count;
    std::string gloss;
    for (std::size_t i = first; i < segment.tokens.size(); ++i) {
        const auto& token = segment.tokens[i];
        if (i != first) gloss += ' ';
        // A word without a translation stands in the gloss as it was spoken.
        gloss += token.translation ? *token.translation : token.text;
    }
    segment.translatedText = std::move(gloss);
    co_return segment;
}

// Replaces the shown cue, starts its hold time and files it in the history. The hold depends on
// the cues still queued behind this one, so the cue itself must have left the queue before the
// call.
void CuePipeline::presentCue(Segment segment, const SubtitleCue& cue) {
    mainThread_.check();
    const double now = mainQueue_.clock().now().time_since_epoch().count();
    cueHideAt_ = now + cueHoldTime(characterCount(cue.text()), queuedCues_.size());
    modify([&](State& state) {
        state.previousSegment = std::move(state.currentSegment);
        state.currentSegment = segment;
    });
    latencytrace::mark("cue-presented");
    history_.addToHistory(segment);
    linkCueToSegment(segment, cue);
    displayedCueID_ = cue.id;
    const auto known = cueTranslations_.find(cue.id);
    modify([&](State& state) {
        // An answer already in is shown at once. Otherwise the line is emptied and marked as
        // translating until storeCueTranslation finds this cue displayed.
        state.liveTranslation = known != cueTranslations_.end() ? known->second : std::string();
        state.isLiveTranslating = known == cueTranslations_.end();
    });
    // Kept: the cue shown, the cues queued, and those the flush has still to
    // show (their answers may already be in).
    std::erase_if(cueTranslations_, [&](const auto& entry) {
        const Uuid& id = entry.first;
        if (id == cue.id) return false;
        if (std::any_of(queuedCues_.begin(), queuedCues_.end(), [&](const SubtitleCue& q) { return q.id == id; }))
            return false;
        return std::find(flushCueIDs_.begin(), flushCueIDs_.end(), id) == flushCueIDs_.end();
    });
}

// Records which segment a cue became, so a later answer can find it, and hands over a translation
// that came in earlier.
void CuePipeline::linkCueToSegment(const Segment& segment, const SubtitleCue& cue) {
    segmentIDForCue_[cue.id] = segment.id;
    if (const auto known = cueTranslations_.find(cue.id); known != cueTranslations_.end() && !known->second.empty())
        history_.storeTranslation(segment.id, known->second);
}

// Does two jobs: closes cues when the engine has sent no delta for a while, and brings up the next
// queued cue once the current one has been held long enough.
void CuePipeline::cueTick() {
    mainThread_.check();
    if (!usesTimedPipeline_ || !state().isCapturing) return;
    if (const TimedASREngine* engine = timedEngine(asrManager_.currentEngine());
        engine && !cueBuilder_.pending().empty() && engine->audioTime() - lastDeltaAudioTime_ > cueIdleAudioGap) {
        // Appending no words lets the silence, idle and duration rules run against the current
        // audio time, which deltas alone would not do during a pause.
        auto cues = cueBuilder_.append({}, engine->lastSpeechTime(), engine->audioTime());
        if (!cues.empty()) {
            enqueueCues(std::move(cues));
            // The cut words leave the grey upcoming words.
            publishUpcomingWords();
            // enqueueCues has already started a presentation, so the tick need not start another.
            return;
        }
    }
    if (state().isInHistoryMode) return;
    if (!queuedCues_.empty()) core_.spawn(presentNextCue());
}

// Gathers all that is waiting and shows it in spoken order without hold times. Deactivating and
// raising the epoch come first, so that nothing else presents a cue during the waits below.
Async<void> CuePipeline::flushCuePipeline() {
    mainThread_.check();
    cueTicker_.cancel();
    if (!cuePipelineActive_) co_return;
    cuePipelineActive_ = false;
    cueEpoch_ += 1;
    modify([](State& state) {
        state.previousSegment.reset();
        state.upcomingWords.clear();
    });
    lastVolatileTail_.clear();

    std::vector<SubtitleCue> remaining;
    // The cue being prepared was taken from the queue earliest, so it goes first, then the queue,
    // then the words not yet cut.
    if (presentingCue_) remaining.push_back(*presentingCue_);
    remaining.insert(remaining.end(), queuedCues_.begin(), queuedCues_.end());
    if (!cueBuilder_.pending().empty()) {
        SubtitleCue last = cueBuilder_.makeCue(cueBuilder_.takePending(), CueFlushReason::finalFlush);
        remaining.push_back(last);
        // The other cues were sent for translation when they were queued; this one never passed
        // through enqueueCues.
        requestCueTranslation(last);
    }
    presentingCue_.reset();
    queuedCues_.clear();
    cueBuilder_.setPending({});
    cueBuilder_.setLastCueEnd(-std::numeric_limits<double>::infinity());

    // presentCue discards translations of cues it does not know to be waiting. The queue is empty
    // by now, so this list is what protects the answers for cues still to be shown.
    flushCueIDs_.clear();
    for (const auto& cue : remaining) flushCueIDs_.push_back(cue.id);
    const int session = cueSessionID_;
    for (const auto& cue : remaining) {
        Segment segment = co_await translateCue(cue);
        // A reset during the wait has begun a new session, so the remaining cues of the old one
        // are abandoned.
        if (cueSessionID_ != session) co_return;
        std::erase(flushCueIDs_, cue.id);
        presentCue(std::move(segment), cue);
    }
}

}  // namespace tessarine
