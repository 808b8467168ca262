// The history of every line and cue shown, and the learner's browsing of it:
// one entry at a time on the timed pipeline, by windows of "wordsPerLine"
// words on the rolling line.

#include "subtitles/SessionHistory.h"

#include "subtitles/CuePipeline.h"

#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tessarine {

namespace {

// Word windows are measured in tokens counted from the oldest entry, across entry borders. Lines
// appended later therefore do not shift a window that is already on show.
std::size_t tokenCount(const std::vector<Segment>& history) {
    std::size_t count = 0;
    for (const auto& entry : history) count += entry.tokens.size();
    return count;
}

// Tokens [lo, hi) of the history token sequence, without building the whole
// sequence.
std::vector<ClickableToken> tokenRange(const std::vector<Segment>& history, std::size_t lo, std::size_t hi) {
    std::vector<ClickableToken> out;
    // Also protects the unsigned hi - lo below from wrapping.
    if (hi <= lo) return out;
    out.reserve(hi - lo);
    std::size_t at = 0;
    for (const auto& entry : history) {
        const std::size_t size = entry.tokens.size();
        // Takes the part of an entry that overlaps the range. With entries of 5 and 7 tokens and
        // the range [3, 8), the first gives its tokens 3 and 4, the second its tokens 0 to 2. The
        // break below keeps at under hi, so hi - at cannot wrap.
        if (at + size > lo) {
            const std::size_t from = lo > at ? lo - at : 0;
            const std::size_t to = std::min(size, hi - at);
            for (std::size_t i = from; i < to; ++i) out.push_back(entry.tokens[i]);
        }
        at += size;
        if (at >= hi) break;
    }
    return out;
}

std::string joinedTexts(const std::vector<ClickableToken>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty()) out += ' ';
        out += token.text;
    }
    return out;
}

}  // namespace

// Holds references to its collaborators, which therefore have to outlive it.
SessionHistory::SessionHistory(Dependencies dependencies)
    : core_(dependencies.core),
      vocabularyRepository_(dependencies.vocabularyRepository),
      translationEngine_(dependencies.translationEngine),
      defaults_(dependencies.defaults),
      cues_(dependencies.cues),
      log_(dependencies.core.log),
      mainQueue_(dependencies.core.mainQueue) {}

void SessionHistory::storeTranslation(const Uuid& segmentID, const std::string& translation) {
    mainThread_.check();
    // Replaces an earlier translation of the same segment. The view does not change here;
    // refreshHistoryTranslation brings the stored text onto the screen.
    historyTranslations_[segmentID] = translation;
}

void SessionHistory::cancelHistoryTranslation() {
    mainThread_.check();
    historyTranslationTask_.cancel();
    historyTranslationTask_ = {};
}

int SessionHistory::wordsPerLine() const {
    // Read afresh on each call, so a changed setting counts from the next step. Missing values and
    // those below 1 give the default, and larger ones are capped to fit an int.
    const auto value = defaults_.intValue(kWordsPerLineKey);
    if (!value || *value < 1) return defaultWordsPerLine;
    return static_cast<int>(std::min<std::int64_t>(*value, std::numeric_limits<int>::max()));
}

void SessionHistory::addToHistory(Segment segment) {
    mainThread_.check();
    // Copied for the log line, because the segment may be moved away below.
    const std::string text = segment.originalText;
    modify([&](State& state) {
        state.segmentHistory.push_back(segment);
        // While the learner is browsing, the entry is only appended and the view stays put. In
        // live mode it also becomes the current segment, and the index points to it.
        if (state.isInHistoryMode) return;
        state.currentSegment = std::move(segment);
        state.currentHistoryIndex = static_cast<int>(state.segmentHistory.size()) - 1;
    });
    log_.line("📚 Added to history: " + text + " (total: " + std::to_string(state().segmentHistory.size()) + ")");
}

std::vector<ClickableToken> SessionHistory::historyTokens() const {
    const auto& history = state().segmentHistory;
    // Copies the tokens of the whole history, whereas showing a window copies just its own range.
    return tokenRange(history, 0, tokenCount(history));
}

// ---- Stepping ---------------------------------------------------------------------

