/*
 * Turns timed words into cues through a list of pending words and a parallel list of facts about
 * them. Appending fills both, then asks for the next break until no rule applies; each break picks
 * a word count and a reason, moves that many words off the front and gives them display times and
 * a line split. The two lists must change together, because facts are read by the index of their
 * word. The end of the last cue carries over to the next, so cues must be made in spoken order.
 */
#include "subtitles/CueBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "model/TokenAnalyzer.h"

namespace tessarine {
namespace {

// Base scores of a break, by what ends the cue or follows it.
constexpr int kSentenceEndScore = 100;
// The gap adds up to 10 points: 0.45 s gives 94, and a second or more gives 100, level with a
// sentence end.
constexpr int kStrongPauseScore = 90;
constexpr int kColonScore = 70;
constexpr int kClauseScore = 60;
constexpr int kShortClauseScore = 30;
constexpr int kWeakPauseScore = 50;
constexpr int kShortWeakPauseScore = 25;
constexpr int kClauseOpenerScore = 40;
constexpr int kShortClauseOpenerScore = 20;
constexpr int kPlainScore = 25;
constexpr int kShortPlainScore = 10;
// First-part lengths from which the clause, pause, opener and plain scores
// take their full value.
constexpr int kFullClauseLength = 24;
constexpr int kFullOpenerLength = 28;
constexpr int kFullPlainLength = 30;
// Leaving a single word behind for the next cue.
constexpr int kOrphanPenalty = 20;
// One point off per this many characters away from the target length.
constexpr int kLengthPenaltyStep = 8;
// Score a best cut needs unless the text overflows.
constexpr int kBestCutMinimum = 40;

}  // namespace

// The builder keeps the address of the lexicon, not a copy, so the lexicon must outlive it.
CueBuilder::CueBuilder()
    : lexicon_(&BreakLexicon::english()), lineMetrics_{.singleLineLimit = 34, .maxCharactersPerLine = 44} {}

// Punctuation is read from the last character of the text as written, while the function-word and
// clause-opener tests use the normalized form. A word with empty text keeps its punctuation flags
// false.
CueBuilder::WordFacts CueBuilder::factsOf(const TimedWord& word) const {
    mainThread_.check();
    WordFacts facts;
    facts.characters = LineBalancer::characterCount(word.text);
    if (!word.text.empty()) {
        std::string_view last = LineBalancer::lastCharacter(word.text);
        facts.endsSentence = TokenAnalyzer::sentenceEndingPunctuation().contains(last);
        facts.endsClause = TokenAnalyzer::clausePunctuation().contains(last);
        facts.endsColonOrSemicolon = last == ":" || last == ";";
    }
    facts.noTrailing = lexicon_->noTrailing.contains(word.normalized);
    facts.opensClause = lexicon_->clauseOpeners.contains(word.normalized);
    return facts;
}

// Each pass of the loop takes words off the front, so one call can return several cues when a long
// batch arrives.
std::vector<SubtitleCue> CueBuilder::append(std::span<const TimedWord> words, std::optional<double> lastSpeechTime,
                                            double audioTimeNow) {
    mainThread_.check();
    // New words end the held-back state before the loop runs, since a trimmed cut inside the loop
    // may set it again.
    if (!words.empty()) heldBack_ = false;
    pending_.reserve(pending_.size() + words.size());
    facts_.reserve(facts_.size() + words.size());
    for (const TimedWord& w : words) {
        pending_.push_back(w);
        facts_.push_back(factsOf(w));
    }
    std::vector<SubtitleCue> cues;
    while (auto cue = nextBreak(lastSpeechTime, audioTimeNow)) cues.push_back(std::move(*cue));
    return cues;
}

// The first word adds no space and each later one adds one. Words of 3 and 5 characters give 0, 3
// and 9.
void CueBuilder::prefixLengths(std::vector<int>& lengths) const {
    mainThread_.check();
    lengths.assign(pending_.size() + 1, 0);
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        lengths[i + 1] = lengths[i] + facts_[i].characters + (i == 0 ? 0 : 1);
    }
}

