#include "subtitles/WordLevelEstimate.h"

#include "language/DifficultyScorer.h"
#include "language/NormalizeWord.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace tessarine {

namespace {

constexpr std::array<std::string_view, 46> kBasicA1Words{
    "the", "a",    "an",   "i",     "you",   "he",   "she",  "it",   "we",    "they", "am",   "is",
    "are", "was",  "were", "be",    "have",  "has",  "had",  "do",   "does",  "did",  "will", "would",
    "can", "could", "may", "might", "to",    "of",   "in",   "on",   "at",    "by",   "for",  "with",
    "from", "and", "or",   "but",   "if",    "when", "where", "what", "who",  "how"};

std::size_t codePointCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

std::span<const std::string_view> basicA1Words() { return kBasicA1Words; }

bool isBasicA1Word(std::string_view key) {
    return std::find(kBasicA1Words.begin(), kBasicA1Words.end(), key) != kBasicA1Words.end();
}

CEFRLevel levelFromWordLength(std::string_view key) {
    const std::size_t length = codePointCount(key);
    if (length <= 5) return CEFRLevel::a2;
    if (length <= 8) return CEFRLevel::b1;
    if (length <= 12) return CEFRLevel::b2;
    return CEFRLevel::c1;
}

CEFRLevel estimateWordLevel(std::string_view word, const DifficultyScorer& scorer, Language language) {
    const std::string key = normalizeWord(word);
    if (const auto* ranked = scorer.find(key, language)) return frequencyBand(ranked->rank);
    if (isBasicA1Word(key)) return CEFRLevel::a1;
    return levelFromWordLength(key);
}

}  // namespace tessarine
