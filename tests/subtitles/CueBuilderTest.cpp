/*
 * Tests how CueBuilder gathers timed words into subtitle cues and when it closes one. Words enter
 * through append or setPending and wait in pending until a break, a silence, an idle delay or an
 * overflow turns the front of them into a cue; the rest stays for the next one. The pending words
 * and the end of the last cue carry over between calls, so each independent case needs its own
 * builder. At the end of a stream the caller takes what is left with takePending and hands it to
 * makeCue. Worked examples, break scores and cue times are checked first, then random streams
 * check the general rules.
 */
#include "subtitles/CueBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TimedWordRun.h"

namespace tessarine {

using tessarine::testing::joined;
using tessarine::testing::timedWords;

namespace {

// Tolerance in seconds for times that are sums of values such as 0.15, which binary floating point
// cannot hold exactly.
constexpr double kTime = 1e-9;

// The words with every word from `index` on moved so that it starts `gap`
// after the end of the word before it.
std::vector<TimedWord> withGapBefore(std::vector<TimedWord> words, std::size_t index, double gap) {
    // The index must be at least 1, since the word before it is read. With words of 0.25 s and
    // gaps of 0.05 s, the fifth word ends at 1.45 and the sixth starts at 1.5, so a gap of 0.65
    // gives a shift of 0.6. Later words move by the same amount and keep their own gaps.
    const double shift = words[index - 1].end + gap - words[index].start;
    for (std::size_t i = index; i < words.size(); ++i) {
        words[i].start += shift;
        words[i].end += shift;
    }
    return words;
}

TEST(CueBuilder, StartsEmptyWithTheFixedMetrics) {
    CueBuilder builder;
    EXPECT_TRUE(builder.pending().empty());
    // Minus infinity sets no lower bound for the first cue, whose pre-roll may then take its start
    // below 0.
    EXPECT_EQ(builder.lastCueEnd(), -INFINITY);
    EXPECT_EQ(&builder.lexicon(), &BreakLexicon::english());
    EXPECT_EQ(builder.lineMetrics().singleLineLimit, 34);
    EXPECT_EQ(builder.lineMetrics().maxCharactersPerLine, 44);
    const CueBuilder::Metrics& m = builder.metrics();
    EXPECT_EQ(m.targetCharacters, 40);
    EXPECT_EQ(m.hardMaxCharacters, 88);
    EXPECT_EQ(m.minimumCharacters, 22);
    EXPECT_EQ(m.maximumWords, 16);
    EXPECT_EQ(m.weakPause, 0.28);
    EXPECT_EQ(m.strongPause, 0.45);
    EXPECT_EQ(m.minimumDuration, 1.0);
    EXPECT_EQ(m.maximumDuration, 5.0);
    EXPECT_EQ(m.idealCharactersPerSecond, 17);
    EXPECT_EQ(m.maximumCharactersPerSecond, 25);
    EXPECT_EQ(m.preRoll, 0.15);
    EXPECT_EQ(m.postRoll, 0.3);
    EXPECT_EQ(m.interCueGap, 0.12);
    EXPECT_EQ(m.idleFlush, 1.2);
    EXPECT_EQ(m.silenceFlush, 0.45);
    EXPECT_EQ(m.silenceLookback, 0.1);
    // Even at audio time 100 the idle rule has nothing to close while no word is pending.
    EXPECT_TRUE(builder.append({}, std::nullopt, 100).empty());
}

// One call of append: the words, the last speech time and the audio time,
// the last two relative to the end of the last word appended so far.
struct Step {
    std::vector<TimedWord> words;
    // Unset means that no speech was detected; 0 means speech up to the very end of the last word.
    std::optional<double> speechAfterLastWord;
    double nowAfterLastWord;
};

// Text and reason are compared for every expected cue, the times just where an example sets them.
struct ExpectedCue {
    std::string text;
    CueFlushReason reason;
    std::optional<double> start = std::nullopt;
    std::optional<double> end = std::nullopt;
    // Checked when set: the expected line break (itself possibly none).
    std::optional<std::optional<int>> lineBreakIndex = std::nullopt;
};

struct CueExample {
    std::string name;
    std::vector<Step> steps;
    std::vector<ExpectedCue> cues;
    // The words still waiting after the last step, which shows what a cut leaves for the next cue.
    std::string pendingAfter;
};

// Eight words of 9 characters, one of 8 and 8 spaces make 88, so the character limit is reached
// with 9 words, well below the limit of 16.
const std::string kEighty8 = "shouldn't shouldn't shouldn't shouldn't shouldn't shouldn't shouldn't shouldn't wouldn't";
// 15 words, 87 characters, none of them a place to end a cue.
const std::string kEighty7 = "shouldn't to shouldn't to shouldn't to the shouldn't to wouldn't to the shouldn't to to";
// One "to" of the line above is "the" here, which adds the single character from 87 to 88 at the
// same 15 words.
const std::string kEighty8In15 =
    "shouldn't to shouldn't to shouldn't the the shouldn't to wouldn't to the shouldn't to to";

// Sixteen times "the" is 16 * 3 + 15 = 63 characters, so the word limit is reached without the
// character limit of 88.
std::string repeated(std::string_view word, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::string(word);
    return out;
}

// Trimming takes function words off the end while at least 22 characters remain. "we walked along
// a path to the" loses "the" and "to" and keeps 22; with "pat" the second step would leave 21, so
// "to" stays. In the 62-character example the breaks that do not end on "the" come after 30 and 55
// characters and score at most 24, under the 25 needed, so everything waits. The two equal breaks
// lie after 36 and 44 characters, each 4 away from the target of 40.
std::vector<CueExample> examples() {
    // With the last speech at the audio time itself, neither silence nor idle can apply, so these
    // examples test the length and break rules alone.
    const auto speaking = [](std::string_view text) {
        // Speech goes on up to the audio time, which is just past the words.
        return Step{timedWords(text), 0.05, 0.05};
    };
    // Six one-letter words and ten empty ones: 21 characters.
    std::vector<TimedWord> sixteenShortWords = timedWords("a a a a a a");
    // An empty word still costs its separating space: 11 characters and 10 spaces make 21, one
    // below the minimum, yet the 16 words must close the cue.
    for (int i = 0; i < 10; ++i) {
        double at = sixteenShortWords.back().end + 0.05;
        sixteenShortWords.push_back(TimedWord::make("", at, at + 0.1, 0.5f));
    }
    // The silence examples turn on when speech stopped relative to the last word's end. Speech 0.1
    // s before that end still counts, and at 0.4 s after it the silence has lasted 0.5 s, over the
    // 0.45 needed, so a cue closes. Speech that stopped 0.15 s before it is outside the lookback,
    // so even 1.0 s later no silence is seen; the words wait for the idle rule, which applies at
    // 1.25 s, past its delay of 1.2.
    return {
        {"two sentences, the second after the first cue's end",
         {{timedWords("That is exactly what I wanted to say."), std::nullopt, 0.05},
          {timedWords("It was not easy to find the right words.", 2.40), std::nullopt, 0.05}},
         {{"That is exactly what I wanted to say.", CueFlushReason::sentenceEnded, -0.15, 2.65, 4},
          {"It was not easy to find the right words.", CueFlushReason::sentenceEnded, 2.77, 5.35, 6}},
         ""},
        {"a short sentence end waits",
         {{timedWords("It was not easy."), 0.0, 0.5}, {{}, 0.0, 1.15}},
         {},
         "It was not easy."},
        // A short line that the speaker follows with silence closes once the
        // idle delay has passed since its last word and the last speech.
        {"a short line closes after the idle delay in silence",
         {{timedWords("Thank you."), 0.0, 0.05}, {{}, 0.0, 2.0}},
         {{"Thank you.", CueFlushReason::idle}},
         ""},
        {"with no speech detected, at the idle delay",
         {{timedWords("Thank you."), std::nullopt, 0.05}, {{}, std::nullopt, 1.2}},
         {{"Thank you.", CueFlushReason::idle}},
         ""},
        {"a short line waits while speech is still heard",
         {{timedWords("Thank you."), 0.0, 0.05}, {{}, 0.9, 2.0}},
         {},
         "Thank you."},
        {"silence drops the trailing function words",
         {{timedWords("we spent the whole afternoon at the"), 0.0, 0.5}},
         {{"we spent the whole afternoon", CueFlushReason::silence, -0.15}},
         "at the"},
        {"a good break too weak for a best cut keeps the words together",
         {speaking("I really think that we should actually go home now because")},
         {{"I really think that we should actually go home now because", CueFlushReason::reachedTarget}},
         ""},
        {"overflow at 88 characters", {speaking(kEighty8)}, {{kEighty8, CueFlushReason::overflowed}}, ""},
        {"overflow at 88 characters in 15 words",
         {speaking(kEighty8In15)},
         {{kEighty8In15, CueFlushReason::overflowed}},
         ""},
        {"no overflow at 87 characters and 15 words", {speaking(kEighty7)}, {}, kEighty7},
        {"overflow at 16 words",
         {speaking(repeated("the", 16))},
         {{repeated("the", 16), CueFlushReason::overflowed}},
         ""},
        {"no overflow at 15 words", {speaking(repeated("the", 15))}, {}, repeated("the", 15)},
        {"speech that stopped before the last word is not a silence",
         {{timedWords("we walked along the river to the"), -0.15, 1.0}},
         {},
         "we walked along the river to the"},
        {"it closes by idle instead",
         {{timedWords("we walked along the river to the"), -0.15, 1.0}, {{}, -0.15, 1.25}},
         {{"we walked along the river", CueFlushReason::idle}},
         "to the"},
        {"speech at the last word's end minus the lookback still counts",
         {{timedWords("we walked along the river to the"), -0.1, 0.4}},
         {{"we walked along the river", CueFlushReason::silence}},
         "to the"},
        {"a short silence is no silence",
         {{timedWords("we walked along the river to the"), 0.0, 0.3}},
         {},
         "we walked along the river to the"},
        {"idle keeps a trailing article when dropping it leaves too little",
         {{timedWords("we walked along by the"), 0.0, 0.2}, {{}, -1.0, 1.3}},
         {{"we walked along by the", CueFlushReason::idle}},
         ""},
        {"short text ignores a silence", {{timedWords("It was not easy to"), 0.0, 0.6}}, {}, "It was not easy to"},
        {"short text ignores idle while speech is still heard",
         {{timedWords("It was not easy to"), 9.5, 10.0}},
         {},
         "It was not easy to"},
        {"trimming stops when 21 characters would remain",
         {{timedWords("we walked along a pat to the"), -1.0, 1.3}},
         {{"we walked along a pat to", CueFlushReason::idle}},
         "the"},
        {"trimming goes on while 22 characters remain",
         {{timedWords("we walked along a path to the"), -1.0, 1.3}},
         {{"we walked along a path", CueFlushReason::idle}},
         "to the"},
        {"a best cut takes the earliest of equal breaks",
         {{withGapBefore(
               withGapBefore(timedWords("abcdefghijklmnopq abcdefghijklmnopqr abcdefg abcdefghijklmno abcde"), 2, 0.65),
               3, 0.65),
           std::nullopt, 0.05}},
         {{"abcdefghijklmnopq abcdefghijklmnopqr", CueFlushReason::reachedTarget}},
         "abcdefg abcdefghijklmno abcde"},
        {"a good break while speech goes on: the best cut",
         {speaking("Yesterday evening we walked along the river, and then we sat by the")},
         {{"Yesterday evening we walked along the river,", CueFlushReason::reachedTarget}},
         "and then we sat by the"},
        {"a good break found only once idle: a trimmed cut",
         {{timedWords("Yesterday evening we walked along the river, and then we sat by the"), std::nullopt, 1.3}},
         {{"Yesterday evening we walked along the river, and then we sat", CueFlushReason::reachedTarget}},
         "by the"},
        {"62 characters need a break of score 25",
         {speaking("abcdefghijklmnopqrstuvwxyzabcd the abcdefghijklmnopqrst the ab")},
         {},
         "abcdefghijklmnopqrstuvwxyzabcd the abcdefghijklmnopqrst the ab"},
        {"16 words overflow however short",
         {{sixteenShortWords, std::nullopt, 0.05}},
         {{"a a a a a a          ", CueFlushReason::overflowed}},
         ""},
        {"words spanning 5 s close whatever their length, shown for at most 5 s",
         {{timedWords("well um so yeah", 0, 0.25, 1.35), std::nullopt, 0.05}},
         {{"well um so yeah", CueFlushReason::tooLong, -0.15, 4.85, std::optional<int>()}},
         ""},
    };
}

TEST(CueBuilder, WorkedExamples) {
    for (const CueExample& example : examples()) {
        SCOPED_TRACE(example.name);
        // A new builder for each example, because the last cue's end would otherwise push back the
        // first cue of the next one.
        CueBuilder builder;
        std::vector<SubtitleCue> cues;
        double lastWordEnd = 0;
        for (const Step& step : example.steps) {
            // A step without words lets time pass, so its times stay relative to the last word of
            // an earlier step.
            if (!step.words.empty()) lastWordEnd = step.words.back().end;
            std::optional<double> speech;
            if (step.speechAfterLastWord) speech = lastWordEnd + *step.speechAfterLastWord;
            for (auto& cue : builder.append(step.words, speech, lastWordEnd + step.nowAfterLastWord)) {
                cues.push_back(std::move(cue));
            }
        }
        // Stops the test here on a wrong count, since the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(cues.size(), example.cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const ExpectedCue& expected = example.cues[i];
            EXPECT_EQ(cues[i].text(), expected.text);
            EXPECT_EQ(cues[i].reason, expected.reason) << rawValue(cues[i].reason);
            // In the first example the second sentence starts at 2.40, so the pre-roll alone would
            // give 2.25. The cue before it ended at 2.65, and the gap of 0.12 moves the start to
            // 2.77.
            if (expected.start) {
                EXPECT_NEAR(cues[i].start, *expected.start, kTime);
            }
            // In the 5 s example the four words end at 4 * 0.25 + 3 * 1.35 = 5.05 and the
            // post-roll would give 5.35, but 5 s from the start at -0.15 is 4.85.
            if (expected.end) {
                EXPECT_NEAR(cues[i].end, *expected.end, kTime);
            }
            // The outer optional says whether to check, the inner one is the value, so an example
            // can demand that a cue has no line break.
            if (expected.lineBreakIndex) {
                EXPECT_EQ(cues[i].lineBreakIndex, *expected.lineBreakIndex);
            }
        }
        EXPECT_EQ(joined(builder.pending()), example.pendingAfter);
        if (!cues.empty()) {
            EXPECT_EQ(builder.lastCueEnd(), cues.back().end);
        }
    }
}

// Here k is the number of words before the break. The last number subtracted is a penalty for the
// distance from 40 characters: 0 at 34, 1 at 51, 4 at 73. Leaving a single word costs 20 more, so
// k = 11 of the first sentence gives 25 - 20 - 4 = 1. There is no score for k = 0, for k equal to
// the word count, for a text under 22 characters or for a break after "the".
TEST(CueBuilder, BreakScores) {
    const std::string a = "Yesterday evening we walked slowly along the river, talking quietly until midnight";
    const std::string b = "Children played happily outside while parents watched";
    // Where two rules apply, their order shows: a 0.65 s pause gives 96 even after a comma, but a
    // sentence end keeps its 100. Some bases drop for short text: a comma gives 60 after 24
    // characters and 30 after 22, a plain gap 25 after 34 and 10 after 27. An ASCII colon gives
    // 70, the full-width one 60 like a comma.
    const struct {
        std::string sentence;
        std::size_t gapBefore;  // 0: every gap 0.05 s
        double gap;
        int k;
        std::optional<int> expected;
    } cases[] = {
        {a, 0, 0, 0, std::nullopt},   // out of range
        {a, 0, 0, 12, std::nullopt},  // out of range
        {a, 0, 0, 3, std::nullopt},   // 20 characters only
        {a, 0, 0, 7, std::nullopt},   // ends on "the"
        {a, 0, 0, 4, 10 - 1},         // 27 characters, plain
        {a, 0, 0, 5, 25},             // 34 characters, plain
        {a, 0, 0, 6, 25},             // on target
        {a, 0, 0, 8, 60 - 1},         // after "river,", 51 characters
        {a, 0, 0, 11, 25 - 20 - 4},   // one word would remain
        {a, 5, 0.65, 5, 96},          // strong pause
        {a, 5, 1.5, 5, 100},          // strong pause, capped at 1 s
        {a, 5, 0.3, 5, 50},           // weak pause
        {a, 8, 0.65, 8, 96 - 1},      // a strong pause counts before the comma
        {b, 3, 0.3, 3, 25 - 2},       // weak pause after 23 characters
        {b, 0, 0, 3, 10 - 2},         // plain, 23 characters
        {b, 0, 0, 4, 40 - 1},         // before "while", 31 characters
        {b, 0, 0, 6, 25 - 20 - 0},    // one word would remain
        {"Children played happily while parents watched them", 0, 0, 3, 20 - 2},
        {"Children played happy, parents watched them closely", 0, 0, 3, 30 - 2},
        {"Children played happily, parents watched them closely", 0, 0, 3, 60 - 2},
        {"Children played happily: parents watched them closely", 0, 0, 3, 70 - 2},
        {"Children played happily; parents watched them closely", 0, 0, 3, 70 - 2},
        {"Children played happily\uFF1A parents watched them closely", 0, 0, 3, 60 - 2},
        {"Children played happily. Parents watched them closely", 0, 0, 3, 100 - 2},
        {"Children played happily. Parents watched them closely", 3, 0.65, 3, 100 - 2},
        {"Children played happily\u2026 parents watched them closely", 0, 0, 3, 100 - 2},
        {"Children played happily\u3002 parents watched them closely", 0, 0, 3, 100 - 2},
    };
    for (const auto& c : cases) {
        auto words = timedWords(c.sentence);
        // The gap goes before word gapBefore, counted from 0, which is the place of the break when
        // gapBefore equals k.
        if (c.gapBefore) words = withGapBefore(words, c.gapBefore, c.gap);
        CueBuilder builder;
        // setPending stores the words without cutting them, so breakScore sees the whole sentence;
        // append could already have made a cue of it.
        builder.setPending(words);
        EXPECT_EQ(builder.breakScore(c.k), c.expected) << c.sentence << " | k = " << c.k;
    }
}

TEST(CueBuilder, MakeCueTimes) {
    CueBuilder builder;
    // Read at 25 characters per second at most: 60 characters need 2.4 s.
    auto longLine = timedWords("abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcde", 10, 0.1, 0.02);
    // The words end at 10.7, so the post-roll alone would end the cue at 11.0. Reading time needs
    // longer and carries the end to 12.25.
    SubtitleCue first = builder.makeCue(longLine, CueFlushReason::reachedTarget);
    EXPECT_NEAR(first.start, 9.85, kTime);
    EXPECT_NEAR(first.end, 9.85 + 2.4, kTime);
    EXPECT_EQ(builder.lastCueEnd(), first.end);
    // One short word lasts the minimum 1 s, starting 0.12 s after the last cue.
    SubtitleCue second = builder.makeCue(timedWords("Oui", 11.0, 0.2), CueFlushReason::finalFlush);
    EXPECT_NEAR(second.start, first.end + 0.12, kTime);
    EXPECT_NEAR(second.end, second.start + 1.0, kTime);
    EXPECT_EQ(second.lineBreakIndex, std::nullopt);
    EXPECT_EQ(second.reason, CueFlushReason::finalFlush);
    // Ids must differ between cues even when one builder makes them.
    EXPECT_NE(second.id, first.id);
    // A word longer than 5 s is shown for 5 s.
    SubtitleCue third = builder.makeCue(timedWords("Ouiiiii", 20, 7), CueFlushReason::tooLong);
    // The pre-roll counts towards the 5 s: the word lasts until 27, but the cue ends at 19.85 + 5
    // = 24.85.
    EXPECT_NEAR(third.start, 19.85, kTime);
    EXPECT_NEAR(third.end, 24.85, kTime);

    // An empty list has no first or last word to take times from, so callers check for pending
    // words before a final flush.
    EXPECT_THROW(builder.makeCue({}, CueFlushReason::finalFlush), std::invalid_argument);
}

TEST(CueBuilder, FinalFlushTakesEverythingPending) {
    CueBuilder builder;
    EXPECT_TRUE(builder.append(timedWords("It was not easy."), 1.15, 1.5).empty());
    // takePending both returns the words and empties the builder, so they cannot show up in a
    // second cue.
    std::vector<TimedWord> rest = builder.takePending();
    EXPECT_TRUE(builder.pending().empty());
    SubtitleCue cue = builder.makeCue(rest, CueFlushReason::finalFlush);
    EXPECT_EQ(cue.text(), "It was not easy.");
    EXPECT_NEAR(cue.start, -0.15, kTime);
    EXPECT_NEAR(cue.end, 1.15 + 0.3, kTime);

    // The coordinator's reset: words from before are gone, the next cue no
    // longer waits for the previous one's end.
    builder.setPending(timedWords("leftover words", 50));
    builder.setPending({});
    // Without this the next cue would start at 1.45 + 0.12 = 1.57, after the cue made above, and
    // not at -0.15.
    builder.setLastCueEnd(-INFINITY);
    auto cues = builder.append(timedWords("That is exactly what I wanted to say."), std::nullopt, 2.40);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_NEAR(cues[0].start, -0.15, kTime);
}

// nextBreak can be called without append: it works on the words set here and removes those it puts
// into the cue. Half a second of silence is enough for a cut, and the function words at the end
// stay pending.
TEST(CueBuilder, SetPendingRulesOnTheNewWords) {
    CueBuilder builder;
    builder.setPending(timedWords("we spent the whole afternoon at the"));
    auto cue = builder.nextBreak(builder.pending().back().end, builder.pending().back().end + 0.5);
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->text(), "we spent the whole afternoon");
    EXPECT_EQ(cue->reason, CueFlushReason::silence);
    EXPECT_EQ(joined(builder.pending()), "at the");
    // The 6 characters of "at the" are under the minimum of 22, and nextBreak gives no cue for
    // them even at audio time 100.
    EXPECT_FALSE(builder.nextBreak(builder.pending().back().end, 100));
}

