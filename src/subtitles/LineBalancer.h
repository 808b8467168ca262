#pragma once
// Splits the words of a cue into one line or two: two lines of about equal
// length, broken after sentence or clause punctuation or before a word that
// opens a clause, never (if it can be helped) after a function word, and not
// leaving a word alone on a line. Pure functions; any thread.
//
// Lengths count extended grapheme clusters ("e" + U+0301 is one character, a
// flag emoji is one), plus one space between neighbouring words.

#include <optional>
#include <span>
#include <string_view>

#include "model/TimedWord.h"
#include "subtitles/BreakLexicon.h"

namespace tessarine {

class LineBalancer {
public:
    LineBalancer() = delete;

    struct Metrics {
        // Words whose whole line is at most this long stay on one line.
        int singleLineLimit = 0;
        // Neither line of a split may be longer, unless no split fits.
        int maxCharactersPerLine = 0;
    };

    // Characters plus one space between neighbours; 0 for no words.
    static int lineLength(std::span<const TimedWord> words);

    // The number of words on the first line (1 to words.size() - 1), or none
    // for one line. When no split keeps both lines within
    // maxCharactersPerLine, the best balanced split is taken anyway.
    static std::optional<int> bestBreak(std::span<const TimedWord> words, const Metrics& metrics,
                                        const BreakLexicon& lexicon);
    // The same with characterCount() of every word's text already known:
    // characterCounts[i] for words[i], as many counts as words.
    static std::optional<int> bestBreak(std::span<const TimedWord> words, std::span<const int> characterCounts,
                                        const Metrics& metrics, const BreakLexicon& lexicon);

    // Number of extended grapheme clusters of the text.
    static int characterCount(std::string_view text);
    // The text's last extended grapheme cluster; empty for empty text.
    static std::string_view lastCharacter(std::string_view text);
    // Whether the last character is one of TokenAnalyzer's sentence-ending
    // or clause marks.
    static bool endsSentence(std::string_view text);
    static bool endsClause(std::string_view text);
};

}  // namespace tessarine
