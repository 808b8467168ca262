/*
 * Checks that a timed word keeps its text as given beside a normalised form, and that equality
 * looks at the fields exactly.
 */
#include "model/TimedWord.h"

#include <gtest/gtest.h>

namespace tessarine {

namespace {

TEST(TimedWord, MakeNormalisesTheText) {
    auto word = TimedWord::make("L\u2019été,", 1.0, 1.4, 0.8f);
    EXPECT_EQ(word.text, "L\u2019été,");
    // The curly apostrophe becomes a straight one, while the capital, the accents and the comma
    // go.
    EXPECT_EQ(word.normalized, "l'ete");
    EXPECT_DOUBLE_EQ(word.start, 1.0);
    EXPECT_DOUBLE_EQ(word.end, 1.4);
    EXPECT_FLOAT_EQ(word.confidence, 0.8f);
}

TEST(TimedWord, PunctuationOnlyWordKeepsItsTextWithAnEmptyForm) {
    auto word = TimedWord::make("\u2026", 2.0, 2.1, 1.0f);
    EXPECT_EQ(word.text, "\u2026");
    EXPECT_EQ(word.normalized, "");
}

TEST(TimedWord, EqualOnlyWhenAllFieldsAre) {
    auto a = TimedWord::make("bonjour", 0.5, 0.9, 0.9f);
    EXPECT_EQ(a, TimedWord::make("bonjour", 0.5, 0.9, 0.9f));
    auto b = a;
    b.confidence = 0.91f;
    EXPECT_NE(a, b);
    b = a;
    // A difference of 0.0000001 already counts, so times are compared without tolerance.
    b.end = 0.9000001;
    EXPECT_NE(a, b);
    b = a;
    b.normalized = "bonjou";
    EXPECT_NE(a, b);
    b = a;
    b.text = "bonjour,";  // amended punctuation keeps the old normalised form
    EXPECT_NE(a, b);
    EXPECT_EQ(b.normalized, a.normalized);
}

}  // namespace

}  // namespace tessarine
