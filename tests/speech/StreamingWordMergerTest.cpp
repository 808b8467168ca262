/*
 * Feeds word hypotheses to a merger and checks which words it commits, which stay in the tail it
 * may still revise, and how the next hypothesis builds on both. A hypothesis is first joined to
 * the committed words, by a repeated run of at least two words or else by time. The words after
 * the join are walked in order against horizons measured back from the audio time, and the first
 * one not ready holds back the rest. The merger keeps its history between calls, so the steps of a
 * scenario depend on their order.
 */
#include "speech/StreamingWordMerger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tessarine {
namespace {

// The default confidence is above the 0.35 minimum, so a word can be discarded as unsure only
// where a case passes its own value.
TimedWord w(std::string text, double start, double end, float confidence = 0.9f) {
    return TimedWord::make(std::move(text), start, end, confidence);
}

using Words = std::vector<TimedWord>;
using Texts = std::vector<std::string>;

Texts texts(const Words& words) {
    Texts out;
    for (const auto& word : words) out.push_back(word.text);
    return out;
}

// One ingest (or a flush when `flush` is set) and what it must hand on.
struct Step {
    Words hypothesis;
    // Seconds of audio heard so far; both horizons count back from here. At 3.0 the forced horizon
    // of 0.8 s puts the limit at 2.2, so a word ending at 1.5 is committed and one ending at 2.3
    // waits.
    double audioTime = 0;
    Texts committed;
    Texts tail;
    // When set, hypothesis, audioTime and tail are not read; the merger's tail must simply be
    // empty after the flush.
    bool flush = false;
};

struct Scenario {
    std::string name;
    Words alreadyCommitted;  // flushed in first, to start from a committed history
    std::vector<Step> steps;
    // Left empty, the record is not checked at all, so an empty list does not claim that nothing
    // was committed.
    Texts finalCommittedRecord;  // the merger's whole record afterwards, when given
};

// GoogleTest finds this through the namespace of Scenario and prints the name for a failing
// parameter instead of its raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

std::vector<Scenario> scenarios() {
    // Two successive hypotheses agree on a word when its form matches and its start moved by at
    // most 0.2 s; agreement shortens the wait from 0.8 to 0.32 s. When "hello" moves from 0.20 to
    // 0.45 the shift is too large, so at 1.20 the forced limit of 0.40 applies and the word,
    // ending at 0.70, stays. The third hypothesis repeats the start, so at 1.21 the limit is 0.89
    // and it commits.
    return {
        {"first ingest commits only old confident words, forced",
         {},
         {{{w("one", 0.0, 0.3), w("two", 0.4, 0.7), w("three", 1.0, 1.5), w("four", 1.6, 2.3), w("five", 2.4, 2.8)},
           3.0,
           {"one", "two", "three"},
           {"four", "five"}}},
         {}},
        {"a word too close to the audio time stops the walk even when unsure",
         {},
         {{{w("one", 0.0, 0.3), w("two", 2.6, 2.8, 0.2f)}, 3.0, {"one"}, {"two"}}},
         {}},
        {"an old unsure word is discarded, neither committed nor kept",
         {},
         {{{w("one", 0.0, 0.3), w("uh", 0.4, 0.6, 0.2f), w("two", 0.7, 1.0), w("three", 2.7, 2.9)},
           2.0,
           {"one", "two"},
           {"three"}}},
         {}},
        {"a confidence of exactly the minimum is enough", {}, {{{w("one", 0.0, 0.3, 0.35f)}, 2.0, {"one"}, {}}}, {}},
        {"agreement with the previous hypothesis commits at the shorter horizon",
         {},
         {{{w("hello", 0.20, 0.50), w("world", 0.6, 0.9)}, 1.0, {}, {"hello", "world"}},
          // Starts moved by 0.2 s still count as the same words.
          {{w("hello", 0.40, 0.55), w("world", 0.75, 1.0), w("again", 1.1, 1.3)}, 1.35, {"hello", "world"}, {"again"}}},
         {}},
        {"a start moved by more than the same-word tolerance is not stable",
         {},
         {{{w("hello", 0.20, 0.50)}, 1.0, {}, {"hello"}},
          {{w("hello", 0.45, 0.70)}, 1.2, {}, {"hello"}},
          {{w("hello", 0.45, 0.70)}, 1.21, {"hello"}, {}}},
         {}},
        {"an unstable young word holds back later words that would qualify",
         {},
         {{{w("cat", 1.0, 1.3), w("sat", 1.4, 1.6)}, 2.0, {}, {"cat", "sat"}},
          {{w("hat", 1.0, 1.3), w("sat", 1.4, 1.6)}, 2.05, {}, {"hat", "sat"}}},
         {}},
        {"overlapping hypotheses revise the tail until it is stable",
         {},
         {{{w("we", 0.0, 0.3), w("sea", 0.9, 1.3)}, 1.5, {"we"}, {"sea"}},
          {{w("we", 0.0, 0.3), w("see", 0.9, 1.3), w("it", 1.4, 1.7)}, 1.9, {}, {"see", "it"}},
          {{w("we", 0.0, 0.3), w("see", 0.92, 1.3), w("it", 1.4, 1.7)}, 2.3, {"see", "it"}, {}}},
         {"we", "see", "it"}},
        {"the join skips a hypothesis's already committed words",
         {w("a", 0.0, 0.3), w("b", 0.4, 0.7), w("c", 0.8, 1.1)},
         {{{w("b", 0.5, 0.7), w("c", 0.8, 1.1), w("d", 1.2, 1.4), w("e", 1.5, 1.8)}, 3.0, {"d", "e"}, {}}},
         {}},
        {"a joined run too far off in time falls back to the end of the committed words",
         {w("a", 0.0, 0.3), w("b", 0.4, 0.7), w("c", 0.8, 1.1)},
         // b c are 1.5 s off; by time, every word starting at 1.06 s or later is new.
         {{{w("b", 1.9, 2.0), w("c", 2.1, 2.2), w("d", 2.3, 2.4)}, 4.0, {"b", "c", "d"}, {}}},
         {}},
        {"with one committed word the time fallback decides",
         {w("solo", 0.0, 1.0)},
         {{{w("solo", 0.0, 1.0), w("near", 0.97, 1.2), w("next", 1.3, 1.5)}, 3.0, {"near", "next"}, {}}},
         {}},
        {"a word starting more than the margin before the committed end is old",
         {w("solo", 0.0, 1.0)},
         {{{w("overlap", 0.95, 1.2), w("next", 1.3, 1.5)}, 3.0, {"next"}, {}}},
         {}},
        {"only the first occurrence of a run is tried",
         {w("x", 5.0, 5.2), w("y", 5.3, 5.5)},
         // The early x y (3 s off) is the first occurrence; the near one is
         // not considered, and the time fallback keeps words from 5.46 s on.
         {{{w("x", 2.0, 2.2), w("y", 2.3, 2.5), w("x", 5.0, 5.2), w("y", 5.3, 5.5), w("z", 5.6, 5.8)}, 7.0, {"z"}, {}}},
         {}},
        {"the longest matching run wins",
         {w("a", 0.0, 0.2), w("b", 0.3, 0.5), w("a", 0.6, 0.8), w("b", 0.9, 1.1)},
         // "a b a b" does not occur; "b a b" does, so the join ends after it.
         {{{w("b", 0.3, 0.5), w("a", 0.6, 0.8), w("b", 0.9, 1.1), w("c", 1.2, 1.4)}, 3.0, {"c"}, {}}},
         {}},
        {"flush commits the confident tail regardless of horizons",
         {},
         {{{w("one", 0.0, 0.3), w("two", 2.7, 2.8, 0.5f), w("uh", 2.8, 2.9, 0.2f), w("three", 2.9, 3.0)},
           3.0,
           {"one"},
           {"two", "uh", "three"}},
          {{}, 0, {"two", "three"}, {}, true},
          // The next ingest continues after the flushed words.
          {{w("two", 2.7, 2.8), w("three", 2.9, 3.0), w("four", 3.1, 3.3)}, 4.5, {"four"}, {}}},
         {"one", "two", "three", "four"}},
        {"flush with an empty tail hands on nothing",
         {},
         {{{w("one", 0.0, 0.3)}, 2.0, {"one"}, {}}, {{}, 0, {}, {}, true}, {{}, 0, {}, {}, true}},
         {"one"}},
        {"punctuation amendment inside the window",
         {},
         {{{w("bonjour", 0.0, 0.4), w("monde", 0.5, 1.1)}, 1.8, {"bonjour"}, {"monde"}},
          // 1.85 − 1.5 = 0.35: "bonjour" (end 0.4) may still take the comma.
          {{w("bonjour,", 0.0, 0.4), w("monde.", 0.5, 1.1)}, 1.85, {"monde."}, {}}},
         {"bonjour,", "monde."}},
        {"no amendment outside the window",
         {},
         {{{w("bonjour", 0.0, 0.4)}, 1.8, {"bonjour"}, {}}, {{w("bonjour!", 0.0, 0.4)}, 1.95, {}, {}}},
         {"bonjour"}},
        {"a different spelling is not an amendment",
         {},
         {{{w("l'été", 0.0, 0.4)}, 1.3, {"l'été"}, {}},
          {{w("l’été.", 0.0, 0.4), w("Bonjour", 0.45, 0.55)}, 1.4, {"Bonjour"}, {}}},
         {"l'été", "Bonjour"}},
        {"amendment may also drop a mark",
         {},
         {{{w("oui?", 0.0, 0.4)}, 1.3, {"oui?"}, {}}, {{w("oui", 0.0, 0.4)}, 1.4, {}, {}}},
         {"oui"}},
    };
}

class StreamingWordMergerScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(StreamingWordMergerScenario, HandsOnTheExpectedWords) {
    const Scenario& s = GetParam();
    StreamingWordMerger merger;
    if (!s.alreadyCommitted.empty()) {
        // A hypothesis far past its words commits them all, forced.
        const double t = s.alreadyCommitted.back().end + 10.0;
        // TimedWord values are compared here, not just texts. A failure ends the scenario, because
        // its steps assume exactly this history.
        ASSERT_EQ(merger.ingest(s.alreadyCommitted, t).newlyCommitted, s.alreadyCommitted);
    }
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        if (step.flush) {
            EXPECT_EQ(texts(merger.flush()), step.committed) << "step " << i;
            EXPECT_TRUE(merger.volatileTail().empty());
            continue;
        }
        const TimedWordDelta delta = merger.ingest(step.hypothesis, step.audioTime);
        EXPECT_EQ(texts(delta.newlyCommitted), step.committed) << "step " << i;
        EXPECT_EQ(texts(delta.volatileTail), step.tail) << "step " << i;
        EXPECT_EQ(delta.audioTime, step.audioTime);
        EXPECT_EQ(merger.volatileTail(), delta.volatileTail);
        // The hypothesis is remembered whole, including words just committed or discarded, because
        // the next ingest judges stability against it.
        EXPECT_EQ(merger.previousHypothesis(), step.hypothesis);
    }
    if (!s.finalCommittedRecord.empty()) {
        EXPECT_EQ(texts(merger.committed()), s.finalCommittedRecord);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and rejects duplicates,
// so scenario names must still differ once their spaces and marks have become underscores.
INSTANTIATE_TEST_SUITE_P(Rules, StreamingWordMergerScenario, ::testing::ValuesIn(scenarios()), [](const auto& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(StreamingWordMerger, DefaultConfiguration) {
    const StreamingWordMerger::Configuration c;
    EXPECT_DOUBLE_EQ(c.commitHorizon, 0.32);
    EXPECT_DOUBLE_EQ(c.forcedCommitHorizon, 0.8);
    EXPECT_EQ(c.joinSearchDepth, 16);
    EXPECT_EQ(c.minimumJoinLength, 2);
    EXPECT_DOUBLE_EQ(c.joinTolerance, 1.0);
    EXPECT_DOUBLE_EQ(c.punctuationAmendmentWindow, 1.5);
    EXPECT_FLOAT_EQ(c.minimumConfidence, 0.35f);
    // The time fallback takes words from 0.04 s before the committed end onwards (1.06 for an end
    // at 1.1). With nothing committed, minus infinity lets every word count as new.
    EXPECT_EQ(StreamingWordMerger().lastCommittedEnd(), -std::numeric_limits<double>::infinity());
}

// The first ingest commits the word, as 1.3 − 0.8 = 0.5 lies past its end at 0.4. In the second,
// the same form starts 0.1 s later and is still inside the amendment window, so only the text
// changes: the later times and higher confidence are ignored, and no second word is added.
TEST(StreamingWordMerger, AmendmentKeepsNormalizedFormTimesAndConfidence) {
    StreamingWordMerger merger;
    merger.ingest({w("Bonjour", 0.0, 0.4, 0.6f)}, 1.3);
    merger.ingest({w("Bonjour…", 0.1, 0.5, 0.99f)}, 1.35);
    ASSERT_EQ(merger.committed().size(), 1u);
    const TimedWord& word = merger.committed()[0];
    EXPECT_EQ(word.text, "Bonjour…");
    EXPECT_EQ(word.normalized, "bonjour");
    EXPECT_EQ(word.start, 0.0);
    EXPECT_EQ(word.end, 0.4);
    EXPECT_EQ(word.confidence, 0.6f);
}

TEST(StreamingWordMerger, LastCommittedEndIsTheGreatestEnd) {
    StreamingWordMerger merger;
    // Both words are committed at once, but the second ends at 0.6, before the first, so the end
    // of the last word in the list would not do.
    merger.ingest({w("long", 0.0, 1.5), w("short", 0.2, 0.6)}, 5.0);
    EXPECT_EQ(merger.lastCommittedEnd(), 1.5);
    // This word ends after the forced limit of 4.2, so it waits in the tail and moves the
    // committed end only when flush commits it.
    merger.ingest({w("tail", 4.7, 4.9)}, 5.0);
    merger.flush();
    EXPECT_EQ(merger.lastCommittedEnd(), 4.9);
}

TEST(StreamingWordMerger, JoinSearchIsBoundedToTheNewestCommittedWords) {
    StreamingWordMerger merger;
    Words history;
    for (int i = 0; i < 40; ++i) history.push_back(w("w" + std::to_string(i), i * 0.5, i * 0.5 + 0.4));
    merger.ingest(history, 100.0);
    ASSERT_EQ(merger.committed().size(), 40u);
    // A hypothesis repeating the last 16 committed words (and one older one in
    // front, outside the search) joins after them.
    Words hypothesis(history.begin() + 23, history.end());
    hypothesis.push_back(w("new", 20.0, 20.3));
    // joinIndex gives the position of the first new word. Words 23 to 39 fill positions 0 to 16,
    // the 16-word run matches from position 1, and "new" sits at 17 of 18 entries.
    EXPECT_EQ(merger.joinIndex(hypothesis), hypothesis.size() - 1);
}

TEST(StreamingWordMerger, SameWordNeedsEqualFormsAndCloseStarts) {
    // Case, accents and the comma do not count in the compared form, and a start shift of 0.2 s is
    // still close enough; the ends may differ.
    EXPECT_TRUE(StreamingWordMerger::isSameWord(w("Été,", 1.0, 1.2), w("ete", 1.2, 1.5)));
    EXPECT_FALSE(StreamingWordMerger::isSameWord(w("ete", 1.0, 1.2), w("ete", 1.25, 1.5)));
    EXPECT_FALSE(StreamingWordMerger::isSameWord(w("été", 1.0, 1.2), w("étés", 1.0, 1.2)));
}

}  // namespace
}  // namespace tessarine