std::optional<int> CueBuilder::breakScore(int k) const {
    mainThread_.check();
    const int n = static_cast<int>(pending_.size());
    // Scoring reads the word after the break, so k must leave at least one word behind.
    if (k < 1 || k >= n) return std::nullopt;
    // A first part of k words holds k - 1 spaces, the same count that prefixLengths builds up.
    int firstLength = k - 1;
    for (int i = 0; i < k; ++i) firstLength += facts_[i].characters;
    return scoreAt(k, firstLength);
}

// Takes the first of the break kinds that fits, strongest first, then subtracts the penalties. A
// comma at 32 characters, with a gap under 0.45 s, scores 60 less 1 for being 8 away from the
// target of 40, so 59. The caller must pass a k from 1 to one less than the pending count, and the
// matching length.
std::optional<int> CueBuilder::scoreAt(int k, int firstLength) const {
    mainThread_.check();
    const WordFacts& a = facts_[k - 1];
    const WordFacts& b = facts_[k];
    if (a.noTrailing || firstLength < metrics_.minimumCharacters) return std::nullopt;

    const double gap = pending_[k].start - pending_[k - 1].end;
    int score;
    if (a.endsSentence) {
        score = kSentenceEndScore;
    } else if (gap >= metrics_.strongPause) {
        score = kStrongPauseScore + static_cast<int>(10 * std::min(gap, 1.0));
    } else if (a.endsColonOrSemicolon) {
        score = kColonScore;
    } else if (a.endsClause) {
        score = firstLength >= kFullClauseLength ? kClauseScore : kShortClauseScore;
    } else if (gap >= metrics_.weakPause) {
        score = firstLength >= kFullClauseLength ? kWeakPauseScore : kShortWeakPauseScore;
    } else if (b.opensClause) {
        score = firstLength >= kFullOpenerLength ? kClauseOpenerScore : kShortClauseOpenerScore;
    } else {
        score = firstLength >= kFullPlainLength ? kPlainScore : kShortPlainScore;
    }
    if (static_cast<int>(pending_.size()) - k == 1) score -= kOrphanPenalty;
    score -= std::abs(firstLength - metrics_.targetCharacters) / kLengthPenaltyStep;
    return score;
}

// Steps back over trailing function words while the part that remains still has the minimum
// length. If that length would be lost, the cue keeps its function word. At least one word is left
// in the cue.
int CueBuilder::trimmedCount(const std::vector<int>& lengths) const {
    mainThread_.check();
    int m = static_cast<int>(pending_.size());
    if (lexicon_->noTrailing.empty()) return m;
    while (m >= 2 && facts_[m - 1].noTrailing && lengths[m - 1] >= metrics_.minimumCharacters) --m;
    return m;
}

