/*
 * Checks how recogniser tokens become timed words on the session time line. Tokens are first
 * joined into words by their leading spaces, marks and ids, and the result is compared with the
 * recognised text. If the two disagree, or there are no usable tokens, the text itself is split
 * and spread evenly over a span of time. The start sample, at 16,000 per second, shifts window
 * times to session times.
 */
#include "speech/TimedWordAssembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

// The id comes last here but second in TokenTiming. The default 100 is an ordinary id, so a
// leading space starts a new word.
TokenTiming token(std::string text, double start, double end, float confidence = 0.9f, int id = 100) {
    return TokenTiming{std::move(text), id, start, end, confidence};
}

// The duration and this confidence matter only when the text is spread; assembled words take both
// from their tokens.
RecognitionResult result(std::string text, std::vector<TokenTiming> tokens, double duration = 8.0,
                         float confidence = 0.8f) {
    return RecognitionResult{std::move(text), confidence, duration, std::move(tokens)};
}

std::vector<std::string> assemblyTexts(const std::vector<TimedWord>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

using AssemblyTexts = std::vector<std::string>;

TEST(TimedWordAssembly, JoinsSubwordTokensIntoAWordOnTheSessionTimeLine) {
    // Window starting 2 s into the session.
    const auto words =
        assembleTimedWords(result("Incredible day", {token(" In", 0.10, 0.20, 0.9f), token("cred", 0.20, 0.35, 0.4f),
                                                     token("ible", 0.30, 0.32, 0.7f), token(" day", 0.5, 0.7)}),
                           32000);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Incredible");
    EXPECT_EQ(words[0].normalized, "incredible");
    EXPECT_DOUBLE_EQ(words[0].start, 2.10);
    EXPECT_DOUBLE_EQ(words[0].end, 2.35);  // the latest token end, not the last token's
    // A word is as sure as its weakest token: 0.9, 0.4 and 0.7 give 0.4.
    EXPECT_EQ(words[0].confidence, 0.4f);
    EXPECT_DOUBLE_EQ(words[1].start, 2.5);
}

TEST(TimedWordAssembly, TokenRules) {
    struct Case {
        const char* name;
        RecognitionResult input;
        AssemblyTexts expected;
    };
    // Some texts also show that assembly was used: an even spread would give "Ready" and "?" as
    // two words and would keep the note as a word.
    const std::vector<Case> cases = {
        {"a mark after a space attaches to the word before",
         result("Ready ?", {token(" Ready", 0.0, 0.3), token(" ?", 0.3, 0.4)}),
         {"Ready?"}},
        {"control tokens and lone spaces are skipped",
         result("hi there",
                {token("<unk>", 0.0, 0.1), token(" hi", 0.1, 0.3), token(" ", 0.3, 0.31), token(" there", 0.4, 0.6)}),
         {"hi", "there"}},
        {"a continuation id joins even after a space",
         result("rock'n'roll",
                {token(" rock", 0.0, 0.2), token(" 'n'", 0.2, 0.3, 0.9f, 7877), token("roll", 0.3, 0.5)}),
         {"rock'n'roll"}},
        {"a continuation id starts a word when none is under way",
         result("là", {token(" là", 0.0, 0.2, 0.9f, 8033)}),
         {"là"}},
        {"a lone ellipsis at the start is a word of its own",
         result("… oui", {token("…", 0.0, 0.1), token(" oui", 0.2, 0.4)}),
         {"…", "oui"}},
        {"a lone musical note is dropped", result("♪ la", {token(" ♪", 0.0, 0.1), token(" la", 0.2, 0.4)}), {"la"}},
        {"a token without a leading space continues the word",
         result("dog's", {token(" dog", 0.0, 0.2), token("'s", 0.2, 0.3)}),
         {"dog's"}},
    };
    for (const Case& c : cases) EXPECT_EQ(assemblyTexts(assembleTimedWords(c.input, 0)), c.expected) << c.name;
}

TEST(TimedWordAssembly, WordsAreAtLeastEightyMillisecondsLong) {
    const auto words = assembleTimedWords(result("oh", {token(" oh", 1.0, 1.05)}), 0);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_DOUBLE_EQ(words[0].end, 1.08);
}

// The earlier word gives way: an overlap of 0.1 s moves its end back to the next start, 0.4, while
// one of 0.03 s is left alone.
TEST(TimedWordAssembly, OverlapsOfMoreThanFortyMillisecondsAreCut) {
    const auto cut = assembleTimedWords(result("un deux", {token(" un", 0.0, 0.5), token(" deux", 0.4, 0.7)}), 0);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_DOUBLE_EQ(cut[0].end, 0.4);

    const auto kept = assembleTimedWords(result("un deux", {token(" un", 0.0, 0.5), token(" deux", 0.47, 0.7)}), 0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_DOUBLE_EQ(kept[0].end, 0.5);
}

TEST(TimedWordAssembly, TokensThatDoNotSpellTheTextFallBackToAnEvenSpread) {
    // The tokens miss the last word of the text.
    const auto words = assembleTimedWords(
        result("one two three", {token(" one", 0.4, 0.6, 0.3f), token(" two", 0.7, 1.0, 0.3f)}, 8.0, 0.75f), 16000);
    ASSERT_EQ(assemblyTexts(words), (AssemblyTexts{"one", "two", "three"}));
    // Spread over [first assembled start, last assembled end] = [1.4, 2.0].
    EXPECT_DOUBLE_EQ(words[0].start, 1.4);
    // The span of 0.6 s is shared by three words, so each step is 0.2 s. The confidence below is
    // the result's 0.75, not the tokens' 0.3.
    EXPECT_NEAR(words[1].start, 1.6, 1e-9);
    EXPECT_NEAR(words[2].end, 2.0, 1e-9);
    for (const auto& w : words) EXPECT_EQ(w.confidence, 0.75f);
}

TEST(TimedWordAssembly, EmptyFormsAreLeftOutOfTheCheck) {
    // The text's "—" and the assembled "…" have no normal form; the words agree.
    const auto words = assembleTimedWords(result("— oui …", {token(" oui", 0.1, 0.3), token(" …", 0.3, 0.4)}), 0);
    // Both sides reduce to "oui", so the assembled word stands. A fallback would have returned
    // three words, marks included.
    EXPECT_EQ(assemblyTexts(words), (AssemblyTexts{"oui…"}));
}

TEST(TimedWordAssembly, WithoutTokensTheTextIsSpreadOverTheWindow) {
    // Missing tokens and an empty token list, used further down, both lead to the spread. Here it
    // starts at 48000 / 16000 = 3.0 s, with steps of 1.5 / 3 = 0.5 s.
    const auto words = assembleTimedWords(RecognitionResult{"bonjour à tous", 0.6f, 1.5, std::nullopt}, 48000);
    ASSERT_EQ(assemblyTexts(words), (AssemblyTexts{"bonjour", "à", "tous"}));
    EXPECT_DOUBLE_EQ(words[0].start, 3.0);
    EXPECT_NEAR(words[1].start, 3.5, 1e-9);
    EXPECT_NEAR(words[2].end, 4.5, 1e-9);
    EXPECT_EQ(words[1].normalized, "a");
    EXPECT_EQ(words[1].confidence, 0.6f);

    // A very short window still gives each word 0.08 s.
    const auto brief = assembleTimedWords(RecognitionResult{"oui", 0.6f, 0.05, std::vector<TokenTiming>{}}, 0);
    ASSERT_EQ(brief.size(), 1u);
    EXPECT_DOUBLE_EQ(brief[0].start, 0.0);
    EXPECT_DOUBLE_EQ(brief[0].end, 0.08);

    // Text of only whitespace holds no words, so there is nothing to spread.
    EXPECT_TRUE(assembleTimedWords(RecognitionResult{" \n ", 0.6f, 1.0, std::nullopt}, 0).empty());
}

TEST(TimedWordAssembly, AssembledNothingFallsBackToTheWindow) {
    // Only a control token: nothing assembled, the text is spread over the window.
    const auto words = assembleTimedWords(result("hello", {token("<|endoftext|>", 0.0, 0.1)}, 2.0), 16000);
    ASSERT_EQ(assemblyTexts(words), (AssemblyTexts{"hello"}));
    // With no assembled word to give a span, the whole window is used: from 1.0 s for its 2.0 s
    // duration.
    EXPECT_DOUBLE_EQ(words[0].start, 1.0);
    EXPECT_DOUBLE_EQ(words[0].end, 3.0);
}

// Splitting is by whitespace alone, so a lone mark keeps its place and its share of time although
// its normal form is empty. It starts at 0.04 and the minimum length carries it to 0.12, past the
// next word's start at 0.08.
TEST(TimedWordAssembly, EvenSpreadKeepsPunctuationAndEmptyForms) {
    const auto words = spreadEvenly("Alors … voilà!", 0.0, 0.12, 0.5f);
    ASSERT_EQ(assemblyTexts(words), (AssemblyTexts{"Alors", "…", "voilà!"}));
    EXPECT_EQ(words[1].normalized, "");
    EXPECT_DOUBLE_EQ(words[1].start, 0.04);
    EXPECT_DOUBLE_EQ(words[1].end, 0.12);  // step 0.04, at least 0.08 long
}

}  // namespace
}  // namespace tessarine
