/*
 * Produces two kinds of translation and writes them into the shared session state. A repeating
 * timer calls runLiveTranslation, which decides whether the open line has changed enough, leaves
 * its text in cumulativeTranslationBuffer_ and spawns performLiveTranslation to fetch and publish
 * the answer. translateDisplayedTextOnPause is separate: it shows a placeholder, awaits an aligned
 * translation and then replaces the segment. Both suspend while the translator works, so they keep
 * local copies and check the alive token before touching members again. The last text, its word
 * count and the display deadline carry over from one tick to the next.
 */
#include "subtitles/LiveTranslation.h"

#include "subtitles/CuePipeline.h"
#include "subtitles/RollingLine.h"
#include "subtitles/SessionHistory.h"
#include "subtitles/TextPieces.h"

#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tessarine {

namespace {

// Pieces between single spaces, empty ones left out.
int wordCount(std::string_view text) {
    // For "a  b" the second space gives an empty piece at index 2, which is skipped, so the result
    // is 2. When no space is left, find returns npos and min turns it into the text's size, which
    // ends the loop on the next step. Empty text gives 0.
    int count = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) ++count;
        at = end + 1;
    }
    return count;
}

// A comma counts as well as a sentence end, so a finished clause is enough for runLiveTranslation
// to refresh a translation before four new words have arrived.
bool endsInPunctuation(std::string_view text) {
    if (text.empty()) return false;
    const char last = text.back();
    return last == '.' || last == '?' || last == '!' || last == ',';
}

// A copy of `segment` without a sentence translation of its own.
Segment plainCopy(const Segment& segment) {
    // translatedText is kept here; the caller overwrites it with the placeholder.
    Segment copy = segment;
    copy.hasFullSentenceTranslation = false;
    copy.alignedTranslations.reset();
    copy.lineBreakIndex.reset();
    return copy;
}

// Used for the log only: two words come out as "[a, b]", an empty list as "[]".
std::string joinedWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ", ";
        out += word;
    }
    return "[" + out + "]";
}

}  // namespace

// Only binds references. The coordinator passes in a rolling line that is not constructed yet, so
// nothing here may call into it.
LiveTranslation::LiveTranslation(Dependencies dependencies)
    : core_(dependencies.core),
      vocabularyRepository_(dependencies.vocabularyRepository),
      translationEngine_(dependencies.translationEngine),
      rollingLine_(dependencies.rollingLine),
      cues_(dependencies.cues),
      history_(dependencies.history),
      log_(dependencies.core.log),
      mainQueue_(dependencies.core.mainQueue) {}

// ---- Translation on pause -------------------------------------------------------------

