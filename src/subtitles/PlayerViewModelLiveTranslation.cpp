// Pause and resume of the capture, the translation of the shown words on
// pause, and the live translation of the growing line on its 0.5 s timer.

#include "subtitles/PlayerViewModel.h"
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
    // For "go  on" the pieces are "go", an empty one and "on", which gives 2. After the last piece
    // `at` becomes size + 1, which ends the loop; an empty text gives 0.
    int count = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) ++count;
        at = end + 1;
    }
    return count;
}

// Looks at the last byte only, so trailing space hides a mark; runLiveTranslation passes trimmed
// text.
bool endsInPunctuation(std::string_view text) {
    if (text.empty()) return false;
    const char last = text.back();
    return last == '.' || last == '?' || last == '!' || last == ',';
}

// A copy of `segment` without a sentence translation of its own.
Segment plainCopy(const Segment& segment) {
    // The id, tokens and translatedText stay as they were; callers overwrite the ones they want
    // changed.
    Segment copy = segment;
    copy.hasFullSentenceTranslation = false;
    copy.alignedTranslations.reset();
    copy.lineBreakIndex.reset();
    return copy;
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ", ";
        out += word;
    }
    return "[" + out + "]";
}

}  // namespace

// ---- Pause and resume ---------------------------------------------------------------

void PlayerViewModel::pauseCapture() {
    if (!state().isCapturing || state().isCapturePaused) return;
    if (const auto engine = asrManager_.currentEngine()) engine->finalizeCurrentUtterance();

    if (currentPartialSegment_ && !currentPartialSegment_->originalText.empty()) {
        const auto& history = state().segmentHistory;
        // The match is by text, not by id, since the copy stored below gets an id of its own.
        const bool alreadyThere = std::any_of(history.begin(), history.end(), [&](const Segment& entry) {
            return entry.originalText == currentPartialSegment_->originalText;
        });
        if (!alreadyThere) {
            Segment copy = plainCopy(*currentPartialSegment_);
            // The new id separates the history entry from the open line, whose id
            // handleTranscription keeps reusing. The same copy becomes currentSegment, so the
            // translation on pause finds the history entry by that id.
            copy.id = Uuid::random();
            modify([&](State& state) {
                state.segmentHistory.push_back(copy);
                state.currentSegment = copy;
                state.currentHistoryIndex = static_cast<int>(state.segmentHistory.size()) - 1;
            });
            log_.line("📚 Added partial segment to history on pause: " + copy.originalText);
        }
    }

    // The stream is corked on a worker (a round trip to the sound server).
    queueCaptureStep([this] { return pauseAudioCapture(); });
    // Numbers this pause. It must be raised, and isCapturePaused set, before
    // translateDisplayedTextOnPause is spawned, because that coroutine reads both to tell its own
    // pause from a later one.
    pauseGeneration_ += 1;
    modify([](State& state) { state.isCapturePaused = true; });
    clearSubtitlesTimer_.cancel();
    liveTranslationTimer_.cancel();

    // Only a stored false turns the translation on pause off.
    if (defaults_.boolValue(kTranslationOnPauseKey) != std::optional<bool>(false))
        spawn(translateDisplayedTextOnPause());
}

void PlayerViewModel::resumeCapture() {
    if (!state().isCapturing || !state().isCapturePaused) return;
    // Only queues the step; isCapturePaused stays true until resumeAudioCapture has seen the
    // capture actually resume.
    queueCaptureStep([this] { return resumeAudioCapture(); });
}

Async<void> PlayerViewModel::pauseAudioCapture() {
    // The capture service pauses only a running, unpaused session.
    co_await runCaptureCallInBackground(&AudioCaptureEngine::pause);
}

Async<void> PlayerViewModel::resumeAudioCapture() {
    // A resume asked twice, or one overtaken by a stop, finds nothing to do.
    if (!state().isCapturing || !state().isCapturePaused) co_return;
    co_await runCaptureCallInBackground(&AudioCaptureEngine::resume);
    // The capture service logs a failed restart; the capture then stays
    // paused, so the learner sees it and can resume again.
    if (audioCapture_.isPaused() || !state().isCapturing || !state().isCapturePaused) co_return;
    modify([](State& state) { state.isCapturePaused = false; });
    startLiveTranslationTimer();
    // With the last text forgotten, a line already translated before the pause no longer counts as
    // unchanged and can be translated again.
    lastTranslatedText_.clear();
    cumulativeTranslationBuffer_.clear();
    lastTranslatedWordCount_ = 0;
}

// ---- Translation on pause -------------------------------------------------------------