void SessionHistory::historyBack() {
    mainThread_.check();
    // The timed pipeline steps by whole entries. The rolling line instead moves the end of a
    // window of wordsPerLine tokens.
    if (cues_.usesTimedPipeline()) {
        stepHistoryCue(-1);
        return;
    }
    const int count = static_cast<int>(tokenCount(state().segmentHistory));
    if (count == 0) return;
    const int n = wordsPerLine();
    if (!state().isInHistoryMode) {
        modify([&](State& state) {
            state.isInHistoryMode = true;
            // Browsing starts from a window that ends at the newest token, so the first step goes
            // back from there.
            state.historyWindowEnd = count;
        });
    }
    const int end = state().historyWindowEnd.value_or(count);
    // The end never drops below one full window, or below the whole history if that is shorter.
    // With 30 tokens and a window of 12 it goes from 30 to 18 and then to 12, not 6; another step
    // finds it unchanged.
    const int newEnd = std::max(end - n, std::min(count, n));
    if (newEnd == end) {
        log_.line("⬅️ History: already at oldest window");
        return;
    }
    modify([&](State& state) { state.historyWindowEnd = newEnd; });
    log_.line("⬅️ History window: end=" + std::to_string(newEnd) + "/" + std::to_string(count) + " (step " +
              std::to_string(n) + ")");
    showHistoryWindow();
}

void SessionHistory::historyForward() {
    mainThread_.check();
    if (cues_.usesTimedPipeline()) {
        stepHistoryCue(+1);
        return;
    }
    const int count = static_cast<int>(tokenCount(state().segmentHistory));
    if (!state().isInHistoryMode || !state().historyWindowEnd || count == 0) return;
    const int n = wordsPerLine();
    // Added as long long, because wordsPerLine can be as large as the int maximum.
    const long long newEnd = static_cast<long long>(*state().historyWindowEnd) + n;
    // Reaching the newest token ends browsing. With 30 tokens and a step of 12, an end of 12 moves
    // to 24, and the next step would give 36 and returns to live.
    if (newEnd >= count) {
        returnToLive();
        return;
    }
    modify([&](State& state) { state.historyWindowEnd = static_cast<int>(newEnd); });
    log_.line("➡️ History window: end=" + std::to_string(newEnd) + "/" + std::to_string(count) + " (step " +
              std::to_string(n) + ")");
    showHistoryWindow();
}

void SessionHistory::stepHistoryCue(int step) {
    mainThread_.check();
    const int count = static_cast<int>(state().segmentHistory.size());
    if (count == 0) return;
    // The newest entry stands for the live position, not for a step in the history. With 5
    // entries, back from live shows index 3, and forward from there reaches 4 and returns to live.
    // Stepping forward while live does nothing.
    const int live = count - 1;
    const int from = state().isInHistoryMode ? state().currentHistoryIndex : live;
    const int target = from + step;
    if (target >= live) {
        if (state().isInHistoryMode) returnToLive();
        return;
    }
    if (target < 0) {
        log_.line("⬅️ History: already at oldest cue");
        return;
    }
    // Cancelled here and not left to showHistoryCue, which starts no new task when the entry
    // already has a stored translation and would leave the old one running.
    cancelHistoryTranslation();
    modify([](State& state) { state.isInHistoryMode = true; });
    showHistoryCue(target);
    log_.line("⬅️ History cue " + std::to_string(target + 1) + "/" + std::to_string(count));
}

void SessionHistory::showHistoryCue(int index) {
    mainThread_.check();
    const auto& history = state().segmentHistory;
    if (index < 0 || index >= static_cast<int>(history.size())) return;
    // The entry and its predecessor are copied before the state is changed. For the oldest entry
    // the predecessor stays empty, which clears previousSegment.
    const Segment entry = history[static_cast<std::size_t>(index)];
    std::optional<Segment> previous;
    if (index >= 1) previous = history[static_cast<std::size_t>(index - 1)];
    const Segment shown = segmentWithHistoryTranslation(entry);
    modify([&](State& state) {
        state.currentHistoryIndex = index;
        state.previousSegment = std::move(previous);
        state.currentSegment = shown;
        state.segments = {entry};
    });
    // A stored translation was already merged into the shown segment, so no request is needed.
    if (historyTranslations_.contains(entry.id)) return;

    const UserProfile& profile = vocabularyRepository_.userProfile();
    const WeakAlive alive = core_.alive();
    // The coroutine gets what it needs as parameters, not as captures: parameters are kept in its
    // frame, while captures would die with this lambda when the function returns.
    auto translateCue = [](SessionHistory* self, WeakAlive alive, Uuid id, std::string text, Language source,
                           Language target) -> Async<void> {
        const std::string translation = co_await self->translationEngine_.translateLive(text, source, target);
        // A cancelled task never gets here: it is destroyed where it waits.
        if (alive.expired() || translation.empty()) co_return;
        // Stored before the refresh, which reads the text back from the map.
        self->historyTranslations_[id] = translation;
        self->refreshHistoryTranslation(id);
    };
    historyTranslationTask_ = core_.spawn(
        translateCue(this, alive, entry.id, entry.originalText, profile.targetLanguage, profile.nativeLanguage));
}

