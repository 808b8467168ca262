// The rolling line: text results of engines without timed words placed as
// the open line of the utterance, as finished lines, or as a fresh line
// once the line is full; snapshots of the growing line in the history; the
// inactivity clear and the update timer.

#include "subtitles/RollingLine.h"
#include "subtitles/TextPieces.h"

#include "subtitles/CuePipeline.h"
#include "subtitles/LiveTranslation.h"
#include "subtitles/SessionHistory.h"

#include "language/NormalizeWord.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "subtitles/WordLevelEstimate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace tessarine {

namespace {

// Matched against the whole lowercased text, so an entry has to be in lower case and of at most
// two words, because isHallucination gives up on longer texts first. The array size has to follow
// the list: too small does not compile, too large adds empty entries.
constexpr std::array<std::string_view, 40> kHallucinationPhrases{
    "thank you", "thanks",  "bye",  "goodbye", "okay", "ok",    "yes",     "no",        "hello", "hi",
    "hey",       "um",      "uh",   "hmm",     "ah",   "oh",    "you",     "the",       "a",     "i",
    "it",        "is",      "and",  "to",      "of",   "merci", "bonjour", "au revoir", "oui",   "non",
    "salut",     "gracias", "hola", "adiós",   "sí",   "danke", "hallo",   "tschüss",   "ja",    "nein"};

// Pieces between single spaces, empty ones left out.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    // The loop includes text.size() and treats a missing space as one at the end, so the last word
    // is taken too. For "a  b" the ends are 1, 2 and 4: "a", an empty piece that is skipped, then
    // "b".
    while (at <= text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string joinedTokenTexts(const std::vector<ClickableToken>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty()) out += ' ';
        out += token.text;
    }
    return out;
}

// For each of the last `count` tokens its translation (an empty one
// included), else its text.
std::string glossLine(const std::vector<ClickableToken>& tokens, std::size_t count) {
    // The test keeps the unsigned subtraction from wrapping when there are fewer tokens than
    // count. With 8 tokens and a count of 6 the line starts at index 2.
    const std::size_t first = tokens.size() > count ? tokens.size() - count : 0;
    std::string out;
    for (std::size_t i = first; i < tokens.size(); ++i) {
        // The separator depends on the index, not on whether the output is still empty, so a token
        // with an empty translation keeps its place in the line.
        if (i > first) out += ' ';
        out += tokens[i].translation ? *tokens[i].translation : tokens[i].text;
    }
    return out;
}

// Gives a line its fixed confidence and difficulty and an end that lies rollingSegmentSpan after
// the start: a line starting at 10 ends at 15.
Segment plainSegment(Uuid id, double start, std::string originalText, std::optional<std::string> gloss,
                     std::vector<ClickableToken> tokens, std::string language) {
    Segment segment;
    segment.id = id;
    segment.start = start;
    segment.end = start + RollingLine::rollingSegmentSpan;
    segment.originalText = std::move(originalText);
    segment.translatedText = std::move(gloss);
    segment.confidence = 0.9f;
    segment.tokens = std::move(tokens);
    segment.difficulty = 3.0f;
    segment.language = std::move(language);
    return segment;
}

}  // namespace

// Keeps references, not copies, so whatever Dependencies points to must outlive this object.
RollingLine::RollingLine(Dependencies dependencies)
    : core_(dependencies.core),
      vocabularyRepository_(dependencies.vocabularyRepository),
      wordTracker_(dependencies.wordTracker),
      wordLookup_(dependencies.wordLookup),
      difficultyScorer_(dependencies.difficultyScorer),
      defaults_(dependencies.defaults),
      history_(dependencies.history),
      liveTranslation_(dependencies.liveTranslation),
      cues_(dependencies.cues),
      log_(dependencies.core.log),
      mainQueue_(dependencies.core.mainQueue) {}

void RollingLine::receiveTranscription(const std::string& text, bool isFinal) {
    mainThread_.check();
    if (cues_.usesTimedPipeline()) return;
    // Finished tasks are dropped before the new one is added, so the list does not grow through a
    // long session.
    std::erase_if(transcriptionTasks_, [](const TaskHandle& task) { return task.isDone(); });
    // handleTranscription takes its text by value. It has to, because the coroutine can wait after
    // this call has returned and the caller's string is gone.
    transcriptionTasks_.push_back(core_.spawn(handleTranscription(text, isFinal)));
}

void RollingLine::setTakingStopResults(bool taking) {
    mainThread_.check();
    isTakingStopResults_ = taking;
}

void RollingLine::cancelInactivityClear() { clearSubtitlesTimer_.cancel(); }

