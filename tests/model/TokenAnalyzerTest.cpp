#include "model/TokenAnalyzer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Unicode.h"

namespace tessarine {

namespace {

struct Case {
    std::string_view input, expected;
};

TEST(TokenAnalyzer, Normalize) {
    const Case cases[] = {
        // Typographic apostrophe and accents.
        {"L\u2019été", "l'ete"},
        {"aujourd\u2019hui", "aujourd'hui"},
        // Apostrophes trimmed at the ends only.
        {"'Hello'", "hello"},
        {"rock'n'roll", "rock'n'roll"},
        {"'''", ""},
        {"\u2019\u2019", ""},
        {"''x''", "x"},
        // Punctuation, symbols and spaces dropped.
        {"Ça?", "ca"},
        {"well-known", "wellknown"},
        {"3,5", "35"},
        {"New York", "newyork"},
        {"\U0001F600", ""},
        {"\u2026", ""},
        {"", ""},
        // Other quotation marks are not apostrophes.
        {"\u2018tis", "tis"},
        {"\u201Cquoted\u201D", "quoted"},
        {"`tick`", "tick"},
        // Diacritics of Latin, Greek and Cyrillic letters folded.
        {"Über", "uber"},
        {"garçon", "garcon"},
        {"ÉCOLE", "ecole"},
        {"mañana", "manana"},
        {"Ærø", "ærø"},
        {"Straße", "straße"},
        {"ĄŁÓDŹ", "ałodz"},
        {"Ελλάδα", "ελλαδα"},
        {"ΟΔΟΣ", "οδος"},  // final sigma from the full lower-casing
        {"Ёлка", "елка"},
        // Decomposed input folds like composed input.
        {"e\u0301te\u0301", "ete"},
        {"E\u0301", "e"},
        // CJK and other scripts keep their characters.
        {"東京。", "東京"},
        {"東京、", "東京"},
        {"ひらがな！", "ひらがな"},
        {"カタカナ", "カタカナ"},
        {"한국어", "한국어"},
        {"नमस्ते", "नमस्ते"},
        // Numbers of any script are kept.
        {"٣٤", "٣٤"},
        {"Ⅻ", "ⅻ"},
        {"H2O", "h2o"},
        // Invalid UTF-8 becomes U+FFFD, a symbol, and goes.
        {"ab\xFF"
         "c",
         "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenAnalyzer::normalize(c.input), c.expected) << "input: " << c.input;
        EXPECT_EQ(TokenAnalyzer::normalizeReference(c.input), c.expected) << "reference, input: " << c.input;
    }
}

// The fast paths must agree with the plain pipeline on real words.
TEST(TokenAnalyzer, NormalizeAgreesWithTheReferenceOnTheBenchmarkWords) {
    std::ifstream in(TESSARINE_RESOURCES_DIR "/bench/normalizer-words.txt");
    ASSERT_TRUE(in) << "resources/bench/normalizer-words.txt is missing";
    std::size_t count = 0;
    for (std::string word; std::getline(in, word); ++count) {
        ASSERT_EQ(TokenAnalyzer::normalize(word), TokenAnalyzer::normalizeReference(word)) << word;
        std::string upper = word;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        ASSERT_EQ(TokenAnalyzer::normalize(upper), TokenAnalyzer::normalizeReference(upper)) << upper;
    }
    EXPECT_GE(count, 10000u);
}

// Every printable ASCII character alone and inside a word, where the ASCII
// path applies, gives what the plain pipeline gives.
TEST(TokenAnalyzer, AsciiPathAgreesWithTheReference) {
    for (int c = 0; c < 0x80; ++c) {
        std::string alone(1, static_cast<char>(c));
        std::string inside = "a" + alone + "Z";
        EXPECT_EQ(TokenAnalyzer::normalize(alone), TokenAnalyzer::normalizeReference(alone)) << c;
        EXPECT_EQ(TokenAnalyzer::normalize(inside), TokenAnalyzer::normalizeReference(inside)) << c;
    }
}

TEST(TokenAnalyzer, StripTrailingPunctuation) {
    const Case cases[] = {
        {"Oui...!", "Oui"},
        {"東京、", "東京"},
        {"\u3002", ""},
        {"", ""},
        {"?!", ""},
        {"Hein ? ", "Hein ? "},  // the trailing space stops the run
        {"a, b", "a, b"},
        {"mot\u2014", "mot"},
        {"mot\u2013", "mot"},
        {"wait\u2026", "wait"},
        {"何？", "何"},
        {"本当！", "本当"},
        {"はい，", "はい"},
        {"ええ；", "ええ"},
        {"注：", "注"},
        {"oui;:", "oui"},
        {"l'été.", "l'été"},
        {"3.5", "3.5"},
        // Marks outside both sets stay.
        {"(note)", "(note)"},
        {"«\u00A0oui\u00A0»", "«\u00A0oui\u00A0»"},
        {"quote\"", "quote\""},
        {"dash-", "dash-"},
        // A mark followed by a combining character is not a mark.
        {"x.\u0301", "x.\u0301"},
        {"東京。\u0301", "東京。\u0301"},
        // Non-ASCII before the mark.
        {"café.", "café"},
        {"naïve,", "naïve"},
        {"Ελλάδα;", "Ελλάδα"},
        {"\U0001F600!", "\U0001F600"},
        // Bad bytes count as one U+FFFD each, which is no mark.
        {"\xFF\xFF\xFF\xFF\u3002", "\xFF\xFF\xFF\xFF"},
        {"ab\xC3\u3002", "ab\xC3"},
        {"\xC3\u3002\u3001", "\xC3"},
        {"\xFF.", "\xFF"},
        {"\xFF", "\xFF"},
        {"\x80\u3002", "\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenAnalyzer::stripTrailingPunctuation(c.input), c.expected) << c.input;
}

// Every mark, alone or after non-ASCII text, is removed exactly as the
// grapheme-by-grapheme definition says.
TEST(TokenAnalyzer, StripAgreesWithGraphemeDefinition) {
    const auto strippedByGraphemes = [](std::string text) {
        for (;;) {
            std::string last(unicode::lastGrapheme(text));
            if (last.empty() || (!TokenAnalyzer::sentenceEndingPunctuation().contains(last) &&
                                 !TokenAnalyzer::clausePunctuation().contains(last)))
                return text;
            text.resize(text.size() - last.size());
        }
    };
    std::vector<std::string> marks;
    for (const auto* set : {&TokenAnalyzer::sentenceEndingPunctuation(), &TokenAnalyzer::clausePunctuation()})
        marks.insert(marks.end(), set->begin(), set->end());
    const std::string prefixes[] = {"", "a", "é", "東", "\u0600", "\U0001F1EB\U0001F1F7", "e\u0301", " "};
    for (const auto& prefix : prefixes) {
        for (const auto& m1 : marks) {
            for (const auto& m2 : marks) {
                std::string text = prefix + m1 + m2;
                EXPECT_EQ(TokenAnalyzer::stripTrailingPunctuation(text), strippedByGraphemes(text)) << text;
            }
        }
    }
}

TEST(TokenAnalyzer, PunctuationSets) {
    const auto& sentence = TokenAnalyzer::sentenceEndingPunctuation();
    const auto& clause = TokenAnalyzer::clausePunctuation();
    EXPECT_EQ(sentence.size(), 7u);
    EXPECT_EQ(clause.size(), 9u);
    for (std::string_view m : {".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"})
        EXPECT_TRUE(sentence.contains(m)) << m;
    for (std::string_view m : {",", ";", ":", "\u2014", "\u2013", "\u3001", "\uFF0C", "\uFF1B", "\uFF1A"})
        EXPECT_TRUE(clause.contains(m)) << m;
    for (const auto& m : sentence) EXPECT_FALSE(clause.contains(m)) << m;
    EXPECT_FALSE(sentence.contains(".\u0301"));
    EXPECT_FALSE(clause.contains("-"));
}

TEST(TokenAnalyzer, SafeFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                if (TokenAnalyzer::normalize("L\u2019Été") != "l'ete") ++failures[t];
                if (TokenAnalyzer::stripTrailingPunctuation("東京。") != "東京") ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace

}  // namespace tessarine
