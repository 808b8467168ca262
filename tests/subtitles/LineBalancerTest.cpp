#include "subtitles/LineBalancer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TimedWordRun.h"

namespace tessarine {

using tessarine::testing::joined;
using tessarine::testing::timedWords;

namespace {

// The cue builder's line metrics.
constexpr LineBalancer::Metrics kCueLines{.singleLineLimit = 34, .maxCharactersPerLine = 44};

std::vector<TimedWord> wordsOf(std::initializer_list<std::string_view> texts) {
    std::vector<TimedWord> words;
    for (auto t : texts) words.push_back(TimedWord::make(std::string(t), 0, 0, 1));
    return words;
}

TEST(LineBalancer, LineLengthCountsGraphemeClustersAndSpaces) {
    const struct {
        std::vector<TimedWord> words;
        int expected;
    } cases[] = {
        {{}, 0},
        {wordsOf({"word"}), 4},
        {wordsOf({"two", "words"}), 9},
        {wordsOf({"e\u0301"}), 1},               // decomposed é: 3 bytes, one character
        {wordsOf({"cafe\u0301", "noir"}), 9},    // café noir
        {wordsOf({"\U0001F1EB\U0001F1F7"}), 1},  // a flag: 8 bytes, one character
        {wordsOf({"\U0001F44D\U0001F3FD"}), 1},  // thumbs up with a skin tone
        {wordsOf({"東京です"}), 4},              // 12 bytes, four characters
        {wordsOf({"東京。", "大阪"}), 6},
        {wordsOf({"", "x"}), 2},  // an empty word still takes its space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineBalancer::lineLength(c.words), c.expected) << joined(c.words);
    }
    // A contiguous part of a list.
    auto words = wordsOf({"one", "two", "three"});
    EXPECT_EQ(LineBalancer::lineLength(std::span(words).subspan(1)), 9);
}

TEST(LineBalancer, LastCharacterIsAGraphemeCluster) {
    EXPECT_EQ(LineBalancer::lastCharacter(""), "");
    EXPECT_EQ(LineBalancer::lastCharacter("end."), ".");
    EXPECT_EQ(LineBalancer::lastCharacter("stop\u3002"), "\u3002");
    EXPECT_EQ(LineBalancer::lastCharacter("cafe\u0301"), "e\u0301");
    EXPECT_EQ(LineBalancer::lastCharacter("go\U0001F1EB\U0001F1F7"), "\U0001F1EB\U0001F1F7");
    // A mark followed by a combining accent is no longer the mark.
    EXPECT_FALSE(LineBalancer::endsSentence("end.\u0301"));
    EXPECT_TRUE(LineBalancer::endsSentence("vraiment\u2026"));
    EXPECT_TRUE(LineBalancer::endsSentence("\uFF1F"));
    EXPECT_TRUE(LineBalancer::endsClause("\u3001"));
    EXPECT_TRUE(LineBalancer::endsClause("said:"));
    EXPECT_FALSE(LineBalancer::endsClause("end."));
    EXPECT_FALSE(LineBalancer::endsSentence(""));
    EXPECT_FALSE(LineBalancer::endsClause(""));
}

struct BreakCase {
    std::string name;
    std::vector<TimedWord> words;
    std::optional<int> expected;
};

void expectBreaks(const std::vector<BreakCase>& cases, const LineBalancer::Metrics& metrics,
                  const BreakLexicon& lexicon) {
    for (const auto& c : cases) {
        EXPECT_EQ(LineBalancer::bestBreak(c.words, metrics, lexicon), c.expected) << c.name << ": " << joined(c.words);
        // The variant with known character counts agrees.
        std::vector<int> counts;
        for (const auto& w : c.words) counts.push_back(LineBalancer::characterCount(w.text));
        EXPECT_EQ(LineBalancer::bestBreak(c.words, counts, metrics, lexicon), c.expected) << c.name;
    }
}

TEST(LineBalancer, BestBreakWithTheCueBuildersMetrics) {
    const std::string fifty(50, 'x');
    std::vector<BreakCase> cases = {
        {"no word", {}, std::nullopt},
        {"one word", timedWords("Supercalifragilisticexpialidocious-and-then-some-more"), std::nullopt},
        {"34 characters stay on one line", timedWords("extraordinary circumstances happen"), std::nullopt},
        {"35 characters split", timedWords("extraordinary circumstances happens"), 1},
        // Lengths 22 and 36: 14, -12 for the comma, -8 before "and".
        {"clause mark and opener", timedWords("We went to the market, and then we bought some fresh bread."), 5},
        // k = 6 is better balanced (29 and 31) but ends on "will": 2 + 50.
        {"function word avoided", timedWords("I think that the weather will be much better tomorrow morning"), 5},
        {"even lines", timedWords("so I told him that we would come back later"), 6},
        {"nothing fits: fallback", wordsOf({fifty, fifty}), 1},
        {"fallback tie goes to the shorter first line", wordsOf({fifty, "x", fifty}), 1},
        // k = 3 balances 24 and 24 but leaves one word on the second line:
        // 0 + 6 against 6 for k = 2.
        {"a one-word second line costs 6", wordsOf({"abcdefghij", "abcdefghij", "ab", "abcdefghijklmnopqrstuvwx"}), 2},
        // k = 2 and k = 3 both leave lines of 17 and 26.
        {"tie goes to the shorter first line", timedWords("elephant elephant elephant elephant elephant"), 2},
    };
    expectBreaks(cases, kCueLines, BreakLexicon::english());
}

TEST(LineBalancer, PunctuationAdjustments) {
    // Five words of eight characters: k = 2 and k = 3 both score 9 on
    // balance, so the mark on word 1 or word 2 decides.
    auto run = [](std::string_view second, std::string_view third) {
        return wordsOf({"elephant", second, third, "elephant", "elephant"});
    };
    std::vector<BreakCase> cases = {
        {"clause mark wins over balance", run("elephant", "abcsaid:"), 3},                    // 9 vs -3
        {"sentence end beats clause mark", run("abcsaid:", "abcdend."), 3},                   // -3 vs -7
        {"ideographic full stop ends a sentence", run("aaaaaaa\uFF0C", "abcstop\u3002"), 3},  // -3 vs -7
        {"clause mark loses to sentence end", run("abcdend.", "abcsaid:"), 2},                // -7 vs -3
        {"equal marks: earliest", run("abcdend.", "abcstop\u3002"), 2},                       // -7 vs -7
        {"a mark with an accent on it is no mark", run("elephant", "abcdend.\u0301"), 2},
    };
    expectBreaks(cases, kCueLines, BreakLexicon::english());

    // An empty word takes no adjustment, and its space still counts:
    // k = 1 leaves 17 and 19 (2 + 6), k = 2 18 and 18 (0 + 6).
    auto withEmpty = wordsOf({"abcdefghijklmnopq", "", "abcdefghijklmnopqr"});
    EXPECT_EQ(LineBalancer::bestBreak(withEmpty, {.singleLineLimit = 10, .maxCharactersPerLine = 44},
                                      BreakLexicon::english()),
              2);
}

TEST(LineBalancer, LexiconOfTheLanguage) {
    // French function words and openers only count with the French lexicon.
    // The best balanced splits (k = 4, then 5) end on "pour" and "la".
    auto words = timedWords("nous sommes partis pour la gare de Lyon ce matin");
    const LineBalancer::Metrics metrics{.singleLineLimit = 20, .maxCharactersPerLine = 44};
    EXPECT_EQ(LineBalancer::bestBreak(words, metrics, BreakLexicon::empty()), 4);
    EXPECT_EQ(LineBalancer::bestBreak(words, metrics, BreakLexicon::english()), 4);
    EXPECT_EQ(LineBalancer::bestBreak(words, metrics, BreakLexicon::forLanguage("fr")), 3);
}

}  // namespace

}  // namespace tessarine