std::optional<Segment> RollingLine::takePartialSegment() {
    mainThread_.check();
    // Leaves no open line behind, so the next partial starts a line with a new id. The entry in
    // the state's segments is not removed here.
    return std::exchange(currentPartialSegment_, std::nullopt);
}

void RollingLine::clearPartialTranslation() {
    mainThread_.check();
    if (!currentPartialSegment_) return;
    Segment& partial = *currentPartialSegment_;
    // The gloss, the full translation flag, the alignment and the line break are dropped together,
    // as they describe one translation. This changes the open line kept here, not the copies
    // already published in the state.
    partial.translatedText.reset();
    partial.hasFullSentenceTranslation = false;
    partial.alignedTranslations.reset();
    partial.lineBreakIndex.reset();
}

void RollingLine::stopUpdateTimer() { timer_.cancel(); }

bool RollingLine::isHallucination(std::string_view trimmed) {
    if (wordsOf(trimmed).size() > 2) return false;
    const std::string lower = unicode::toLower(std::string(trimmed));
    return std::find(kHallucinationPhrases.begin(), kHallucinationPhrases.end(), lower) != kHallucinationPhrases.end();
}

Async<void> RollingLine::handleTranscription(std::string text, bool isFinal) {
    mainThread_.check();
    // While a stop takes the engine's last results, a final one is still
    // placed (it is the end of the recording).
    if (!state().isCapturing && !(isFinal && isTakingStopResults_)) {
        log_.line("⏭️ Ignoring transcription (not capturing): " + text);
        co_return;
    }
    const std::string trimmed = subtitletext::trimmed(text);
    if (trimmed.empty()) co_return;
    // Texts rejected up to this point return before they take a place in the order, so they
    // neither hold up a later result nor make an earlier partial count as overtaken.
    if (isHallucination(trimmed)) {
        log_.line("⏭️ Ignoring speech hallucination: " + text);
        co_return;
    }
    log_.line("🎯 Received transcription: " + text + " [isFinal: " + (isFinal ? "true" : "false") + "]");

    // Our place in the order of arrival.
    const std::uint64_t arrival = ++resultsArrived_;
    // Results form a chain: each takes the signal of the one before it and leaves its own for the
    // next. This has to happen before the first co_await, since another result can arrive during
    // the word lookups and must find this signal, not the older one.
    Signal<bool> previous = lastResultPlaced_;
    Signal<bool> placed;
    lastResultPlaced_ = placed;

    const UserProfile profile = vocabularyRepository_.userProfile();
    std::vector<ClickableToken> tokens;
    // The position in the sentence goes into the level estimate. The first word counts as a
    // sentence start, and so does a word that follows one for which endsSentence holds.
    WordPlace place = WordPlace::startsSentence;
    for (const std::string& word : wordsOf(text)) {
        const std::optional<LexiconEntry> entry =
            co_await wordLookup_.lookupWord(word, profile.targetLanguage, profile.nativeLanguage);
        ClickableToken token;
        token.id = Uuid::random();
        token.text = word;
        token.lemma = normalizeWord(word);
        token.partOfSpeech = PartOfSpeech::noun;
        token.cefrLevel = estimateWordLevel(word, difficultyScorer_, profile.targetLanguage, place);
        place = endsSentence(word) ? WordPlace::startsSentence : WordPlace::insideSentence;
        // An entry without glosses gives an empty translation, while a word without an entry keeps
        // none at all. glossLine tells the two apart: the first shows as nothing, the second as
        // the word itself.
        if (entry) token.translation = entry->glosses.empty() ? std::string() : entry->glosses.front();
        tokens.push_back(std::move(token));
    }
    co_await previous.wait();

    // A newer result has arrived meanwhile: it says more than this partial.
    if (!isFinal && arrival != resultsArrived_) {
        // A skipped partial must still set its signal, or the result behind it would wait forever.
        // If partials 1, 2 and 3 arrive during the lookups, 1 and 2 pass through here and only 3
        // is placed.
        placed.set(true);
        co_return;
    }

    // Encounters are counted for final results only, because successive partials repeat the same
    // words. A word that occurs twice in the text is recorded twice.
    if (isFinal && !tokens.empty()) {
        for (const auto& token : tokens) {
            const WeakAlive alive = core_.alive();
            WordTracker* tracker = &wordTracker_;
            // The posted work runs later and holds a raw pointer to the tracker, so it checks the
            // alive token before using it.
            mainQueue_.post([alive, tracker, lemma = token.lemma, language = profile.targetLanguage, text] {
                if (!alive.expired()) tracker->recordEncounter(lemma, language, text);
            });
        }
    }

    // A missing setting or one below 1 falls back to defaultRollingGlossWords. The sign is tested
    // before the cast, which would turn a negative value into a huge count.
    const std::int64_t glossSetting = defaults_.intValue(CuePipeline::kTranslationWordsMaxKey).value_or(0);
    const std::size_t glossWords = glossSetting < 1 ? defaultRollingGlossWords : static_cast<std::size_t>(glossSetting);
    // Reusing the open line's id is what makes this result an update of that line. It is read
    // after the wait, because the result before this one may have opened, replaced or closed the
    // line.
    const Uuid id = currentPartialSegment_ ? currentPartialSegment_->id : Uuid::random();
    // The count and the gloss are taken before the tokens are moved into the segment.
    const int tokenCount = static_cast<int>(tokens.size());
    std::string gloss = glossLine(tokens, glossWords);
    Segment segment = plainSegment(id, state().currentTime, text, std::move(gloss), std::move(tokens),
                                   std::string(rawValue(profile.targetLanguage)));
    processTranscription(tokenCount, isFinal, std::move(segment), text);
    placed.set(true);
}

