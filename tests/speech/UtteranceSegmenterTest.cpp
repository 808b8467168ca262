/*
 * Feeds the utterance segmenter sample positions instead of audio and checks which windows it
 * hands out. Each update gives the current position and that of the last speech; the answer is
 * nothing, a partial window that leaves the utterance open, or a final one that closes it. Closing
 * moves a committed position forward, and later utterances neither start before it nor open on
 * speech that lies before it. The last tests cover the static helpers that split a text into words
 * and spread these over a time span.
 */
#include "speech/UtteranceSegmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using Decision = UtteranceSegmenter::Decision;
using SegmenterKind = UtteranceSegmenter::Decision::Kind;
using Window = UtteranceSegmenter::Window;

// The defaults. The other configuration differs only in its partial interval, 24000 samples
// instead of 16000.
UtteranceSegmenter::Configuration qwen() { return {}; }
UtteranceSegmenter::Configuration whisper() {
    UtteranceSegmenter::Configuration c;
    c.partialInterval = 1.5;
    return c;
}

// The positions in the tests below are these values times 16000: a partial every 16000 samples, an
// end after 9600 silent ones, a cut at 96000 and a pre-roll of 8000. Changing a default means
// working out those numbers again.
TEST(UtteranceSegmenter, ConfigurationOfTheGpuEngines) {
    const auto c = qwen();
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_DOUBLE_EQ(c.partialInterval, 1.0);
    EXPECT_DOUBLE_EQ(c.endSilence, 0.6);
    EXPECT_DOUBLE_EQ(c.maxUtterance, 6.0);
    EXPECT_DOUBLE_EQ(c.preRoll, 0.5);
}

// -1 stands for no speech heard so far. 200000 samples are 12.5 s, well past the 6 s limit, so
// neither length nor a forced end yields a window by itself.
TEST(UtteranceSegmenter, NothingOpensWithoutSpeech) {
    UtteranceSegmenter s(qwen());
    for (std::int64_t current = 0; current <= 200000; current += 1600)
        EXPECT_EQ(s.update(current, -1), Decision::nothing());
    EXPECT_FALSE(s.utteranceStart());
    EXPECT_EQ(s.finalizeNow(200000, -1), Decision::nothing());
}

// The start is the onset minus 8000 samples, held at the committed position, which is 0 in a new
// segmenter: 16000 - 8000 = 8000, while 4800 - 8000 = -3200 becomes 0. The opening step also sets
// the last partial end to the current position, so the first partial is due one interval after the
// opening step, not after the onset.
TEST(UtteranceSegmenter, OpeningReachesBackByThePreRollButNotBeforeTheCommittedSound) {
    UtteranceSegmenter s(qwen());
    EXPECT_EQ(s.update(17000, 16000), Decision::nothing());
    EXPECT_EQ(s.utteranceStart(), 8000);
    EXPECT_EQ(s.speechOnset(), 16000);
    EXPECT_EQ(s.lastPartialEnd(), 17000);

    UtteranceSegmenter early(qwen());
    early.update(5000, 4800);  // speech at 0.3 s
    EXPECT_EQ(early.utteranceStart(), 0);
}

TEST(UtteranceSegmenter, PartialWindowsComeEveryIntervalFromTheOpening) {
    struct Case {
        const char* name;
        UtteranceSegmenter::Configuration config;
        std::int64_t interval;
    };
    for (const Case& c : {Case{"Qwen3-ASR", qwen(), 16000}, Case{"Whisper", whisper(), 24000}}) {
        UtteranceSegmenter s(c.config);
        const std::int64_t open = 17000;
        s.update(open, 16000);
        // Speech keeps going, so silence never ends the utterance here.
        EXPECT_EQ(s.update(open + c.interval - 1, open + c.interval - 1000), Decision::nothing()) << c.name;
        // With the 1.0 s interval this is 33000 and the last speech 32000; 1600 samples more would
        // be 33600, so the speech end is held at 33000.
        const std::int64_t at = open + c.interval;
        const std::int64_t lastSpeech = at - 1000;
        const Decision d = s.update(at, lastSpeech);
        ASSERT_EQ(d.kind, SegmenterKind::partial) << c.name;
        // Words are timed from the speech onset (not the pre-roll) to 0.1 s
        // past the last speech, never beyond the current position.
        EXPECT_EQ(d.window, (Window{8000, at, 16000, at})) << c.name;
        EXPECT_EQ(s.lastPartialEnd(), at);
        EXPECT_TRUE(s.utteranceStart()) << c.name;
        // The interval now counts from the partial just given, so one sample less yields nothing
        // again.
        EXPECT_EQ(s.update(at + c.interval - 1, at + c.interval - 2000), Decision::nothing()) << c.name;
        const Decision next = s.update(at + c.interval, at + c.interval - 3000);
        ASSERT_EQ(next.kind, SegmenterKind::partial) << c.name;
        // Here the last speech lies far enough back for the full 0.1 s: at 49000 with speech until
        // 46000 the speech end is 47600.
        EXPECT_EQ(next.window.speechEnd, at + c.interval - 3000 + 1600) << c.name;
    }
}

