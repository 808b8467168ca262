// Browsing the history: cue stepping on the timed pipeline, word windows on
// the rolling line, their translations and the return to live.

#include "PlayerViewModelFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

using ::testing::ElementsAre;

// Steps backward and forward through the history and checks the shown segment, the history index
// and the translation requests. On the timed pipeline a step moves by one history entry and asks
// for a live translation, which is stored under the entry. On the rolling line a step moves a
// window of words over the joined tokens of the entries and asks for an aligned translation after
// a wait. Words are numbered through the whole history, so the shown text tells its own position.
// Translations wait in the scripted translator until a test answers them and runs the queue.
class PlayerViewModelHistory : public testsupport::PlayerViewModelFixture {
public:
    // A history entry of `count` words "w<first>" … "w<first + count - 1>".
    static Segment entry(int first, int count) {
        // Text and tokens are built together, so the joined token texts equal the original text.
        // The ids are random, which lets a test follow one token from the history into a window.
        Segment segment;
        segment.id = Uuid::random();
        for (int i = first; i < first + count; ++i) {
            ClickableToken token;
            token.id = Uuid::random();
            token.text = "w" + std::to_string(i);
            token.lemma = token.text;
            segment.tokens.push_back(token);
            segment.originalText += (i == first ? "" : " ") + token.text;
        }
        return segment;
    }
    // `total` history words in entries of `perEntry` words.
    void fillWords(int total, int perEntry = 5) {
        // The last entry takes what is left: 20 words give entries starting at 0, 5, 10 and 15,
        // while 7 words would give one of five and one of two.
        for (int at = 0; at < total; at += perEntry) vm().addToHistory(entry(at, std::min(perEntry, total - at)));
    }
    // The words "w<from>" … "w<to - 1>" joined.
    static std::string words(int from, int to) {
        // The end is exclusive, as in the coordinator's window end: words(4, 12) runs from "w4" to
        // "w11".
        std::string out;
        for (int i = from; i < to; ++i) out += (i == from ? "" : " ") + ("w" + std::to_string(i));
        return out;
    }
    std::string shownText() const {
        const auto& current = coordinator->state().currentSegment;
        return current ? current->originalText : "<none>";
    }
    // A running capture on the on-device (timed) engine, with `count`
    // history entries "cue 0" … .
    void timedWithEntries(int count) {
        make();
        start();
        ASSERT_TRUE(vm().usesTimedPipeline());
        for (int i = 0; i < count; ++i) {
            Segment s = entry(i, 1);
            // Replaces the text but leaves the token as it was, so "cue 3" in an expectation can
            // only have come from the entry's text.
            s.originalText = "cue " + std::to_string(i);
            vm().addToHistory(s);
        }
    }
    std::size_t alignedRequests() const {
        // Counts the requests made for word windows. Cue steps ask with the live kind and are not
        // included.
        std::size_t n = 0;
        for (const auto& r : translator.requests())
            if (r.kind == testing::ScriptedTranslator::Kind::aligned) ++n;
        return n;
    }
};

// The one entry is already the shown one, so the step has nowhere to go and does not switch to
// history mode. Word windows differ: there a back that finds no older window still enters the
// mode.
TEST_F(PlayerViewModelHistory, CueSteppingWithOneEntryStaysLive) {
    timedWithEntries(1);
    log.clear();
    vm().historyBack();
    EXPECT_TRUE(log.contains("⬅️ History: already at oldest cue"));
    EXPECT_FALSE(vm().state().isInHistoryMode);
    EXPECT_EQ(shownText(), "cue 0");
}

TEST_F(PlayerViewModelHistory, CueSteppingWithFiveEntriesWalksBackAndForwardToLive) {
    timedWithEntries(5);
    struct Step {
        bool back;
        std::string shown;
        std::string previous;
        bool inHistory;
    };
    // The start is live on "cue 4", index 4. The steps move to indexes 3, 2, 3 and 4, and reaching
    // the newest index ends history mode without a call to returnToLive.
    const std::vector<Step> steps{
        {true, "cue 3", "cue 2", true},
        {true, "cue 2", "cue 1", true},
        {false, "cue 3", "cue 2", true},
        {false, "cue 4", "cue 3", false},  // onto the newest entry: live again
    };
    for (const auto& step : steps) {
        step.back ? vm().historyBack() : vm().historyForward();
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(shownText(), step.shown);
        ASSERT_TRUE(vm().state().previousSegment);
        EXPECT_EQ(vm().state().previousSegment->originalText, step.previous);
        EXPECT_EQ(vm().state().isInHistoryMode, step.inHistory);
        // While browsing, the list is cut down to the shown cue; the one before it is offered
        // separately as the previous segment.
        ASSERT_EQ(vm().state().segments.size(), 1u);
        EXPECT_EQ(vm().state().segments[0].originalText, step.shown);
    }
    EXPECT_TRUE(log.contains("▶️ Returned to live mode"));
    EXPECT_EQ(vm().state().currentHistoryIndex, 4);

    // Forward while live does nothing; back to the oldest and past it.
    vm().historyForward();
    EXPECT_FALSE(vm().state().isInHistoryMode);
    // Four steps lead from index 4 to index 0, where there is no previous segment to show.
    for (int i = 0; i < 4; ++i) vm().historyBack();
    EXPECT_EQ(shownText(), "cue 0");
    EXPECT_FALSE(vm().state().previousSegment);
    // Without this clear, the line looked for next would not be tied to the fifth step back.
    log.clear();
    vm().historyBack();
    EXPECT_TRUE(log.contains("⬅️ History: already at oldest cue"));
    EXPECT_EQ(shownText(), "cue 0");
    EXPECT_EQ(vm().state().currentHistoryIndex, 0);
}