void RollingLine::processTranscription(int tokenCount, bool isFinal, Segment segment, const std::string& text) {
    mainThread_.check();
    // Cancelled first and armed again at the end, so the inactivity delay runs from the latest
    // placed result.
    clearSubtitlesTimer_.cancel();
    const WordDisplayMode mode = vocabularyRepository_.userProfile().displayPreferences.originalTextDisplayMode;
    const bool singleWord = mode == WordDisplayMode::singleWord;
    log_.line("📊 Token count: " + std::to_string(tokenCount) +
              " words in segment, mode=" + (singleWord ? "Mot unique" : "Ligne défilante"));

    // Finds the open line in the published list by id. It can be missing even while a line is
    // open, because history browsing replaces that list with the entry on show.
    const auto listedAt = [this]() -> std::optional<std::size_t> {
        if (!currentPartialSegment_) return std::nullopt;
        const auto& segments = state().segments;
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (segments[i].id == currentPartialSegment_->id) return i;
        return std::nullopt;
    };
    const int limit = singleWord ? 1 : rollingLineTokenLimit;

    if (isFinal) {
        // Finals are handled before the length limit, so a final text of more than 25 words is
        // stored whole.
        const auto at = listedAt();
        modify([&](State& state) {
            if (at)
                state.segments[*at] = segment;
            else
                state.segments.push_back(segment);
        });
        history_.addToHistory(segment);
        modify([&](State& state) {
            if (!state.isInHistoryMode) state.currentSegment = segment;
            // Moves the clock on by one span so that the next line starts where this one ends: a
            // line from 10 to 15 leaves the time at 15.
            state.currentTime += rollingSegmentSpan;
        });
        currentPartialSegment_.reset();
        log_.line("✅ Finalized segment: " + text);
    } else if (tokenCount > limit) {
        // The full line is kept in the history under an id of its own, without the gloss, which
        // covers just its last words.
        Segment snapshot = segment;
        snapshot.id = Uuid::random();
        snapshot.translatedText.reset();
        history_.addToHistory(snapshot);

        const std::size_t keep = singleWord ? 1 : static_cast<std::size_t>(rollingLineKeptTokens);
        // Needs at least keep tokens, which holds as long as tokenCount matches segment.tokens:
        // this branch starts above 25 with 12 kept, or above 1 with 1 kept. Of 26 tokens, indices
        // 14 to 25 stay.
        std::vector<ClickableToken> kept(segment.tokens.end() - static_cast<std::ptrdiff_t>(keep),
                                         segment.tokens.end());
        std::string translated;
        for (const auto& token : kept) {
            if (!translated.empty()) translated += ' ';
            translated += token.translation ? *token.translation : token.text;
        }
        const std::string original = joinedTokenTexts(kept);
        Segment line =
            plainSegment(Uuid::random(), state().currentTime, original, translated, std::move(kept), segment.language);
        currentPartialSegment_ = line;
        // Has to follow addToHistory, which in live mode makes the snapshot the current segment.
        // This puts the shortened line back on show.
        modify([&](State& state) {
            state.segments = {line};
            if (!state.isInHistoryMode) state.currentSegment = line;
        });
        liveTranslation_.restartForNewLine();
        log_.line("🔄 Line full - kept last " + std::to_string(keep) +
                  " words, translation stays visible until timer expires");
    } else if (const auto at = listedAt(); !at) {
        // Reached when no line is open or the open one has left the published list. The segment is
        // appended, not written over an entry that belongs to something else.
        currentPartialSegment_ = segment;
        modify([&](State& state) {
            state.segments.push_back(segment);
            if (!state.isInHistoryMode) state.currentSegment = segment;
        });
        log_.line("📝 Created new partial segment: " + std::to_string(tokenCount) + " words");
        liveTranslation_.setCumulativeTranslationBuffer(subtitletext::trimmed(segment.originalText));
    } else {
        // A copy is needed, because the open line is overwritten below and its old token count is
        // compared afterwards.
        const Segment previous = *currentPartialSegment_;
        Segment updated = segment;
        updated.id = previous.id;
        updated.start = previous.start;
        currentPartialSegment_ = updated;
        modify([&](State& state) {
            state.segments[*at] = updated;
            if (!state.isInHistoryMode) state.currentSegment = updated;
        });
        const int n = static_cast<int>(updated.tokens.size());
        const int m = static_cast<int>(previous.tokens.size());
        // Integer division detects a crossed multiple of 6. Going from 5 to 13 words compares 2
        // with 0 and stores the first 12 words; going from 6 to 11 compares 1 with 1 and stores
        // nothing.
        if (n >= historySnapshotStep && n / historySnapshotStep > m / historySnapshotStep) {
            const std::size_t count = static_cast<std::size_t>(historySnapshotStep * (n / historySnapshotStep));
            std::vector<ClickableToken> first(updated.tokens.begin(),
                                              updated.tokens.begin() + static_cast<std::ptrdiff_t>(count));
            const std::string snapshotText = joinedTokenTexts(first);
            const auto& history = state().segmentHistory;
            // A partial can shrink and then grow past the same multiple again, so a text already
            // in the history is not added twice.
            const bool known = std::any_of(history.begin(), history.end(),
                                           [&](const Segment& entry) { return entry.originalText == snapshotText; });
            if (!known) {
                Segment snapshot = updated;
                snapshot.id = Uuid::random();
                snapshot.originalText = snapshotText;
                snapshot.translatedText.reset();
                snapshot.tokens = std::move(first);
                snapshot.idioms.clear();
                history_.addToHistory(snapshot);
                log_.line("📸 Snapshot to history: " + std::to_string(count) + " words");
            }
        }
        log_.line("📝 Updated partial segment: " + std::to_string(n) + " total words");
        liveTranslation_.setCumulativeTranslationBuffer(subtitletext::trimmed(updated.originalText));
    }

    const WeakAlive alive = core_.alive();
    // One-shot timer, armed after each kind of placement: 300 seconds while capturing, 30
    // otherwise. The callback captures this and therefore checks the alive token first.
    clearSubtitlesTimer_ = mainQueue_.schedule(
        state().isCapturing ? inactivityClearWhileCapturing : inactivityClearOtherwise, false, [this, alive] {
            if (!alive.expired()) clearAfterInactivity();
        });
}