// Last speech at 40000 plus 9600 samples of silence gives 49600, the end in both rows. A late step
// at 52000 must not stretch the window, or its end would depend on when the caller woke up.
TEST(UtteranceSegmenter, SilenceEndsTheUtteranceAtLastSpeechPlusTheSilence) {
    struct Case {
        const char* name;
        std::int64_t current;
    };
    for (const Case& c : {Case{"on time", 49600}, Case{"loop woke late", 52000}}) {
        UtteranceSegmenter s(qwen());
        s.update(21000, 20000);                                                    // opens at 12000
        // The silence is 9599 samples here, one short of the end, so the partial that has fallen
        // due comes instead.
        EXPECT_EQ(s.update(49599, 40000).kind, SegmenterKind::partial) << c.name;  // 1.8 s since opening
        const Decision d = s.update(c.current, 40000);
        ASSERT_EQ(d.kind, SegmenterKind::final) << c.name;
        EXPECT_EQ(d.window, (Window{12000, 49600, 20000, 41600})) << c.name;
        EXPECT_FALSE(s.utteranceStart()) << c.name;
        EXPECT_EQ(s.committedUntil(), 49600) << c.name;
        // The same speech position does not open a new utterance.
        EXPECT_EQ(s.update(c.current + 1600, 40000), Decision::nothing()) << c.name;
        EXPECT_FALSE(s.utteranceStart()) << c.name;
    }
}

// The first start is 15680 - 8000 = 7680, so the limit falls at 103680 and the next step is
// 104000: a window of 96320. The second utterance opens at 105600, where the pre-roll would reach
// back to 97280, but it starts at the committed 104000 and ends at 200000, exactly 96000 long.
TEST(UtteranceSegmenter, ContinuousSpeechIsCutEverySixSecondsWithoutGapsOrOverlaps) {
    UtteranceSegmenter s(qwen());
    std::vector<Window> finals;
    // Speech everywhere: the detector's position trails the total by one frame.
    for (std::int64_t current = 16000; current <= 16000 * 20; current += 1600) {
        const Decision d = s.update(current, current - 320);
        if (d.kind == SegmenterKind::final) finals.push_back(d.window);
    }
    ASSERT_GE(finals.size(), 2u);
    EXPECT_EQ(finals[0].start, 16000 - 320 - 8000);
    EXPECT_EQ(finals[0].end - finals[0].start, 96000 + 320);  // first step at or past 6 s
    for (std::size_t i = 1; i < finals.size(); ++i) {
        EXPECT_EQ(finals[i].start, finals[i - 1].end) << i;  // pre-roll cannot reach back
        EXPECT_GE(finals[i].end - finals[i].start, 96000) << i;
        EXPECT_LT(finals[i].end - finals[i].start, 96000 + 1600) << i;
    }
}

// Both endings are due at 100000: 20000 samples of silence and more than 96000 of length. A cut by
// length would end the window at the current position and take the silence in with it.
TEST(UtteranceSegmenter, SilenceWinsOverLengthOnTheSameStep) {
    UtteranceSegmenter s(qwen());
    s.update(9000, 8000);  // opens at 0
    const Decision d = s.update(100000, 80000);
    ASSERT_EQ(d.kind, SegmenterKind::final);
    EXPECT_EQ(d.window.end, 89600);  // silence end, not the current position
}

// At 104000 only 88000 samples have passed since the onset, but the full 96000 since the start.
// One sample earlier the step is not yet final.
TEST(UtteranceSegmenter, LengthCountsFromTheStartIncludingThePreRoll) {
    UtteranceSegmenter s(qwen());
    s.update(17000, 16000);  // opens at 8000
    EXPECT_NE(s.update(103999, 103000).kind, SegmenterKind::final);
    const Decision d = s.update(104000, 103500);
    ASSERT_EQ(d.kind, SegmenterKind::final);
    EXPECT_EQ(d.window, (Window{8000, 104000, 16000, 104000}));
}

// A forced end takes all sound up to the current position without waiting for silence, and commits
// it. The last opening shows the effect: 41000 - 8000 = 33000 is held at the committed 40000.
TEST(UtteranceSegmenter, FinalizeNowClosesTheOpenUtteranceOnce) {
    UtteranceSegmenter s(qwen());
    EXPECT_EQ(s.finalizeNow(10000, -1), Decision::nothing());
    s.update(33000, 32000);  // opens at 24000
    // Nothing to take yet when the start is not behind the current position.
    EXPECT_EQ(s.finalizeNow(24000, 32000), Decision::nothing());
    EXPECT_TRUE(s.utteranceStart());
    const Decision d = s.finalizeNow(40000, 39000);
    ASSERT_EQ(d.kind, SegmenterKind::final);
    EXPECT_EQ(d.window, (Window{24000, 40000, 32000, 40000}));
    EXPECT_EQ(s.committedUntil(), 40000);
    EXPECT_EQ(s.finalizeNow(41000, 39000), Decision::nothing());
    // Speech already committed does not reopen; newer speech does.
    EXPECT_EQ(s.update(41000, 39000), Decision::nothing());
    EXPECT_FALSE(s.utteranceStart());
    s.update(42000, 41000);
    EXPECT_EQ(s.utteranceStart(), 40000);
}

