/*
 * Decides, for each hypothesis, which words become final and which stay open. ingest() first
 * refreshes the punctuation of recent committed words, then asks joinIndex() where new material
 * begins, and walks on from there until a word is too recent or too unsettled. The rest is the
 * tail, which the next hypothesis replaces or flush() commits. Stability is judged against the
 * hypothesis before, so calls must come in audio order.
 */
#include "speech/StreamingWordMerger.h"

#include "model/TokenAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessarine {

StreamingWordMerger::StreamingWordMerger() : StreamingWordMerger(Configuration{}) {}

StreamingWordMerger::StreamingWordMerger(Configuration config)
    : config_(config), lastCommittedEnd_(-std::numeric_limits<double>::infinity()) {}

// Two words whose normalised forms are both empty, such as lone marks, also match when they start
// close together.
bool StreamingWordMerger::isSameWord(const TimedWord& a, const TimedWord& b) {
    return a.normalized == b.normalized && std::abs(a.start - b.start) <= kSameWordTolerance;
}

bool StreamingWordMerger::isStable(const TimedWord& word) const {
    return std::any_of(previousHypothesis_.begin(), previousHypothesis_.end(),
                       [&](const TimedWord& previous) { return isSameWord(previous, word); });
}

TimedWordDelta StreamingWordMerger::ingest(const std::vector<TimedWord>& hypothesis, double audioTime) {
    amendPunctuation(hypothesis, audioTime - config_.punctuationAmendmentWindow);

    std::vector<TimedWord> newlyCommitted;
    std::size_t i = joinIndex(hypothesis);
    for (; i < hypothesis.size(); ++i) {
        const TimedWord& word = hypothesis[i];
        // With audioTime 10.0 and the default settings, a word ending after 9.68 stops the walk,
        // and so does an unstable one ending after 9.2. Stopping rather than skipping keeps the
        // committed words in order, even when a later word is stable.
        if (word.end > audioTime - config_.commitHorizon) break;
        if (word.confidence < config_.minimumConfidence) continue;  // discarded for good
        if (!isStable(word) && word.end > audioTime - config_.forcedCommitHorizon) break;
        newlyCommitted.push_back(word);
        lastCommittedEnd_ = std::max(lastCommittedEnd_, word.end);
    }

    committed_.insert(committed_.end(), newlyCommitted.begin(), newlyCommitted.end());
    volatileTail_.assign(hypothesis.begin() + static_cast<std::ptrdiff_t>(i), hypothesis.end());
    // Stored after the walk; any earlier and every word would find itself here and count as
    // stable.
    previousHypothesis_ = hypothesis;
    return TimedWordDelta{
        .newlyCommitted = std::move(newlyCommitted),
        .volatileTail = volatileTail_,
        .audioTime = audioTime,
    };
}

std::size_t StreamingWordMerger::joinIndex(const std::vector<TimedWord>& hypothesis) const {
    if (committed_.empty() || hypothesis.empty()) return 0;

    const std::size_t n = std::min(committed_.size(), static_cast<std::size_t>(std::max(0, config_.joinSearchDepth)));
    const auto recent = committed_.end() - static_cast<std::ptrdiff_t>(n);  // R[0]
    // At least 1, because the unsigned length below would otherwise wrap past 0 and the loop would
    // not end.
    const std::size_t shortest = static_cast<std::size_t>(std::max(1, config_.minimumJoinLength));

    // Tries the longest run of newest committed words first. After committed "a b c d", the
    // hypothesis "c d e" fails with "b c d", matches "c d" at position 0 if the times agree, and
    // returns 2, the index of "e".
    for (std::size_t length = std::min(hypothesis.size(), n); length >= shortest; --length) {
        const auto run = recent + static_cast<std::ptrdiff_t>(n - length);  // R[n - L]
        // Only the first occurrence of the run is considered.
        for (std::size_t p = 0; p + length <= hypothesis.size(); ++p) {
            bool matches = true;
            for (std::size_t k = 0; k < length && matches; ++k)
                matches = hypothesis[p + k].normalized == run[static_cast<std::ptrdiff_t>(k)].normalized;
            if (!matches) continue;
            if (std::abs(hypothesis[p].start - run->start) <= config_.joinTolerance) return p + length;
            break;
        }
    }

    // No run joined, so time decides: with the last commit ending at 5.0, the first word starting
    // at 4.96 or later is new. If there is none, the result is the hypothesis size and the tail
    // comes out empty.
    const auto first = std::find_if(hypothesis.begin(), hypothesis.end(), [&](const TimedWord& word) {
        return word.start >= lastCommittedEnd_ - kFallbackMargin;
    });
    return static_cast<std::size_t>(first - hypothesis.begin());
}

void StreamingWordMerger::amendPunctuation(const std::vector<TimedWord>& hypothesis, double cutoff) {
    for (auto c = committed_.rbegin(); c != committed_.rend(); ++c) {
        if (c->end < cutoff) break;
        const auto h = std::find_if(hypothesis.begin(), hypothesis.end(),
                                    [&](const TimedWord& word) { return isSameWord(word, *c); });
        if (h == hypothesis.end() || h->text == c->text) continue;
        // "oui" may become "oui,", but a change in the letters leaves the committed text alone.
        if (TokenAnalyzer::stripTrailingPunctuation(h->text) == TokenAnalyzer::stripTrailingPunctuation(c->text))
            c->text = h->text;  // normalised form, times and confidence stay
    }
}

std::vector<TimedWord> StreamingWordMerger::flush() {
    std::vector<TimedWord> kept;
    for (const TimedWord& word : volatileTail_)
        if (word.confidence >= config_.minimumConfidence) kept.push_back(word);
    committed_.insert(committed_.end(), kept.begin(), kept.end());
    if (!kept.empty()) lastCommittedEnd_ = std::max(lastCommittedEnd_, kept.back().end);
    // A second flush with no ingest in between therefore returns nothing.
    volatileTail_.clear();
    return kept;
}

}  // namespace tessarine