Async<void> LiveTranslation::translateDisplayedTextOnPause() {
    mainThread_.check();
    // A copy, not a reference: the state can change while the translation is awaited, and the
    // failure path needs the segment as it was.
    const std::optional<Segment> shown = state().currentSegment;
    const int n = history_.wordsPerLine();
    if (!shown) {
        log_.line("⚠️ No current segment to translate on pause");
        co_return;
    }
    if (shown->originalText.empty()) {
        log_.line("⚠️ Empty segment, nothing to translate");
        co_return;
    }
    const auto& all = shown->tokens;
    // Keeps the tail of the line: with 12 tokens and 8 words per line, first is 4 and tokens 4 to
    // 11 are sent. A shorter line is taken whole. The size is compared before subtracting because
    // the unsigned difference would wrap.
    const std::size_t first = all.size() > static_cast<std::size_t>(n) ? all.size() - static_cast<std::size_t>(n) : 0;
    std::vector<ClickableToken> displayed(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    std::string text;
    for (const auto& token : displayed) {
        if (!text.empty()) text += ' ';
        text += token.text;
    }
    if (text.empty()) {
        log_.line("⚠️ No displayed tokens to translate");
        co_return;
    }
    log_.line("⏸️ User paused - translating '" + text + "' with system translation (aligned mode)");

    // Started during a pause, the answer belongs to that pause: once the
    // capture has resumed (or paused again) the live line is on screen and
    // only the history entry takes the translation.
    const bool startedPaused = state().isCapturePaused;
    // The flag alone cannot tell two pauses apart. If generation is 3 here and the learner resumes
    // and pauses again, isCapturePaused is true once more but the counter reads 4, so the answer
    // is not published. A request made while capture was running has no such limit.
    const int generation = pauseGeneration_;
    const auto samePause = [this, startedPaused, generation] {
        return !startedPaused || (state().isCapturePaused && pauseGeneration_ == generation);
    };

    // The placeholder keeps the segment's id and all its tokens, so it can be found again by id
    // and the words stay on screen while waiting.
    Segment placeholder = plainCopy(*shown);
    placeholder.translatedText = kPauseTranslationPlaceholder;
    // segmentHistory is left alone, so a history entry does not take the waiting text.
    modify([&](State& state) {
        state.currentSegment = placeholder;
        for (auto& entry : state.segments) {
            if (entry.id != placeholder.id) continue;
            entry = placeholder;
            break;
        }
    });

    const UserProfile profile = vocabularyRepository_.userProfile();
    // Taken before the wait, because afterwards this object may be gone and even core_ could not
    // be asked.
    const WeakAlive alive = core_.alive();
    const AlignedTranslation result =
        co_await translationEngine_.translateAligned(text, profile.targetLanguage, profile.nativeLanguage);
    if (alive.expired()) co_return;

    // An empty translation is how failure shows here.
    if (result.translation.empty()) {
        log_.line("❌ Failed to translate on pause - translation returned empty or nil");
        const bool publish = samePause();
        // Put the untranslated segment back wherever the placeholder stands.
        const auto showsPlaceholder = [&](const Segment& entry) {
            return entry.id == shown->id &&
                   entry.translatedText == std::optional<std::string>(kPauseTranslationPlaceholder);
        };
        // Within the same pause a matching id is enough to restore the segment. Otherwise the
        // entry must still carry the placeholder text, so that content written there in the
        // meantime is not overwritten.
        modify([&](State& state) {
            if (state.currentSegment &&
                (publish ? state.currentSegment->id == shown->id : showsPlaceholder(*state.currentSegment)))
                state.currentSegment = *shown;
            for (auto& entry : state.segments) {
                if (entry.id != shown->id) continue;
                if (publish || showsPlaceholder(entry)) entry = *shown;
                break;
            }
        });
        co_return;
    }

    log_.line("✅ System translation aligned translation on pause:");
    log_.line("   Displayed text: '" + text + "' -> '" + result.translation + "'");
    log_.line("   Aligned: " + joinedWords(result.alignedWords));

    Segment translated = *shown;
    translated.translatedText = result.translation;
    // Narrows the segment to the words that were sent, so the aligned words stand beside the
    // tokens they were made for. displayed is empty from here on.
    translated.tokens = std::move(displayed);
    translated.hasFullSentenceTranslation = true;
    translated.alignedTranslations = result.alignedWords;
    translated.lineBreakIndex.reset();
    const bool publish = samePause();
    modify([&](State& state) {
        if (publish) {
            state.currentSegment = translated;
            for (auto& entry : state.segments) {
                if (entry.id != translated.id) continue;
                entry = translated;
                break;
            }
        } else {
            // The placeholder may still stand in the list; the answer takes
            // its place there, never over the live line.
            for (auto& entry : state.segments) {
                if (entry.id != translated.id) continue;
                if (entry.translatedText == std::optional<std::string>(kPauseTranslationPlaceholder)) entry = *shown;
                break;
            }
        }
        // Runs whether or not the answer is published to the shown line, so a late translation
        // still reaches the history.
        for (auto& entry : state.segmentHistory) {
            if (entry.id != translated.id) continue;
            entry = translated;
            break;
        }
    });
}

// ---- Live translation ------------------------------------------------------------------

void LiveTranslation::startLiveTranslationTimer() {
    mainThread_.check();
    // Cancelling first makes repeated starts harmless: one timer runs, counting from the latest
    // call.
    liveTranslationTimer_.cancel();
    const WeakAlive alive = core_.alive();
    liveTranslationTimer_ = mainQueue_.schedule(seconds(liveTranslationInterval), true, [this, alive] {
        if (!alive.expired()) runLiveTranslation();
    });
    log_.line("🔄 Live translation timer started (every 0.5s)");
}

void LiveTranslation::runLiveTranslation() {
    mainThread_.check();
    // isLiveTranslating keeps a second request from starting while one is awaited, so whoever
    // cancels the task must lower it too or later ticks would all stop here.
    if (cues_.usesTimedPipeline() || state().isCapturePaused || state().isInHistoryMode || state().isLiveTranslating)
        return;
    // Until the deadline passes the shown translation is neither replaced nor cleared, even if the
    // line has changed or emptied.
    if (translationDisplayUntil_) {
        if (mainQueue_.clock().now() < *translationDisplayUntil_) return;
        translationDisplayUntil_.reset();
    }
    std::string text;
    // The rolling line's open segment goes first; the published segment is the fallback.
    if (rollingLine_.currentPartialSegment())
        text = subtitletext::trimmed(rollingLine_.currentPartialSegment()->originalText);
    else if (state().currentSegment)
        text = subtitletext::trimmed(state().currentSegment->originalText);
    if (text.empty()) {
        if (!state().liveTranslation.empty()) {
            modify([](State& state) { state.liveTranslation.clear(); });
            log_.line("🔄 Timer expired, no new text - cleared translation");
        }
        return;
    }
    const int words = wordCount(text);
    if (text == lastTranslatedText_) return;
    // With nothing shown, 4 words wait and 5 go. With a translation of 10 words shown, 13 words
    // wait unless they end in punctuation, and 14 go. A line that got shorter gives a negative
    // difference and also waits for punctuation.
    const bool showing = !state().liveTranslation.empty();
    if (!showing && words < minWordsToTranslate) return;
    const bool punctuation = endsInPunctuation(text);
    const int newWords = words - lastTranslatedWordCount_;
    if (showing && newWords < minNewWordsToRetranslate && !punctuation) return;

    cumulativeTranslationBuffer_ = text;
    log_.line("🔄 Live translation triggered (" + std::to_string(words) + " words, +" + std::to_string(newWords) +
              " new, punctuation: " + (punctuation ? "true" : "false") + ")");
    // The handle is kept so that a reset or a new line can cancel the request.
    liveTranslationTask_ = core_.spawn(performLiveTranslation());
}

Async<void> LiveTranslation::performLiveTranslation() {
    const UserProfile profile = vocabularyRepository_.userProfile();
    modify([](State& state) { state.isLiveTranslating = true; });
    // Copied because the buffer may be cleared or replaced during the wait, while the text
    // recorded below must be the one translated.
    const std::string text = cumulativeTranslationBuffer_;
    const int words = wordCount(text);
    const WeakAlive alive = core_.alive();
    // The translator never fails; a task cancelled meanwhile (a full line,
    // the reset) is destroyed where it waits and changes nothing.
    const std::string result =
        co_await translationEngine_.translateLive(text, profile.targetLanguage, profile.nativeLanguage);
    if (alive.expired()) co_return;
    modify([](State& state) { state.isLiveTranslating = false; });
    // Leaves lastTranslatedText_ as it was, so a later tick may try the same text again.
    if (result.empty()) co_return;

    // 4 words give 0.6 s, raised to 0.75; 10 words give 1.5 s; 25 words give 3.75 s, cut to 3.0.
    double display = words * msPerWord / 1000.0;
    display = std::clamp(display, minDisplayTime, maxDisplayTime);
    modify([&](State& state) { state.liveTranslation = result; });
    lastTranslatedText_ = text;
    lastTranslatedWordCount_ = words;
    translationDisplayUntil_ = mainQueue_.clock().now() + seconds(display);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f", display);
    log_.line("✅ Live translation: '" + result + "' (display for " + shown + "s)");
}

void LiveTranslation::resetLiveTranslation() {
    mainThread_.check();
    // The cancelled task will not reach the line that lowers isLiveTranslating, so the flag is
    // lowered below.
    liveTranslationTask_.cancel();
    liveTranslationTask_ = {};
    liveTranslationTimer_.cancel();
    modify([](State& state) {
        state.liveTranslation.clear();
        state.isLiveTranslating = false;
    });
    lastTranslatedText_.clear();
    cumulativeTranslationBuffer_.clear();
    lastTranslatedWordCount_ = 0;
    translationDisplayUntil_.reset();
}

// A request already running is not cancelled and can still publish its answer.
void LiveTranslation::stopLiveTranslationTimer() { liveTranslationTimer_.cancel(); }

void LiveTranslation::beginPause() {
    mainThread_.check();
    pauseGeneration_ += 1;
}

void LiveTranslation::resumeAfterPause() {
    mainThread_.check();
    startLiveTranslationTimer();
    // Without this, a line unchanged since before the pause would be taken as already translated
    // and skipped.
    lastTranslatedText_.clear();
    cumulativeTranslationBuffer_.clear();
    lastTranslatedWordCount_ = 0;
}

// The shown translation, its deadline and the timer stay, so the old answer remains readable for
// its time. With the count at 0, all words of the fresh line count as new.
void LiveTranslation::restartForNewLine() {
    mainThread_.check();
    liveTranslationTask_.cancel();
    liveTranslationTask_ = {};
    modify([](State& state) { state.isLiveTranslating = false; });
    lastTranslatedText_.clear();
    cumulativeTranslationBuffer_.clear();
    lastTranslatedWordCount_ = 0;
}

void LiveTranslation::setCumulativeTranslationBuffer(std::string text) {
    mainThread_.check();
    // A tick that passes its checks overwrites this with the line's own text before it spawns the
    // request.
    cumulativeTranslationBuffer_ = std::move(text);
}

}  // namespace tessarine