Segment SessionHistory::segmentWithHistoryTranslation(const Segment& segment) const {
    // Works on a copy, so the history entry keeps its own text. A missing or empty translation
    // returns the segment unchanged.
    const auto found = historyTranslations_.find(segment.id);
    if (found == historyTranslations_.end() || found->second.empty()) return segment;
    Segment copy = segment;
    copy.translatedText = found->second;
    copy.hasFullSentenceTranslation = true;
    return copy;
}

void SessionHistory::refreshHistoryTranslation(const Uuid& segmentID) {
    mainThread_.check();
    // A translation for an entry no longer on show changes nothing on screen; it is picked up from
    // the map when that entry is shown again.
    if (!state().isInHistoryMode || !isShowingSegment(segmentID)) return;
    for (const auto& entry : state().segmentHistory) {
        if (entry.id != segmentID) continue;
        const Segment shown = segmentWithHistoryTranslation(entry);
        modify([&](State& state) { state.currentSegment = shown; });
        return;
    }
}

// ---- Word windows -------------------------------------------------------------------

Uuid SessionHistory::historySegmentID(int windowEnd, int totalTokens) {
    // The id is derived from the window, so within one run the same window gets the same id.
    // showHistoryWindow relies on this to recognise a window already on show, and a translation to
    // find its target. The total is part of the key, so the id changes when the history grows.
    const std::string key = "history-window-" + std::to_string(windowEnd) + "-of-" + std::to_string(totalTokens);
    const unsigned long long h = std::hash<std::string>{}(key);
    // The remainder has at most 12 decimal digits and is padded to 12, which fills the last UUID
    // group exactly. A remainder of 42 becomes 000000000042.
    const unsigned long long n = h % 1000000000000ULL;
    char text[64];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012llu", n);
    if (const auto parsed = Uuid::parse(text)) return *parsed;
    return Uuid::random();
}

