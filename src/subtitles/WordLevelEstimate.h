#pragma once
// The level shown on a subtitle word: its frequency band when the difficulty
// scorer has a rank for it, else a rough guess from a short list of English
// function words and the word's length. Used by both display pipelines (the
// timed cues and the rolling line).
//
// Every rule works on the word's lookup key (normalizeWord), so "Hello," is
// rated like "hello" and punctuation never lengthens a word.
//
// Threads: main thread (the scorer is main-thread only).

#include "model/CEFRLevel.h"
#include "model/Language.h"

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

// The level of `word` (as shown, punctuation and case included) for the
// learner's `language`: the frequency band of its rank in the scorer's cached
// table of that language; else A1 for a basic word; else the length rule.
// C2 comes only from a rank.
CEFRLevel estimateWordLevel(std::string_view word, const DifficultyScorer& scorer, Language language);

}  // namespace tessarine
