/*
 * Turns one displayed word into an optional CEFR level, trying its sources from most to least
 * reliable. The word is reduced to its lookup key, numbers and likely names leave with no level,
 * and the scorer's rank decides if there is one. Without a rank, the basic list and then the key's
 * length give the answer. The name test also needs the word as shown, because it reads the
 * capitals. Nothing is stored here: the scorer's loaded tables are the one outside state the
 * result depends on.
 */
#include "subtitles/WordLevelEstimate.h"

#include "language/DifficultyScorer.h"
#include "language/NormalizeWord.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace tessarine {

namespace {

constexpr std::array<std::string_view, 46> kBasicA1Words{
    "the",  "a",     "an",   "i",     "you",  "he",   "she",   "it",   "we",   "they", "am",   "is",
    "are",  "was",   "were", "be",    "have", "has",  "had",   "do",   "does", "did",  "will", "would",
    "can",  "could", "may",  "might", "to",   "of",   "in",    "on",   "at",   "by",   "for",  "with",
    "from", "and",   "or",   "but",   "if",   "when", "where", "what", "who",  "how"};

// Skips UTF-8 continuation bytes (10xxxxxx), so "né" is 3 bytes but counts as 2.
std::size_t codePointCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The span views a constant with static lifetime, so callers may keep it.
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

bool endsSentence(std::string_view word) {
    static constexpr std::u32string_view kClosing = U"\"'»”’)]}";
    static constexpr std::u32string_view kEnds = U".!?\u2026\u3002\uFF01\uFF1F";
    const std::u32string chars = unicode::decode(word);
    // Walks back over closing marks first: in `go!")` it passes `)` and `"` and stops at `!`. A
    // word that is empty or all closing marks reaches the end and gives false.
    auto end = chars.rbegin();
    while (end != chars.rend() && kClosing.find(*end) != std::u32string_view::npos) ++end;
    return end != chars.rend() && kEnds.find(*end) != std::u32string_view::npos;
}

bool isDigitNumber(std::string_view key) {
    static constexpr std::u32string_view kMarks = U".,:/%-'$\u20AC\u00A3\u00A5";
    bool digit = false;
    for (char32_t c : unicode::decode(key)) {
        if (c >= U'0' && c <= U'9')
            digit = true;
        else if (kMarks.find(c) == std::u32string_view::npos)
            return false;
    }
    // Marks alone, such as "--", and an empty key end here without a digit, so they are not
    // numbers.
    return digit;
}

bool isProperName(std::string_view word, WordPlace place, const DifficultyScorer& scorer, Language language) {
    if (place != WordPlace::insideSentence || language == Language::german) return false;
    // Without a table every word would look unranked, and any capitalised one would pass for a
    // name.
    if (scorer.frequencyCache().find(language) == scorer.frequencyCache().end()) return false;
    const std::u32string chars = unicode::decode(word);
    auto letter = std::find_if(chars.begin(), chars.end(), [](char32_t c) { return unicode::isLetter(c); });
    if (letter == chars.end()) return false;
    // Letters without case equal their own lower-case form, so they count as lower and a word
    // starting with one is no name.
    const auto isLower = [](char32_t c) {
        const std::string one = unicode::encode(c);
        return unicode::isLetter(c) && unicode::toLower(one) == one;
    };
    if (isLower(*letter) || std::none_of(letter + 1, chars.end(), isLower)) return false;
    const std::string key = normalizeWord(word);
    for (char32_t c : unicode::decode(key))
        if (!unicode::isLetter(c) && !unicode::isMark(c) && c != U'-') return false;
    if (isBasicA1Word(key)) return false;
    const auto* ranked = scorer.find(key, language);
    // A higher rank means a rarer word; one exactly at the limit still counts as common.
    return !ranked || ranked->rank > DifficultyScorer::gradedRank(35);
}

std::optional<CEFRLevel> estimateWordLevel(std::string_view word, const DifficultyScorer& scorer, Language language,
                                           WordPlace place) {
    const std::string key = normalizeWord(word);
    // Must come before the rank lookup, or a ranked name would get a band.
    if (isDigitNumber(key) || isProperName(word, place, scorer, language)) return std::nullopt;
    if (const auto* ranked = scorer.find(key, language)) return frequencyBand(ranked->rank);
    // Checked before length, which would rate "would" (5 characters) A2 instead of A1.
    if (isBasicA1Word(key)) return CEFRLevel::a1;
    return levelFromWordLength(key);
}

}  // namespace tessarine
