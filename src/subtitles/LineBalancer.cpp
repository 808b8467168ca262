/*
 * Chooses where to break a cue by scoring every split between two words. The score starts as the
 * difference in length between the two lines, then punctuation and lexicon matches shift it, and
 * the lowest wins. Lengths are counted in grapheme clusters, with a shortcut for pure ASCII text
 * that avoids segmentation.
 */
#include "subtitles/LineBalancer.h"
#include "subtitles/TextPieces.h"

#include <cstdlib>
#include <vector>

#include "model/TokenAnalyzer.h"
#include "platform/Unicode.h"

namespace tessarine {
namespace {

using subtitletext::isAscii;

// Score adjustments of a candidate split; lower is better.
constexpr int kSentenceEndBonus = 16;
constexpr int kClauseBonus = 12;
constexpr int kClauseOpenerBonus = 8;
// Larger than the best possible sum of bonuses, 16 + 8 = 24, so punctuation and a clause opener
// together cannot make up for a bad trailing word.
constexpr int kNoTrailingPenalty = 50;
constexpr int kSingleWordLinePenalty = 6;

}  // namespace

// "a\r\nb" has 4 bytes but counts as 3 characters.
int LineBalancer::characterCount(std::string_view text) {
    if (isAscii(text)) {
        // In ASCII only CR LF joins two characters into one cluster.
        int count = static_cast<int>(text.size());
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') --count;
        }
        return count;
    }
    return static_cast<int>(unicode::graphemes(text).size());
}

std::string_view LineBalancer::lastCharacter(std::string_view text) {
    if (text.empty()) return text;
    if (isAscii(text)) {
        if (text.size() >= 2 && text.ends_with("\r\n")) return text.substr(text.size() - 2);
        return text.substr(text.size() - 1);
    }
    return unicode::lastGrapheme(text);
}

bool LineBalancer::endsSentence(std::string_view text) {
    if (text.empty()) return false;
    return TokenAnalyzer::sentenceEndingPunctuation().contains(lastCharacter(text));
}

bool LineBalancer::endsClause(std::string_view text) {
    if (text.empty()) return false;
    return TokenAnalyzer::clausePunctuation().contains(lastCharacter(text));
}

int LineBalancer::lineLength(std::span<const TimedWord> words) {
    if (words.empty()) return 0;
    int length = static_cast<int>(words.size()) - 1;
    for (const TimedWord& w : words) length += characterCount(w.text);
    return length;
}

std::optional<int> LineBalancer::bestBreak(std::span<const TimedWord> words, const Metrics& metrics,
                                           const BreakLexicon& lexicon) {
    if (words.size() < 2) return std::nullopt;
    std::vector<int> counts;
    counts.reserve(words.size());
    for (const TimedWord& w : words) counts.push_back(characterCount(w.text));
    return bestBreak(words, counts, metrics, lexicon);
}

std::optional<int> LineBalancer::bestBreak(std::span<const TimedWord> words, std::span<const int> characterCounts,
                                           const Metrics& metrics, const BreakLexicon& lexicon) {
    const int n = static_cast<int>(words.size());
    if (n < 2) return std::nullopt;
    int total = n - 1;
    for (int i = 0; i < n; ++i) total += characterCounts[i];
    if (total <= metrics.singleLineLimit) return std::nullopt;

    std::optional<int> best;
    int bestScore = 0;
    int fallback = 1;
    int fallbackBalance = 0;
    // Starting at -1 cancels the space that the first pass adds before any neighbour exists.
    int first = -1;  // length of words 0 to k - 1, with their spaces
    for (int k = 1; k < n; ++k) {
        first += characterCounts[k - 1] + 1;
        // The extra 1 is the space that the line break replaces.
        const int second = total - first - 1;
        const int balance = std::abs(first - second);
        // Recorded before the length check below, so a result exists even when every split is too
        // long. The strict comparison keeps the earliest of equal splits.
        if (k == 1 || balance < fallbackBalance) {
            fallback = k;
            fallbackBalance = balance;
        }
        if (first > metrics.maxCharactersPerLine || second > metrics.maxCharactersPerLine) continue;

        const TimedWord& last = words[k - 1];
        const TimedWord& next = words[k];
        int score = balance;
        if (endsSentence(last.text)) {
            score -= kSentenceEndBonus;
        } else if (endsClause(last.text)) {
            score -= kClauseBonus;
        }
        if (lexicon.clauseOpeners.contains(next.normalized)) score -= kClauseOpenerBonus;
        if (lexicon.noTrailing.contains(last.normalized)) score += kNoTrailingPenalty;
        if (k == 1 || k == n - 1) score += kSingleWordLinePenalty;
        if (!best || score < bestScore) {
            best = k;
            bestScore = score;
        }
    }
    return best ? best : std::optional<int>(fallback);
}

}  // namespace tessarine