TEST_F(PlayerViewModelHistory, ACueTranslationIsStoredAndShownAtOnceNextTime) {
    timedWithEntries(3);
    vm().historyBack();  // cue 1, translation asked
    // The request is made from the queue, so the queue has to run before the translator is asked
    // what it received.
    queue.runPending();
    ASSERT_EQ(translator.requests().size(), 1u);
    EXPECT_EQ(translator.requests()[0].text, "cue 1");
    EXPECT_EQ(translator.requests()[0].kind, testing::ScriptedTranslator::Kind::live);
    translator.answerNext("réplique 1");
    queue.runPending();
    ASSERT_TRUE(vm().state().currentSegment);
    EXPECT_EQ(vm().state().currentSegment->translatedText, "réplique 1");
    EXPECT_TRUE(vm().state().currentSegment->hasFullSentenceTranslation);
    // In the list as stored, without the translation.
    EXPECT_EQ(vm().state().segments[0].translatedText, std::nullopt);

    // This request stays unanswered. Stepping forward gives it up, which is why no history
    // translation is running afterwards although the translator still holds it.
    vm().historyBack();  // cue 0: a new request
    queue.runPending();
    vm().historyForward();  // cue 1 again: stored, no request
    queue.runPending();
    // The two requests are the ones for cue 1 and cue 0; coming back to cue 1 added none.
    EXPECT_EQ(translator.requests().size(), 2u);
    EXPECT_EQ(vm().state().currentSegment->translatedText, "réplique 1");
    EXPECT_FALSE(vm().isHistoryTranslationRunning());

    // Back to live: the newest entry's translation is not stored yet.
    vm().returnToLive();
    // Cue 2 was shown live and never asked for while browsing, so the return starts with an empty
    // live translation and marks one as running.
    EXPECT_EQ(shownText(), "cue 2");
    EXPECT_EQ(vm().state().liveTranslation, "");
    EXPECT_TRUE(vm().state().isLiveTranslating);
}

TEST_F(PlayerViewModelHistory, AStepAwayCancelsTheCueTranslation) {
    timedWithEntries(4);
    vm().historyBack();  // cue 2
    queue.runPending();
    vm().historyBack();  // cue 1: the request for cue 2 is given up
    queue.runPending();
    ASSERT_EQ(translator.requests().size(), 2u);
    // Requests are numbered in the order they were made: 0 is cue 2, already left, and 1 is cue 1,
    // now shown. Answering the abandoned one first shows that it neither reaches the shown cue nor
    // enters the store.
    translator.answer(0, "late");
    translator.answer(1, "réplique 1");
    queue.runPending();
    EXPECT_EQ(vm().historyTranslations().count(vm().state().segmentHistory[2].id), 0u);
    EXPECT_EQ(vm().state().currentSegment->translatedText, "réplique 1");
}

// One setting and the windows it should lead to. An empty wordsPerLine leaves the setting unset,
// which is a different case from a value that cannot be used.
struct WindowCase {
    std::string name;
    int totalWords;
    std::optional<nlohmann::json> wordsPerLine;
    // After each back: the shown words [from, to), or none when the step
    // found the oldest window.
    std::vector<std::optional<std::pair<int, int>>> backs;
};

class PlayerViewModelHistoryWindows : public PlayerViewModelHistory,
                                      public ::testing::WithParamInterface<WindowCase> {};