// Works out all the conditions first, then tests them in order of priority. That order also
// decides the reason reported when several hold at once, and whether the cut takes everything,
// trims function words or looks for the best break.
std::optional<SubtitleCue> CueBuilder::nextBreak(std::optional<double> lastSpeechTime, double audioTimeNow) {
    mainThread_.check();
    if (pending_.empty()) return std::nullopt;
    const int n = static_cast<int>(pending_.size());
    const TimedWord& first = pending_.front();
    const TimedWord& last = pending_.back();

    std::vector<int> lengths;
    prefixLengths(lengths);
    const int length = lengths[n];

    // Looks at the last pending word alone. A sentence that ends in the middle of a batch is found
    // through the break scores instead.
    const bool sentenceEnd = length >= metrics_.minimumCharacters && facts_.back().endsSentence;
    const bool overflow = length >= metrics_.hardMaxCharacters || n >= metrics_.maximumWords;
    const bool tooLong = last.end - first.start >= metrics_.maximumDuration;
    const bool idle = audioTimeNow - last.end >= metrics_.idleFlush;
    // The last speech must reach close to the last word's end, or it belongs to earlier words.
    // With a word ending at 10.0 and speech last heard at 9.95, the cue closes at 10.5 but not at
    // 10.3.
    const bool silent = lastSpeechTime && *lastSpeechTime >= last.end - metrics_.silenceLookback &&
                        audioTimeNow - *lastSpeechTime >= metrics_.silenceFlush;

    // Every allowed break whose score reaches `minimum` (none: any score);
    // the highest, the earliest on a tie. 0 when there is none.
    auto bestBreakAt = [&](std::optional<int> minimum) {
        int best = 0;
        int bestScore = 0;
        for (int k = 1; k < n; ++k) {
            auto score = scoreAt(k, lengths[k]);
            if (!score || (minimum && *score < *minimum)) continue;
            // Scores can be negative, such as a plain break of 10 less the orphan penalty of 20.
            // The first candidate is therefore recognised by best being 0, which no real break
            // uses, and not by its score.
            if (best == 0 || *score > bestScore) {
                best = k;
                bestScore = *score;
            }
        }
        return best;
    };
    auto bestCut = [&](CueFlushReason reason, std::optional<int> minimum) {
        int k = bestBreakAt(minimum);
        // With no allowed break, the cut takes all the pending words, so a forced cut still makes
        // progress.
        return cut(k == 0 ? n : k, reason);
    };
    auto trimmedCut = [&](CueFlushReason reason) {
        const int m = trimmedCount(lengths);
        SubtitleCue cue = cut(m, reason);
        // The function words held back open the next cue; alone they are
        // no line of their own.
        heldBack_ = m < n;
        return cue;
    };

    if (length < metrics_.minimumCharacters) {
        // Short text waits for more words, for the time span or for the
        // final flush; only a word count overflow closes it early. A short
        // line after which the speaker stays silent ("Thank you.") would
        // never be shown: once the idle delay has passed since the last
        // word and since the last speech heard, it is a cue of its own
        // (unless it is only the function words a cut held back).
        if (n >= metrics_.maximumWords) {
            if (tooLong) return trimmedCut(CueFlushReason::overflowed);
            // No first part of such a short text can reach the minimum length, so no break is
            // allowed and the whole text becomes the cue.
            return bestCut(CueFlushReason::overflowed, std::nullopt);
        }
        if (tooLong) return trimmedCut(CueFlushReason::tooLong);
        // Audio time can run on while speech is heard whose words are not committed yet. Asking
        // for quiet as well keeps the short line waiting for them.
        const bool quiet = !lastSpeechTime || audioTimeNow - *lastSpeechTime >= metrics_.idleFlush;
        if (idle && quiet && !heldBack_) return cut(n, CueFlushReason::idle);
        return std::nullopt;
    }

    if (sentenceEnd) return cut(n, CueFlushReason::sentenceEnded);
    if (silent) return trimmedCut(CueFlushReason::silence);

    bool goodBreak = false;
    if (length >= metrics_.targetCharacters) {
        // The longer the text, the weaker a break may be.
        const int target = metrics_.targetCharacters;
        std::optional<int> threshold;
        // Integer form of length / target below 1.3, and likewise 1.6 and 1.9 below. With a target
        // of 40, a break needs 40 points up to 51 characters, 25 up to 63 and 10 up to 75; from 76
        // any allowed break will do.
        if (length * 10 < target * 13) {
            threshold = 40;
        } else if (length * 10 < target * 16) {
            threshold = 25;
        } else if (length * 10 < target * 19) {
            threshold = 10;
        }
        goodBreak = bestBreakAt(threshold) != 0;
    }
    if (overflow || goodBreak) {
        const CueFlushReason reason = goodBreak ? CueFlushReason::reachedTarget : CueFlushReason::overflowed;
        // After a long span or a pause there is no gain in leaving words behind for a better
        // break, so all but trailing function words go out.
        if (tooLong || idle) return trimmedCut(reason);
        return bestCut(reason, overflow ? std::nullopt : std::optional<int>(kBestCutMinimum));
    }
    if (tooLong) return trimmedCut(CueFlushReason::tooLong);
    if (idle) return trimmedCut(CueFlushReason::idle);
    return std::nullopt;
}

