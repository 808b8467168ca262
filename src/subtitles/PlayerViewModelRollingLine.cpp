// The rolling line: text results of engines without timed words placed as
// the open line of the utterance or as finished lines, and the update timer.

#include "subtitles/PlayerViewModel.h"

#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tessarine {

namespace {

constexpr double kSegmentSpan = 5.0;
constexpr std::string_view kWhitespace = " \t\n\r\v\f";

// Text made only of whitespace gives an empty string. For " ab " first is 1 and last is 2, so the
// length is 2 - 1 + 1 = 2.
std::string trimmedText(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return std::string(text.substr(first, last - first + 1));
}

// Only the space character separates tokens, and empty pieces are skipped. "Hi  Bob." gives "Hi"
// and "Bob." with lemmas "hi" and "bob.", so punctuation stays attached. Each call makes new token
// ids, even for unchanged words.
std::vector<ClickableToken> tokensOf(std::string_view text) {
    std::vector<ClickableToken> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            ClickableToken token;
            token.id = Uuid::random();
            token.text = std::string(text.substr(at, end - at));
            token.lemma = unicode::toLower(token.text);
            token.partOfSpeech = PartOfSpeech::noun;
            tokens.push_back(std::move(token));
        }
        at = end + 1;
    }
    return tokens;
}

}  // namespace

Async<void> PlayerViewModel::handleTranscription(std::string text, bool isFinal) {
    // While a stop takes the engine's last results, a final one is still
    // placed (it is the end of the recording).
    if (!state().isCapturing && !(isFinal && isTakingStopResults_)) {
        log_.line("⏭️ Ignoring transcription (not capturing): " + text);
        co_return;
    }
    const std::string trimmed = trimmedText(text);
    if (trimmed.empty()) co_return;
    log_.line("🎯 Received transcription: " + text + " [isFinal: " + (isFinal ? "true" : "false") + "]");

    Segment segment;
    // Reusing the id of the open line makes successive partial results and the final one update a
    // single entry instead of adding new ones.
    segment.id = currentPartialSegment_ ? currentPartialSegment_->id : Uuid::random();
    segment.start = state().currentTime;
    segment.end = state().currentTime + kSegmentSpan;
    segment.originalText = text;
    segment.confidence = 0.9f;
    segment.tokens = tokensOf(text);
    segment.difficulty = 3.0f;
    segment.language = "en";

    const bool partialListed = currentPartialSegment_ && [&] {
        for (const auto& entry : state().segments)
            if (entry.id == currentPartialSegment_->id) return true;
        return false;
    }();
    modify([&](State& state) {
        bool replaced = false;
        if (partialListed) {
            for (auto& entry : state.segments) {
                if (entry.id != segment.id) continue;
                // A partial update keeps the start already listed; a final result takes the
                // current time.
                if (!isFinal) segment.start = entry.start;
                entry = segment;
                replaced = true;
                break;
            }
        }
        // Reached for the first result of an utterance, or when the open line is no longer in the
        // list.
        if (!replaced) state.segments.push_back(segment);
        if (!state.isInHistoryMode) state.currentSegment = segment;
    });
    if (isFinal) {
        addToHistory(segment);
        currentPartialSegment_.reset();
        // Moves the clock past the finished line, so from 0 one line spans 0 to 5 and the next 5
        // to 10.
        modify([](State& state) { state.currentTime += kSegmentSpan; });
        log_.line("✅ Finalized segment: " + text);
    } else {
        // Kept for the next result's id and as the text that runLiveTranslation and pauseCapture
        // read.
        currentPartialSegment_ = segment;
        cumulativeTranslationBuffer_ = trimmed;
    }
}

void PlayerViewModel::startUpdateTimer() {
    // Real-time mode gets no timer.
    if (state().isRealTimeMode) return;
    std::weak_ptr<bool> alive = alive_;
    timer_ = mainQueue_.schedule(seconds(0.2), true, [this, alive] {
        if (!alive.expired()) updateTick();
    });
}

void PlayerViewModel::updateTick() {
    if (!state().isPlaying) return;
    modify([](State& state) {
        // The 0.2 must match the timer's interval: at a rate of 1.5 each tick advances 0.3 s.
        state.currentTime += state.playbackRate * 0.2;
        // Past the end of the last listed segment playback wraps to 0, which takes the last entry
        // as the latest in time.
        if (!state.segments.empty() && state.currentTime > state.segments.back().end) state.currentTime = 0;
    });
    updateCurrentSegmentForTime();
}

void PlayerViewModel::updateCurrentSegmentForTime() {
    const double now = state().currentTime;
    std::optional<Segment> found;
    for (const auto& segment : state().segments) {
        // Both ends are inclusive, so at 5.0 a segment from 0 to 5 wins over one from 5 to 10
        // listed after it.
        if (segment.start <= now && now <= segment.end) {
            found = segment;
            break;
        }
    }
    const auto& current = state().currentSegment;
    // The state is left untouched while the same segment, or none, stays current. In a gap between
    // segments `found` is empty and clears the current one.
    if ((!found && !current) || (found && current && found->id == current->id)) return;
    modify([&](State& state) { state.currentSegment = std::move(found); });
}

}  // namespace tessarine
