#pragma once
// The level shown on a subtitle word: its frequency band when the difficulty
// scorer has a rank for it, else a rough guess from a short list of English
// function words and the word's length. Numbers and proper names get no
// level: they are not vocabulary to learn. Used by both display pipelines
// (the timed cues and the rolling line).
//
// Every rule works on the word's lookup key (normalizeWord), so "Hello," is
// rated like "hello" and punctuation never lengthens a word.
//
// Threads: main thread (the scorer is main-thread only).

#include "model/CEFRLevel.h"
#include "model/Language.h"

#include <optional>
#include <span>
#include <string_view>

namespace tessarine {

class DifficultyScorer;

// The 46 English function words rated A1 when no rank is known.
std::span<const std::string_view> basicA1Words();
// True when `key` (already a lookup key) is one of basicA1Words.
bool isBasicA1Word(std::string_view key);

// The length rule on a lookup key: up to 5 characters A2, 6 to 8 B1, 9 to 12
// B2, 13 and more C1 (characters are code points, not bytes).
CEFRLevel levelFromWordLength(std::string_view key);

// Where a word stands in its line: first of a sentence (the line's first
// word, or the word after one that ends a sentence), or further on.
enum class WordPlace { startsSentence, insideSentence };
// True when `word` (as shown) ends with . ! ? … 。 ！ ？, closing quotes and
// brackets after it allowed: the next word starts a sentence.
bool endsSentence(std::string_view word);

// True when the lookup key is a number written in digits: digits with the
// marks numbers are written with (. , : / % - ' and the currency signs $ € £ ¥)
// and at least one digit ("2024", "3.5", "1,000", "10:30", "50%"). Numbers
// written in words ("twenty") are words; "3rd" and "MP3" are not numbers.
bool isDigitNumber(std::string_view key);

// True when `word` (as shown) is taken for a proper name: it stands inside a
// sentence, begins with a capital and has a lower-case letter after it (a
// word in capitals is as likely shouted as a name), is made of letters and
// inner hyphens only, and the scorer holds a table for `language` in which
// its lower-case form is neither a basic word nor among the common words
// (a rank up to that of SCOWL's class 35; rarer classes hold lower-case
// words such as "john" that are names far more often). A sentence's first
// word is never a name by this rule. German capitalises every noun, so no
// German word is a name by it.
bool isProperName(std::string_view word, WordPlace place, const DifficultyScorer& scorer, Language language);

// The level of `word` (as shown, punctuation and case included) for the
// learner's `language`: none for a number or a proper name; else the
// frequency band of its rank in the scorer's cached table of that language;
// else A1 for a basic word; else the length rule. C2 comes only from a rank.
std::optional<CEFRLevel> estimateWordLevel(std::string_view word, const DifficultyScorer& scorer, Language language,
                                           WordPlace place = WordPlace::startsSentence);

}  // namespace tessarine