void RollingLine::clearAfterInactivity() {
    mainThread_.check();
    // Empties the display and the open line, but leaves the segment list and the history as they
    // are. The next partial finds no open line and starts a new one.
    modify([](State& state) { state.currentSegment.reset(); });
    currentPartialSegment_.reset();
    liveTranslation_.resetLiveTranslation();
    log_.line("🧹 Cleared subtitles due to inactivity");
}

// ---- Update timer ---------------------------------------------------------------------

void RollingLine::startUpdateTimer() {
    mainThread_.check();
    if (state().isRealTimeMode) return;
    const WeakAlive alive = core_.alive();
    // Repeats every 0.2 s. updateTick advances the clock by the same figure, so the two have to
    // change together.
    timer_ = mainQueue_.schedule(seconds(0.2), true, [this, alive] {
        if (!alive.expired()) updateTick();
    });
}

void RollingLine::updateTick() {
    mainThread_.check();
    if (!state().isPlaying) return;
    modify([](State& state) {
        // At a playback rate of 1.5 a tick adds 0.3 s. Once past the end of the last segment the
        // time returns to 0, so playback loops.
        state.currentTime += state.playbackRate * 0.2;
        if (!state.segments.empty() && state.currentTime > state.segments.back().end) state.currentTime = 0;
    });
    updateCurrentSegmentForTime();
}

void RollingLine::updateCurrentSegmentForTime() {
    const double now = state().currentTime;
    std::optional<Segment> found;
    for (const auto& segment : state().segments) {
        // Both ends are inclusive, so at a boundary shared by two segments the earlier one in the
        // list wins.
        if (segment.start <= now && now <= segment.end) {
            found = segment;
            break;
        }
    }
    const auto& current = state().currentSegment;
    // Nothing is published if the same segment, judged by id, is still on show or there is still
    // none. Otherwise a gap between segments clears the current one.
    if ((!found && !current) || (found && current && found->id == current->id)) return;
    modify([&](State& state) { state.currentSegment = std::move(found); });
}

}  // namespace tessarine