void SessionHistory::showHistoryWindow() {
    mainThread_.check();
    const auto end = state().historyWindowEnd;
    if (!end) return;
    const auto& history = state().segmentHistory;
    const int n = wordsPerLine();
    const int count = static_cast<int>(tokenCount(history));
    // An end of 18 with 12 words per line gives tokens 6 to 17. Both limits are clamped to the
    // history, and an empty range leaves the view as it is.
    const int lo = std::max(0, *end - n);
    const int hi = std::min(count, *end);
    if (hi <= lo) return;
    std::vector<ClickableToken> window =
        tokenRange(history, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
    const Uuid id = historySegmentID(*end, count);

    std::optional<std::string> translatedText;
    bool hasFullSentenceTranslation = false;
    std::optional<std::vector<std::string>> alignedTranslations;
    // When the same window is built again, its translation is carried over so that it neither
    // disappears nor is requested twice.
    if (const auto& current = state().currentSegment; current && current->id == id) {
        translatedText = current->translatedText;
        hasFullSentenceTranslation = current->hasFullSentenceTranslation;
        alignedTranslations = current->alignedTranslations;
    }

    const UserProfile& profile = vocabularyRepository_.userProfile();
    Segment segment;
    segment.id = id;
    segment.start = 0;
    segment.end = 0;
    segment.originalText = joinedTexts(window);
    segment.translatedText = translatedText;
    segment.confidence = 1.0f;
    segment.tokens = std::move(window);
    segment.difficulty = 0;
    segment.language = std::string(rawValue(profile.targetLanguage));
    segment.hasFullSentenceTranslation = hasFullSentenceTranslation;
    segment.alignedTranslations = alignedTranslations;
    // Taken before the segment is moved into the state, for the translation request below.
    const std::string text = segment.originalText;
    modify([&](State& state) { state.currentSegment = std::move(segment); });
    publishCurrentSegmentAlone();

    if (hasFullSentenceTranslation && translatedText && !translatedText->empty()) return;

    // Drops the request for the window shown before, which may still be in its delay.
    cancelHistoryTranslation();
    const WeakAlive alive = core_.alive();
    auto translateWindow = [](SessionHistory* self, WeakAlive alive, Uuid id, std::string text, Language source,
                              Language target) -> Async<void> {
        // The delay spares the engine while the learner steps quickly: a step to another window
        // cancels this task before it has asked for anything.
        co_await sleepFor(self->mainQueue_, historyWindowTranslationDelay);
        // A step away cancels the task during its wait: it never resumes.
        if (alive.expired() || !self->isShowingSegment(id)) co_return;
        const AlignedTranslation result = co_await self->translationEngine_.translateAligned(text, source, target);
        // The alive token is checked again after this wait, before self is touched. An empty
        // result leaves the window without a translation.
        if (alive.expired() || result.translation.empty()) co_return;
        self->applyWindowTranslation(id, result.translation, result.alignedWords);
    };
    historyTranslationTask_ =
        core_.spawn(translateWindow(this, alive, id, text, profile.targetLanguage, profile.nativeLanguage));
}

void SessionHistory::applyWindowTranslation(const Uuid& id, std::string translation,
                                            std::vector<std::string> alignedWords) {
    // The window may have changed while the engine worked. Passing this test also means that
    // currentSegment has a value, which the dereference below needs.
    if (!isShowingSegment(id)) return;
    modify([&](State& state) {
        Segment copy = *state.currentSegment;
        copy.translatedText = std::move(translation);
        copy.hasFullSentenceTranslation = true;
        copy.alignedTranslations = std::move(alignedWords);
        copy.lineBreakIndex.reset();
        state.currentSegment = std::move(copy);
    });
    // The segment list holds its own copy of the window, so it has to be published again with the
    // translation.
    publishCurrentSegmentAlone();
}

void SessionHistory::publishCurrentSegmentAlone() {
    mainThread_.check();
    // Does nothing in live mode, where the segment list belongs to the running session.
    if (!state().isInHistoryMode || !state().currentSegment) return;
    modify([](State& state) { state.segments = {*state.currentSegment}; });
}

bool SessionHistory::isShowingSegment(const Uuid& id) const {
    const auto& current = state().currentSegment;
    return current && current->id == id;
}

// ---- Back to live -------------------------------------------------------------------

void SessionHistory::returnToLive() {
    mainThread_.check();
    // Comes first, so that a pending history translation cannot arrive after the live view is
    // back.
    cancelHistoryTranslation();
    std::optional<Uuid> cueID;
    std::optional<std::string> storedTranslation;
    const auto& history = state().segmentHistory;
    if (!history.empty()) {
        const Uuid& newest = history.back().id;
        // The map leads from cue to segment, so finding the newest segment's cue takes a search.
        // If none matches, cueID stays empty and is passed on that way.
        for (const auto& [cue, segment] : cues_.segmentIDForCue()) {
            if (segment == newest) {
                cueID = cue;
                break;
            }
        }
        if (const auto found = historyTranslations_.find(newest); found != historyTranslations_.end())
            storedTranslation = found->second;
    }
    const bool timed = cues_.usesTimedPipeline();
    modify([&](State& state) {
        state.isInHistoryMode = false;
        state.historyWindowEnd.reset();
        // Becomes -1 when the history is empty. In that case the current segment and the list are
        // left untouched.
        state.currentHistoryIndex = static_cast<int>(state.segmentHistory.size()) - 1;
        if (state.segmentHistory.empty()) return;
        const Segment& newest = state.segmentHistory.back();
        state.currentSegment = newest;
        state.segments = {newest};
        if (!timed) return;
        if (state.segmentHistory.size() >= 2)
            state.previousSegment = state.segmentHistory[state.segmentHistory.size() - 2];
        else
            state.previousSegment.reset();
        // With a stored translation the text is shown at once. Without one it is emptied and the
        // state is marked as still translating.
        state.liveTranslation = storedTranslation.value_or("");
        state.isLiveTranslating = !storedTranslation.has_value();
    });
    if (timed && !history.empty()) cues_.setDisplayedCueID(cueID);
    log_.line("▶️ Returned to live mode");
}

}  // namespace tessarine