Async<void> PlayerViewModel::translateDisplayedTextOnPause() {
    // A copy, because currentSegment is replaced by the placeholder below and may change again
    // during the wait. It is also what gets put back if the translation fails.
    const std::optional<Segment> shown = state().currentSegment;
    const int n = wordsPerLine();
    if (!shown) {
        log_.line("⚠️ No current segment to translate on pause");
        co_return;
    }
    if (shown->originalText.empty()) {
        log_.line("⚠️ Empty segment, nothing to translate");
        co_return;
    }
    const auto& all = shown->tokens;
    // Keeps only the last n tokens: with 12 tokens and n = 8, first is 4 and tokens 4 to 11
    // remain. Comparing before subtracting keeps the unsigned difference from wrapping when the
    // line is shorter than n.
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
    // If pause 3 is resumed and the user pauses again, isCapturePaused is true once more but the
    // number is 4, so the answer no longer counts as belonging to the pause on screen. A
    // translation started while not paused skips this test and is always published.
    const int generation = pauseGeneration_;
    const auto samePause = [this, startedPaused, generation] {
        return !startedPaused || (state().isCapturePaused && pauseGeneration_ == generation);
    };

    // The placeholder keeps the id of the shown segment; every later replacement finds its entry
    // by that id.
    Segment placeholder = plainCopy(*shown);
    placeholder.translatedText = kPauseTranslationPlaceholder;
    modify([&](State& state) {
        state.currentSegment = placeholder;
        for (auto& entry : state.segments) {
            if (entry.id != placeholder.id) continue;
            entry = placeholder;
            break;
        }
    });

    const UserProfile profile = vocabularyRepository_.userProfile();
    std::weak_ptr<bool> alive = alive_;
    const AlignedTranslation result =
        co_await translationEngine_.translateAligned(text, profile.targetLanguage, profile.nativeLanguage);
    // Must come before any member is used, since the view model may have gone during the wait.
    if (alive.expired()) co_return;

    if (result.translation.empty()) {
        log_.line("❌ Failed to translate on pause - translation returned empty or nil");
        const bool publish = samePause();
        // Put the untranslated segment back wherever the placeholder stands.
        const auto showsPlaceholder = [&](const Segment& entry) {
            return entry.id == shown->id &&
                   entry.translatedText == std::optional<std::string>(kPauseTranslationPlaceholder);
        };
        // Within the same pause a matching id is enough to restore the segment. After that, only
        // an entry still showing the placeholder text is restored, so content that has since
        // replaced it is kept.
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
    // Narrowed to the tokens that were sent for translation, so the aligned words belong to the
    // tokens kept here; originalText still holds the whole line.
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
        // Runs whether or not the pause still holds, so a late answer reaches the history entry
        // with the same id, if there is one.
        for (auto& entry : state.segmentHistory) {
            if (entry.id != translated.id) continue;
            entry = translated;
            break;
        }
    });
}

// ---- Live translation ------------------------------------------------------------------

void PlayerViewModel::startLiveTranslationTimer() {
    // Cancelling first leaves a single repeating timer however often this is called.
    liveTranslationTimer_.cancel();
    std::weak_ptr<bool> alive = alive_;
    liveTranslationTimer_ = mainQueue_.schedule(seconds(liveTranslationInterval), true, [this, alive] {
        if (!alive.expired()) runLiveTranslation();
    });
    log_.line("🔄 Live translation timer started (every 0.5s)");
}

void PlayerViewModel::runLiveTranslation() {
    // isLiveTranslating keeps a tick from starting a second translation while one is awaited.
    // Engines with timed words never get past this line.
    if (usesTimedPipeline_ || state().isCapturePaused || state().isInHistoryMode || state().isLiveTranslating) return;
    if (translationDisplayUntil_) {
        // A shown translation holds the screen until its time is up; until then ticks neither
        // replace nor clear it.
        if (mainQueue_.clock().now() < *translationDisplayUntil_) return;
        translationDisplayUntil_.reset();
    }
    std::string text;
    // The open line wins whenever there is one, even if it is blank; the current segment is used
    // only without an open line.
    if (currentPartialSegment_)
        text = subtitletext::trimmed(currentPartialSegment_->originalText);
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
    const bool showing = !state().liveTranslation.empty();
    // With nothing on screen only the total length counts. Once a translation is showing, the
    // growth since the last one decides: from 6 to 8 words gives newWords = 2. Closing punctuation
    // lets a smaller growth through, so a finished sentence is not left with a partial
    // translation.
    if (!showing && words < minWordsToTranslate) return;
    const bool punctuation = endsInPunctuation(text);
    const int newWords = words - lastTranslatedWordCount_;
    if (showing && newWords < minNewWordsToRetranslate && !punctuation) return;

    cumulativeTranslationBuffer_ = text;
    log_.line("🔄 Live translation triggered (" + std::to_string(words) + " words, +" + std::to_string(newWords) +
              " new, punctuation: " + (punctuation ? "true" : "false") + ")");
    // The task is kept so that resetLiveTranslation can cancel it while it waits.
    liveTranslationTask_ = spawn(performLiveTranslation());
}

Async<void> PlayerViewModel::performLiveTranslation() {
    const UserProfile profile = vocabularyRepository_.userProfile();
    modify([](State& state) { state.isLiveTranslating = true; });
    // Copied before the wait, because handleTranscription overwrites the buffer with each partial
    // result. The word count and lastTranslatedText_ must describe the text that was sent.
    const std::string text = cumulativeTranslationBuffer_;
    const int words = wordCount(text);
    std::weak_ptr<bool> alive = alive_;
    // The translator never fails; a task cancelled meanwhile (a full line,
    // the reset) is destroyed where it waits and changes nothing.
    const std::string result =
        co_await translationEngine_.translateLive(text, profile.targetLanguage, profile.nativeLanguage);
    if (alive.expired()) co_return;
    // Cleared before the test for an empty answer, otherwise such an answer would block all later
    // ticks. lastTranslatedText_ is left alone in that case, so the same text can be tried again.
    modify([](State& state) { state.isLiveTranslating = false; });
    if (result.empty()) co_return;

    // Reading time in seconds: at 300 ms per word, 10 words would give 3.0 before the limits are
    // applied.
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

void PlayerViewModel::resetLiveTranslation() {
    // A cancelled task never reaches its own clearing of isLiveTranslating, so the flag is reset
    // below; left set, it would stop every later live translation.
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

}  // namespace tessarine
