/*
 * Checks that cue flush reasons turn into text and back by their exact case names, and that a
 * cue's text is its words joined by spaces. The conversion tests set a hand-written table against
 * the enum's own list of cases, while the text test refills one cue and reads its text again after
 * each change.
 */
#include "subtitles/SubtitleCue.h"

#include <gtest/gtest.h>

#include "TimedWordRun.h"

namespace tessarine {

namespace {

TEST(SubtitleCue, FlushReasonRawValuesAreTheCaseNames) {
    const std::pair<CueFlushReason, std::string_view> cases[] = {
        {CueFlushReason::sentenceEnded, "sentenceEnded"},
        {CueFlushReason::reachedTarget, "reachedTarget"},
        {CueFlushReason::overflowed, "overflowed"},
        {CueFlushReason::silence, "silence"},
        {CueFlushReason::idle, "idle"},
        {CueFlushReason::tooLong, "tooLong"},
        {CueFlushReason::finalFlush, "finalFlush"},
    };
    // A size mismatch stops the test here, before the loop can index past the shorter list. A
    // newly added reason fails until it gets a row.
    ASSERT_EQ(allCases<CueFlushReason>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allCases<CueFlushReason>()[i], cases[i].first);
        EXPECT_EQ(rawValue(cases[i].first), cases[i].second);
        EXPECT_EQ(fromRawValue<CueFlushReason>(cases[i].second), cases[i].first);
    }
}

TEST(SubtitleCue, FlushReasonFromRawValueIsExact) {
    EXPECT_EQ(fromRawValue<CueFlushReason>("silence"), CueFlushReason::silence);
    // No case folding, no trimming and no other spelling: near misses give nullopt.
    for (std::string_view text : {"Silence", "SILENCE", " silence", "silence ", "", "final_flush", "toolong"}) {
        EXPECT_EQ(fromRawValue<CueFlushReason>(text), std::nullopt) << text;
    }
}

TEST(SubtitleCue, TextJoinsTheWordsWithSingleSpaces) {
    SubtitleCue cue;
    EXPECT_EQ(cue.text(), "");
    cue.words = tessarine::testing::timedWords("Bonjour, tout le monde !");
    EXPECT_EQ(cue.text(), "Bonjour, tout le monde !");
    cue.words = tessarine::testing::timedWords("seul");
    EXPECT_EQ(cue.text(), "seul");
}

}  // namespace

}  // namespace tessarine