// --- Word splitting and timing

TEST(UtteranceSegmenter, SplitsAtWhiteSpaceOutsideTheWordBreakLanguages) {
    using Words = std::vector<std::string>;
    // A run of white space counts as one break, and the ends give no empty words. A mark with a
    // space before it stays a word of its own.
    EXPECT_EQ(UtteranceSegmenter::splitWords("  Bonjour,  le\tmonde !\n", "fr"),
              (Words{"Bonjour,", "le", "monde", "!"}));
    EXPECT_EQ(UtteranceSegmenter::splitWords("hej\u00A0då", ""), (Words{"hej", "då"}));
    EXPECT_EQ(UtteranceSegmenter::splitWords(" \n\t ", "en"), Words{});
    // Korean is written with spaces and is not given to the word breaker.
    EXPECT_EQ(UtteranceSegmenter::splitWords("안녕하세요 여러분", "ko"), (Words{"안녕하세요", "여러분"}));
}

// A piece that is only closing punctuation joins the piece before it. An opening bracket at the
// start of the line has none before it and stands alone, and spaces in the text give no words.
TEST(UtteranceSegmenter, WordBreakLanguagesKeepPunctuationWithTheWordBefore) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* code;
        std::string text;
        Words expected;
    };
    const std::vector<Case> cases = {
        {"ja", "東京に行きます。", {"東京", "に", "行き", "ます。"}},
        {"ja", "「こんにちは」と言った", {"「", "こんにちは」", "と", "言", "っ", "た"}},
        {"zh", "我们 今天 去北京。", {"我们", "今天", "去", "北京。"}},
        {"yue", "我哋去北京，好唔好？", {"我", "哋", "去", "北京，", "好", "唔", "好？"}},
        {"th", "สวัสดีครับ ผมชื่อสมชาย", {"สวัสดี", "ครับ", "ผม", "ชื่อ", "สมชาย"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtteranceSegmenter::splitWords(c.text, c.code), c.expected) << c.code << " " << c.text;
}

// Each word gets a share of the span by its length: 1 + 2 + 3 = 6 characters over 1.2 s make 0.2 s
// each, and a word starts where the one before it ends.
TEST(UtteranceSegmenter, WordTimingFollowsWordLength) {
    const auto words = UtteranceSegmenter::estimateWordTimings("a bb ccc", "en", 0.0, 1.2);
    ASSERT_EQ(words.size(), 3u);
    const double expected[][2] = {{0.0, 0.2}, {0.2, 0.6}, {0.6, 1.2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(words[i].start, expected[i][0], 1e-9) << i;
        EXPECT_NEAR(words[i].end, expected[i][1], 1e-9) << i;
        EXPECT_EQ(words[i].confidence, 1.0f);
    }
    EXPECT_EQ(words[2].text, "ccc");
    EXPECT_EQ(words[2].normalized, "ccc");
}

// The span is held at no less than 0.08 s a word. Five words do not fit between 0.2 and 0.4, so
// the start stays and the end moves to 0.6.
TEST(UtteranceSegmenter, WordTimingStretchesShortSpansAndCountsCharacters) {
    const auto stretched = UtteranceSegmenter::estimateWordTimings("one two six ten red", "en", 0.2, 0.4);
    ASSERT_EQ(stretched.size(), 5u);
    EXPECT_DOUBLE_EQ(stretched.front().start, 0.2);
    EXPECT_NEAR(stretched.back().end, 0.6, 1e-9);  // 5 × 0.08 s

    // Weights are user-perceived characters, not bytes: "été" weighs 3 like "abc".
    const auto accented = UtteranceSegmenter::estimateWordTimings("été abc", "fr", 1.0, 2.0);
    // Counted in UTF-8 bytes, the first word would weigh 5 of 8 and end at 1.625.
    ASSERT_EQ(accented.size(), 2u);
    EXPECT_NEAR(accented[0].end, 1.5, 1e-9);
    EXPECT_EQ(accented[0].normalized, "ete");

    EXPECT_TRUE(UtteranceSegmenter::estimateWordTimings(" \n ", "en", 0, 1).empty());
    EXPECT_TRUE(UtteranceSegmenter::estimateWordTimings("", "ja", 0, 1).empty());
}

// The full stop counts in the timing, so the last word gets 0.3 s, but it is dropped from the
// normalized form.
TEST(UtteranceSegmenter, WordTimingOfAJapaneseSentence) {
    const auto words = UtteranceSegmenter::estimateWordTimings("東京に行きます。", "ja", 2.0, 2.8);
    ASSERT_EQ(words.size(), 4u);
    // 2 + 1 + 2 + 3 characters over 0.8 s.
    EXPECT_NEAR(words[0].end, 2.2, 1e-9);
    EXPECT_NEAR(words[3].start, 2.5, 1e-9);
    EXPECT_EQ(words[3].text, "ます。");
    EXPECT_EQ(words[3].normalized, "ます");
}

}  // namespace
}  // namespace tessarine