// Random streams of real words with pauses and punctuation, appended one
// delta at a time and flushed at the end: no word is lost, repeated or
// reordered, and the cues keep their timing rules.
TEST(CueBuilder, RandomStreamsKeepEveryWordAndTheTimingRules) {
    // Mixes function words, clause openers and long words with text whose characters are not
    // single bytes: a composed accent, combining accents, Japanese and a flag made of two code
    // points. All must come out unchanged.
    const std::vector<std::string> vocabulary = {
        "the",
        "a",
        "of",
        "to",
        "and",
        "in",
        "is",
        "was",
        "that",
        "it",
        "we",
        "they",
        "because",
        "when",
        "which",
        "although",
        "river",
        "afternoon",
        "beautiful",
        "understand",
        "market",
        "yesterday",
        "really",
        "think",
        "should",
        "would",
        "don't",
        "I'm",
        "they're",
        "café",
        "e\u0301te\u0301",
        "東京",
        "\U0001F1EB\U0001F1F7",
        "extraordinarily",
        "circumstances",
        "so",
        "but",
        "home",
        "now",
    };
    const std::vector<std::string> functionWords = {
        "the", "a", "of", "to", "and", "in", "is", "was", "would", "should", "don't", "they're", "through",
    };
    // Eight of the 15 entries are empty, so about half of the words carry no mark, and four of the
    // 15 end a sentence.
    const std::vector<std::string> marks = {"", "", "", "", "", "", "", "", ",", ",", ".", "?", "!", ":", "\u3002"};
    // Collected over all seeds, because a single stream need not meet every reason.
    std::set<CueFlushReason> reasonsSeen;
    // Fixed seeds make a failure repeatable with the same standard library; the distributions may
    // give other values in another one.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
        // Gives an index from 0 to count - 1, so count must not be 0: the unsigned subtraction
        // would wrap around.
        auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };

        // One stream in four is fast speech made mostly of function words,
        // without marks or pauses, so that cues overflow.
        const bool dense = seed % 4 == 0;
        std::vector<TimedWord> spoken;
        double at = uniform(0, 0.5);
        for (int i = 0; i < 1500; ++i) {
            std::string text;
            double duration, gap;
            if (dense) {
                // pick(5) is 0 once in five, so about four words in five come from the function
                // words, which leave few places to break.
                text = pick(5) ? functionWords[pick(functionWords.size())] : vocabulary[pick(vocabulary.size())];
                duration = uniform(0.08, 0.2);
                gap = uniform(0.0, 0.1);
            } else {
                text = vocabulary[pick(vocabulary.size())] + marks[pick(marks.size())];
                duration = uniform(0.08, 0.7);
                double roll = uniform(0, 1);
                // Three words in four are followed by a short gap. The middle range, 0.25 to 0.6
                // s, spans the weak pause of 0.28 and the strong one of 0.45; the last goes up to
                // 3 s, past the idle delay.
                gap = roll < 0.75 ? uniform(0.0, 0.2) : roll < 0.9 ? uniform(0.25, 0.6) : uniform(0.6, 3.0);
            }
            if (pick(40) == 0) text = "";  // a recogniser may hand over an empty word
            spoken.push_back(TimedWord::make(text, at, at + duration, 0.8f));
            at += duration + gap;
        }

        CueBuilder builder;
        std::vector<SubtitleCue> cues;
        for (std::size_t next = 0; next < spoken.size();) {
            // One to four words per call, cut to what is left, so delta is never empty and its
            // back() is valid.
            std::size_t count = std::min<std::size_t>(1 + pick(4), spoken.size() - next);
            std::span<const TimedWord> delta(spoken.data() + next, count);
            next += count;
            const double lastEnd = delta.back().end;
            std::optional<double> speech;
            // Covers no detected speech, speech up to the last word's end, and speech that stopped
            // up to 0.5 s earlier, which falls on both sides of the 0.1 s lookback.
            switch (pick(3)) {
                case 0: break;
                case 1: speech = lastEnd; break;
                default: speech = lastEnd - uniform(0, 0.5); break;
            }
            double now = lastEnd + uniform(0, 1.0);
            for (auto& cue : builder.append(delta, speech, now)) cues.push_back(std::move(cue));
            // The speech time stays as it was, so the added second or more looks like a pause to
            // the builder.
            if (pick(4) == 0) {
                // The coordinator's idle flush: time passes, no words.
                now += uniform(1.0, 2.5);
                for (auto& cue : builder.append({}, speech, now)) cues.push_back(std::move(cue));
            }
        }
        // The check is needed because makeCue throws on an empty list, and the last append may
        // have used up all words.
        if (!builder.pending().empty())
            cues.push_back(builder.makeCue(builder.takePending(), CueFlushReason::finalFlush));
        EXPECT_TRUE(builder.pending().empty());

        std::vector<TimedWord> shown;
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const SubtitleCue& cue = cues[i];
            // Must hold before the words are used; a cue without words would have nothing to show.
            ASSERT_FALSE(cue.words.empty()) << "cue " << i;
            reasonsSeen.insert(cue.reason);
            shown.insert(shown.end(), cue.words.begin(), cue.words.end());
            EXPECT_GT(cue.end, cue.start) << "cue " << i;
            EXPECT_LE(cue.end, cue.start + 5.0) << "cue " << i;
            if (i > 0) {
                // Compared without a tolerance: the start has to be computed as the previous end
                // plus the gap, and the first cue has no previous one.
                EXPECT_GE(cue.start, cues[i - 1].end + 0.12) << "cue " << i;
            }
            if (cue.lineBreakIndex) {
                // The index must name a word of the cue that has at least one word before it, so 0
                // and the word count are both wrong.
                EXPECT_GE(*cue.lineBreakIndex, 1) << "cue " << i;
                EXPECT_LT(*cue.lineBreakIndex, static_cast<int>(cue.words.size())) << "cue " << i;
            }
            if (cue.reason == CueFlushReason::finalFlush) {
                // The builder must not give this reason by itself; it belongs to the one cue made
                // after the loop.
                EXPECT_EQ(i + 1, cues.size());
            }
        }
        // A lost or repeated word shows here as a wrong count before the contents are compared.
        ASSERT_EQ(shown.size(), spoken.size());
        // Compares the words in order, so a swap fails too. It works because each cut takes words
        // from the front and leaves the rest in place.
        EXPECT_TRUE(shown == spoken);
    }
    // The streams went through every rule.
    for (CueFlushReason reason : allCases<CueFlushReason>()) {
        // A reason that no stream reached would mean that its rule went untested above, so adding
        // a value to CueFlushReason also calls for input that triggers it.
        EXPECT_TRUE(reasonsSeen.contains(reason)) << rawValue(reason);
    }
}

}  // namespace

}  // namespace tessarine