// Needs a count from 1 to the number of pending words. The character counts are copied out before
// the erase, as they sit in the facts that leave with the words.
SubtitleCue CueBuilder::cut(int count, CueFlushReason reason) {
    mainThread_.check();
    std::vector<TimedWord> words(std::make_move_iterator(pending_.begin()),
                                 std::make_move_iterator(pending_.begin() + count));
    std::vector<int> counts;
    counts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) counts.push_back(facts_[i].characters);
    pending_.erase(pending_.begin(), pending_.begin() + count);
    facts_.erase(facts_.begin(), facts_.begin() + count);
    return makeCue(std::move(words), counts, reason);
}

// For words that did not come through a cut, such as those from takePending: their facts are gone,
// so the characters are counted again.
SubtitleCue CueBuilder::makeCue(std::vector<TimedWord> words, CueFlushReason reason) {
    mainThread_.check();
    std::vector<int> counts;
    counts.reserve(words.size());
    for (const TimedWord& w : words) counts.push_back(LineBalancer::characterCount(w.text));
    return makeCue(std::move(words), counts, reason);
}

SubtitleCue CueBuilder::makeCue(std::vector<TimedWord> words, std::span<const int> characterCounts,
                                CueFlushReason reason) {
    mainThread_.check();
    if (words.empty()) throw std::invalid_argument("CueBuilder::makeCue: a cue needs at least one word");
    int length = static_cast<int>(words.size()) - 1;
    for (int c : characterCounts) length += c;

    // The previous cue's end can push the start later than the pre-roll asks. Before the first cue
    // that end is minus infinity, so the pre-roll decides.
    const double start = std::max(words.front().start - metrics_.preRoll, lastCueEnd_ + metrics_.interCueGap);
    const double readingTime =
        std::max(static_cast<double>(length) / metrics_.maximumCharactersPerSecond, metrics_.minimumDuration);
    // The later of the post-roll and the reading time wins, then the longest duration caps it.
    // Words from 10.0 to 11.0 with 50 characters start at 9.85 and need 2 s to read, so the cue
    // ends at 11.85 rather than 11.3, and the next one starts no earlier than 11.97.
    double end = std::max(words.back().end + metrics_.postRoll, start + readingTime);
    end = std::min(end, start + metrics_.maximumDuration);
    lastCueEnd_ = end;

    SubtitleCue cue;
    cue.id = Uuid::random();
    // The line split reads the words, so it has to come before they are moved into the cue.
    cue.lineBreakIndex = LineBalancer::bestBreak(words, characterCounts, lineMetrics_, *lexicon_);
    cue.words = std::move(words);
    cue.reason = reason;
    cue.start = start;
    cue.end = end;
    return cue;
}

// Rebuilds the facts from the new words to keep both lists in step. The end of the last cue is
// left alone; a caller starting afresh must reset it as well.
void CueBuilder::setPending(std::vector<TimedWord> words) {
    mainThread_.check();
    pending_ = std::move(words);
    heldBack_ = false;
    facts_.clear();
    facts_.reserve(pending_.size());
    for (const TimedWord& w : pending_) facts_.push_back(factsOf(w));
}

std::vector<TimedWord> CueBuilder::takePending() {
    mainThread_.check();
    std::vector<TimedWord> words = std::move(pending_);
    // A moved-from vector has no promised content, so it is cleared explicitly.
    pending_.clear();
    heldBack_ = false;
    facts_.clear();
    return words;
}

}  // namespace tessarine