// A back lowers the window's end by the step, but never below the step itself, so the oldest
// window stays full. With 20 words and a step of 8 the end goes to 12, showing words 4 to 11, then
// to 4, raised to 8, showing words 0 to 7. A third back finds the oldest window. With a step of 5
// the ends are 15, 10 and 5.
TEST_P(PlayerViewModelHistoryWindows, StepBackByWindowsOfTheSetting) {
    const auto& c = GetParam();
    if (c.wordsPerLine) defaults.setValue("wordsPerLine", *c.wordsPerLine);
    make();
    fillWords(c.totalWords);
    const std::string live = shownText();
    for (const auto& expected : c.backs) {
        // Cleared at each step, so the "oldest window" line can only belong to the back just made.
        log.clear();
        vm().historyBack();
        EXPECT_TRUE(vm().state().isInHistoryMode);
        if (expected) {
            EXPECT_EQ(shownText(), words(expected->first, expected->second));
            EXPECT_EQ(vm().state().historyWindowEnd, expected->second);
            ASSERT_EQ(vm().state().segments.size(), 1u);
            EXPECT_EQ(vm().state().segments[0].id, vm().state().currentSegment->id);
        } else {
            EXPECT_TRUE(log.contains("⬅️ History: already at oldest window"));
        }
    }
    // Holds for the five-word case: fewer words than one window means that the live line stays,
    // although history mode is on.
    if (c.totalWords < 8) {
        EXPECT_EQ(shownText(), live);  // nothing new shown
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerViewModelHistoryWindows,
    ::testing::Values(
        WindowCase{"TwentyWordsByEight", 20, nlohmann::json(8), {std::pair{4, 12}, std::pair{0, 8}, std::nullopt}},
        WindowCase{"FiveWordsByEight", 5, nlohmann::json(8), {std::nullopt}},
        WindowCase{
            "SettingZeroCountsAsEight", 20, nlohmann::json(0), {std::pair{4, 12}, std::pair{0, 8}, std::nullopt}},
        WindowCase{"SettingMissingCountsAsEight", 20, std::nullopt, {std::pair{4, 12}, std::pair{0, 8}, std::nullopt}},
        WindowCase{"SettingNotANumberCountsAsEight", 20, nlohmann::json("x"), {std::pair{4, 12}, std::pair{0, 8}}},
        WindowCase{"TwentyWordsByFive",
                   20,
                   nlohmann::json(5),
                   {std::pair{10, 15}, std::pair{5, 10}, std::pair{0, 5}, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlayerViewModelHistory, ForwardByWindowsReturnsToLiveAtTheEnd) {
    make();
    fillWords(20);
    // No setting is stored, so the step is 8 and this first back puts the end at 12.
    vm().historyBack();
    vm().historyBack();  // end 8
    vm().historyForward();
    EXPECT_EQ(shownText(), words(8, 16));
    EXPECT_TRUE(log.contains("➡️ History window: end=16/20 (step 8)"));
    vm().historyForward();  // 24 >= 20
    EXPECT_FALSE(vm().state().isInHistoryMode);
    EXPECT_EQ(vm().state().historyWindowEnd, std::nullopt);
    // The live line shows a whole history entry, not a window, so it has five words here and not
    // eight.
    EXPECT_EQ(shownText(), words(15, 20));  // the newest entry
    ASSERT_EQ(vm().state().segments.size(), 1u);
    // Forward while live does nothing.
    vm().historyForward();
    EXPECT_FALSE(vm().state().isInHistoryMode);
}

TEST_F(PlayerViewModelHistory, TheWindowSegmentCarriesTheLearnersLanguageAndTheTokensAsStored) {
    UserProfile p = profile.userProfile();
    p.targetLanguage = Language::german;
    profile.setUserProfile(p);
    make();
    fillWords(20);
    // Entries hold five words, so token 1 of entry 2 is word 2 * 5 + 1 = 11. The window covers
    // words 4 to 11, which makes it the last of its eight tokens.
    const auto storedID = vm().state().segmentHistory[2].tokens[1].id;  // word 11
    vm().historyBack();
    // A reference into the coordinator's state: read it before another step replaces the current
    // segment.
    const auto& window = *vm().state().currentSegment;
    EXPECT_EQ(window.language, "de");
    EXPECT_EQ(window.confidence, 1.0f);
    EXPECT_EQ(window.start, 0);
    ASSERT_EQ(window.tokens.size(), 8u);
    EXPECT_EQ(window.tokens[7].id, storedID);
    // The id comes from the window's end and the total word count, here 12 of 20, and not from a
    // random source.
    EXPECT_EQ(window.id, PlayerViewModel::historySegmentID(12, 20));
}

TEST_F(PlayerViewModelHistory, AdditionsWhileBrowsingLeaveTheShownWindowAndReturnShowsTheNewest) {
    make();
    fillWords(20);
    vm().historyBack();
    // Copied, because the additions and steps below change the state it comes from.
    const auto shown = *vm().state().currentSegment;
    const int index = vm().state().currentHistoryIndex;
    vm().addToHistory(entry(100, 3));
    EXPECT_EQ(vm().state().currentSegment->id, shown.id);
    EXPECT_EQ(vm().state().currentHistoryIndex, index);
    EXPECT_EQ(vm().state().historyWindowEnd, 12);
    // The three added words do not shift the window: 12 - 8 gives 4, raised to 8, just as without
    // them.
    vm().historyBack();  // counts from the oldest word: 12 - 8
    EXPECT_EQ(shownText(), words(0, 8));
    vm().returnToLive();
    EXPECT_EQ(shownText(), words(100, 103));
    EXPECT_EQ(vm().state().currentHistoryIndex, 4);
}

// The ends go to 32, 24 and 16 at 0, 0.3 and 0.6 s, and a window waits 0.8 s before it is
// translated. At 1.39 s the waits of the first two would be long over, so the absence of requests
// shows that a new step cancels the wait before it.
TEST_F(PlayerViewModelHistory, QuickWindowStepsTranslateOnlyTheLastAfterItsWait) {
    make();
    fillWords(40);
    vm().historyBack();
    queue.advance(seconds(0.3));
    vm().historyBack();
    queue.advance(seconds(0.3));
    vm().historyBack();  // words 8..15
    queue.advance(seconds(0.79));
    EXPECT_EQ(alignedRequests(), 0u);
    queue.advance(seconds(0.02));
    ASSERT_EQ(alignedRequests(), 1u);
    EXPECT_EQ(translator.requests().back().text, words(8, 16));

    translator.answerNext("fenêtre", {"a", "b"});
    queue.runPending();
    const auto& shown = *vm().state().currentSegment;
    EXPECT_EQ(shown.translatedText, "fenêtre");
    EXPECT_TRUE(shown.hasFullSentenceTranslation);
    EXPECT_THAT(*shown.alignedTranslations, ElementsAre("a", "b"));
    // A window's translation also reaches the segment in the list, whereas a cue's goes to the
    // current segment alone.
    ASSERT_EQ(vm().state().segments.size(), 1u);
    EXPECT_EQ(vm().state().segments[0].translatedText, "fenêtre");
}

TEST_F(PlayerViewModelHistory, AWindowKeepsItsIdAndIsTranslatedAgainWhenShownAgain) {
    make();
    fillWords(40);
    vm().historyBack();  // end 32
    const Uuid first = vm().state().currentSegment->id;
    queue.advance(seconds(1));
    translator.answerNext("une");
    queue.runPending();
    vm().historyBack();     // end 24
    // Brings the first window back under the same id but without its translation, since windows
    // are not stored. The window ending at 24 was left before its wait was over, so the total
    // below is two requests and not three.
    vm().historyForward();  // end 32 again
    EXPECT_EQ(vm().state().currentSegment->id, first);
    EXPECT_EQ(vm().state().currentSegment->translatedText, std::nullopt);
    queue.advance(seconds(1));
    EXPECT_EQ(alignedRequests(), 2u);

    // More words: the same end names another window.
    EXPECT_NE(PlayerViewModel::historySegmentID(32, 40), PlayerViewModel::historySegmentID(32, 41));
    EXPECT_EQ(PlayerViewModel::historySegmentID(32, 40), first);
    // Finding the prefix at position 0 shows that these ids differ in their last group alone.
    EXPECT_EQ(first.string().rfind("00000000-0000-0000-0000-", 0), 0u);
}

TEST_F(PlayerViewModelHistory, AWindowAnswerAfterTheLearnerMovedOnIsDropped) {
    make();
    fillWords(40);
    vm().historyBack();
    queue.advance(seconds(1));
    ASSERT_EQ(alignedRequests(), 1u);
    vm().historyBack();  // moves on while the first is translated
    // The second window has made no request yet because the clock stands still, so answer 0
    // belongs to words 24 to 31 and must not appear under words 16 to 23.
    translator.answer(0, "trop tard");
    queue.runPending();
    EXPECT_EQ(vm().state().currentSegment->translatedText, std::nullopt);
    EXPECT_EQ(shownText(), words(16, 24));
}

// Repeated words are kept: entries of two and three words give five tokens, with no merging of a
// snapshot and its final. Window positions count over this same list.
TEST_F(PlayerViewModelHistory, HistoryTokensAreEveryEntrysTokensInOrder) {
    make();
    vm().addToHistory(entry(0, 2));
    vm().addToHistory(entry(0, 3));  // a snapshot and its final hold the same words
    std::vector<std::string> texts;
    for (const auto& t : vm().historyTokens()) texts.push_back(t.text);
    EXPECT_THAT(texts, ElementsAre("w0", "w1", "w0", "w1", "w2"));
}

}  // namespace
}  // namespace tessarine
