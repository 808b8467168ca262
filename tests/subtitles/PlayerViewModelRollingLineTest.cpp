// The rolling line of engines without timed words: filtering, tokens,
// partial and final segments, full lines, snapshots, slots and the clears.

#include "PlayerViewModelFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

// Joins "w1" to "wn" with single spaces: n = 3 gives "w1 w2 w3" and n = 0 an empty string. Each
// word carries its position, so an expected text tells exactly which words a line kept. A shorter
// text is a prefix of a longer one, as the growing partials of one utterance are.
std::string rollingWordsText(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i == 1 ? "" : " ") + ("w" + std::to_string(i));
    return out;
}

class PlayerViewModelRollingLine : public testsupport::PlayerViewModelFixture {
public:
    // Brings the coordinator up on the remote engine, which has no timed words. The engine is
    // chosen before make() and start(), and the assertion proves that the start did not take the
    // timed road. A failed ASSERT in a helper leaves only the helper, so the calling test would
    // still go on.
    void startRolling() {
        chooseRemoteEngine();
        make();
        start();
        ASSERT_FALSE(vm().usesTimedPipeline());
        translator.answerWith(testing::ScriptedTranslator::always("x"));
    }
    // Emits one result and gives the main queue two turns, so that the result and the work its
    // first turn leaves behind are done before the test reads the state.
    void say(const std::string& text, bool isFinal) {
        remote->emitText(text, isFinal);
        queue.runPending();
        queue.runPending();
    }
};

TEST_F(PlayerViewModelRollingLine, HallucinationsAndBlanksAreDropped) {
    startRolling();
    // The flag tells whether the text is kept. A match needs the whole text, blanks around it
    // aside: "  OK \n" is dropped, while the dot of "Thank you." and the further word of "Okay
    // then" let those through.
    const std::vector<std::pair<std::string, bool>> table{
        {"Thank you", false},        {"  OK \n", false},  {"Thank you.", true},
        {"thank you so much", true}, {"Okay then", true}, {"tschüss", false},
    };
    for (const auto& [text, taken] : table) {
        SCOPED_TRACE(text);
        const std::size_t before = vm().state().segmentHistory.size();
        log.clear();
        say(text, true);
        // The texts are said as finals, because a kept final adds one history entry. A partial
        // this short would leave the history alone and prove nothing.
        EXPECT_EQ(vm().state().segmentHistory.size() - before, taken ? 1u : 0u);
        if (!taken) {
            EXPECT_EQ(log.linesStartingWith("⏭️ Ignoring speech hallucination: ").size(), 1u);
        }
    }
    log.clear();
    // A blank text is dropped without the hallucination line, so the log stays empty.
    say(" \n  ", false);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlayerViewModelRollingLine, TokensCarryTheKeyLemmaTheGlossAndTheLevel) {
    words.add("hello", {"bonjour"});
    words.add("there", {});
    startRolling();
    UserProfile p = profile.userProfile();
    // The language changes after the start and the segment must still say "de", so it comes from
    // the profile as it stands when the result is placed.
    p.targetLanguage = Language::german;
    profile.setUserProfile(p);
    say("Hello, there extraordinary", true);
    const Segment& s = vm().state().segmentHistory.back();
    ASSERT_EQ(s.tokens.size(), 3u);
    EXPECT_EQ(s.tokens[0].text, "Hello,");
    // The lookup key is the word in lower case without its comma. The token's text keeps both, so
    // the shown line reads as it was spoken.
    EXPECT_EQ(s.tokens[0].lemma, "hello");
    EXPECT_EQ(s.tokens[0].translation, "bonjour");
    EXPECT_EQ(s.tokens[0].cefrLevel, CEFRLevel::a2);  // "hello": 5 characters
    EXPECT_EQ(s.tokens[1].translation, "");           // an entry without a gloss
    // No entry gives nullopt, while an entry without a gloss gives an empty string. The gloss line
    // below treats the two differently.
    EXPECT_EQ(s.tokens[2].translation, std::nullopt);
    // "extraordinary" has 13 characters, against the 5 of "hello" that give a2.
    EXPECT_EQ(s.tokens[2].cefrLevel, CEFRLevel::c1);
    // A word without an entry stands for itself, and an empty gloss still takes its place between
    // two spaces: "bonjour", "" and "extraordinary" join with a double space in the middle.
    EXPECT_EQ(s.translatedText, "bonjour  extraordinary");
    EXPECT_EQ(s.language, "de");  // the learner's language, not always "en"
    EXPECT_EQ(s.confidence, 0.9f);
}

TEST_F(PlayerViewModelRollingLine, NumbersAndNamesInsideASentenceGetNoLevel) {
    startRolling();
    nlohmann::json list = nlohmann::json::array();
    // "met" is the one listed word; its rank of 800 is expected to give a2. The other words have
    // no rank to go by.
    list.push_back({{"word", "met"}, {"rank", 800}, {"frequency", 1.0}, {"cumulativeCoverage", 0.5}});
    atomicWriteFile(resources.path() / "frequency-en.json", nlohmann::json{{"language", "en"}, {"words", list}}.dump());
    // The file must be on disk before the load is asked for, and the queue runs before the
    // sentence is said, so that the scorer knows the list by then.
    scorer.ensureLoaded(Language::english);
    queue.runPending();
    say("Anna met Gerald in 2024. Gerald", true);
    const Segment& s = vm().state().segmentHistory.back();
    ASSERT_EQ(s.tokens.size(), 6u);
    // A capital counts as a name only inside a sentence. "Anna" opens the first one and the second
    // "Gerald" follows the dot of "2024.", so both keep a level, while the first "Gerald" and the
    // number get none.
    const std::vector<std::optional<CEFRLevel>> expected{CEFRLevel::a2, CEFRLevel::a2, std::nullopt,
                                                         CEFRLevel::a1, std::nullopt,  CEFRLevel::b1};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.tokens[i].cefrLevel, expected[i]) << s.tokens[i].text;
}

TEST_F(PlayerViewModelRollingLine, TheGlossLineTakesTheLastWordsOfTheSetting) {
    startRolling();
    // A setting of 0 does not mean an empty line: it falls back to six words, w3 to w8. With 3 the
    // line is w6 to w8. None of these words has an entry, so the gloss is made of the words
    // themselves.
    for (const auto& [setting, expected] :
         std::vector<std::pair<int, std::string>>{{0, "w3 w4 w5 w6 w7 w8"}, {3, "w6 w7 w8"}}) {
        defaults.setValue("translationWordsMax", setting);
        say(rollingWordsText(8), true);
        EXPECT_EQ(vm().state().segmentHistory.back().translatedText, expected);
    }
}

TEST_F(PlayerViewModelRollingLine, AFullLineKeepsItsLastWords) {
    startRolling();
    // 25 words still fit in the line; the 26th makes it full.
    say(rollingWordsText(25), false);
    EXPECT_EQ(vm().state().segments.size(), 1u);
    EXPECT_EQ(vm().currentPartialSegment()->tokens.size(), 25u);
    // Counted after the 25-word partial, because long partials put snapshots of their own in the
    // history.
    const std::size_t before = vm().state().segmentHistory.size();
    say(rollingWordsText(26), false);
    // The whole text goes to the history before the line is cut, so the words that leave the line
    // are not lost.
    EXPECT_EQ(vm().state().segmentHistory.back().originalText, rollingWordsText(26));
    EXPECT_GT(vm().state().segmentHistory.size(), before);
    ASSERT_EQ(vm().state().segments.size(), 1u);
    // Twelve words stay: 26 - 12 = 14 are dropped, so the line begins at w15.
    EXPECT_EQ(vm().state().segments[0].originalText, "w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26");
    // The shortened line is still the open partial. If the two ids differed, the next result would
    // not find the line it has to replace.
    EXPECT_EQ(vm().currentPartialSegment()->id, vm().state().segments[0].id);
    EXPECT_TRUE(log.contains("🔄 Line full - kept last 12 words, translation stays visible until timer expires"));
}

TEST_F(PlayerViewModelRollingLine, SingleWordModeKeepsOneWord) {
    UserProfile p = profile.userProfile();
    p.displayPreferences.originalTextDisplayMode = WordDisplayMode::singleWord;
    profile.setUserProfile(p);
    startRolling();
    // The word kept is the last one, as in the cut of a full line.
    say("two words", false);
    ASSERT_EQ(vm().state().segments.size(), 1u);
    EXPECT_EQ(vm().state().segments[0].originalText, "words");
}

TEST_F(PlayerViewModelRollingLine, SnapshotsEverySixWords) {
    startRolling();
    // Each step lists the whole history so far. A snapshot holds a multiple of six words: 5 words
    // give none, 7 add nothing to the one taken at 6, and 13 add the first 12.
    const std::vector<std::pair<int, std::vector<std::string>>> steps{
        {5, {}},
        {6, {rollingWordsText(6)}},
        {7, {rollingWordsText(6)}},
        {13, {rollingWordsText(6), rollingWordsText(12)}}};
    for (const auto& [n, snapshots] : steps) {
        say(rollingWordsText(n), false);
        EXPECT_EQ(historyTexts(), snapshots) << n;
    }
    // A new utterance repeating a known text adds no snapshot.
    say(rollingWordsText(13), true);
    // The second utterance passes the six-word mark just as the first did, but its six words are
    // in the history already. The third entry is the 13-word final.
    say(rollingWordsText(5), false);
    say(rollingWordsText(6), false);
    EXPECT_EQ(historyTexts(),
              (std::vector<std::string>{rollingWordsText(6), rollingWordsText(12), rollingWordsText(13)}));
}

TEST_F(PlayerViewModelRollingLine, FinalsReplaceTheirPartialOrAreAppendedAndTakeTheNextSlot) {
    startRolling();
    const double t = vm().state().currentTime;
    say("first line here", false);
    // Kept to show that the final takes over the partial's id, so the line changes in place and is
    // not added a second time.
    const Uuid partial = vm().currentPartialSegment()->id;
    say("first line here now", true);
    ASSERT_EQ(vm().state().segments.size(), 1u);
    EXPECT_EQ(vm().state().segments[0].id, partial);
    EXPECT_FALSE(vm().currentPartialSegment());
    // The final before closed the partial, so this one has nothing to replace and is appended.
    say("second line without partial", true);
    ASSERT_EQ(vm().state().segments.size(), 2u);
    // Each final takes a slot of 5 seconds from the current time and moves that time to the slot's
    // end: t to t + 5, then t + 5 to t + 10. The partial moved nothing.
    EXPECT_EQ(vm().state().segments[0].start, t);
    EXPECT_EQ(vm().state().segments[0].end, t + 5);
    EXPECT_EQ(vm().state().segments[1].start, t + 5);
    EXPECT_EQ(vm().state().segments[1].end, t + 10);
    EXPECT_EQ(vm().state().currentTime, t + 10);
}

TEST_F(PlayerViewModelRollingLine, InactivityClearsAfterFiveMinutesWhileCapturing) {
    startRolling();
    say(rollingWordsText(3), false);
    // The limit is 300 seconds after the last result: at 299 the line is still shown, and 1.5
    // seconds later, at 300.5, it is gone.
    queue.advance(seconds(299));
    EXPECT_TRUE(vm().state().currentSegment);
    queue.advance(seconds(1.5));
    EXPECT_FALSE(vm().state().currentSegment);
    EXPECT_FALSE(vm().currentPartialSegment());
    EXPECT_TRUE(log.contains("🧹 Cleared subtitles due to inactivity"));
    EXPECT_FALSE(vm().isLiveTranslationTimerRunning());
}

TEST_F(PlayerViewModelRollingLine, AResultPlacedAfterTheStopArmsTheShortClear) {
    startRolling();
    // The engine hands this text over while it is being stopped, so it is placed when the capture
    // is already ending. Then 30.5 seconds are enough for the clear, not the five minutes of a
    // running capture.
    remote->setPendingText("the last words");
    stop();
    ASSERT_TRUE(vm().isInactivityClearArmed());
    queue.advance(seconds(30.5));
    EXPECT_FALSE(vm().state().currentSegment);
}

TEST_F(PlayerViewModelRollingLine, TheSourceOfATokenPrefersTheShownSegment) {
    startRolling();
    say("one two three", true);
    Segment older = vm().state().segmentHistory.back();
    older.id = Uuid::random();
    // The copy has a new id but the same token ids, so the token is found in two entries. The
    // search must return the shown one, not the first that matches.
    vm().addToHistory(older);  // same tokens in a newer entry, now shown
    const ClickableToken token = older.tokens[1];
    const auto found = vm().segmentContainingToken(token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, older.id);
    ClickableToken unknown;
    unknown.id = Uuid::random();
    EXPECT_FALSE(vm().segmentContainingToken(unknown));
}

TEST_F(PlayerViewModelRollingLine, ResultsArePlacedInTheOrderTheyArrived) {
    startRolling();
    // Two results in one turn: the older partial's lookups cannot overtake
    // the final that follows it.
    remote->emitText(rollingWordsText(12), false);
    remote->emitText(rollingWordsText(3), true);
    queue.runPending();
    queue.runPending();
    queue.runPending();
    // The three-word final closes the line that the twelve-word partial opened. Placed the other
    // way round, the partial would be left open after its utterance had ended.
    EXPECT_FALSE(vm().currentPartialSegment());
    EXPECT_EQ(vm().state().currentSegment->originalText, rollingWordsText(3));
    // A final is never skipped.
    remote->emitText("a final one", true);
    remote->emitText("a partial after", false);
    queue.runPending();
    queue.runPending();
    queue.runPending();
    EXPECT_EQ(historyTexts().back(), "a final one");
    EXPECT_EQ(vm().currentPartialSegment()->originalText, "a partial after");
}

TEST_F(PlayerViewModelRollingLine, AnOlderResultWhoseLookupsFinishLastIsStillPlacedFirst) {
    startRolling();
    struct Case {
        std::string first;
        bool firstFinal;
        std::string second;
        bool secondFinal;
        std::vector<std::string> historyAdded;
        std::optional<std::string> partial;  // the open line afterwards
    };
    // The partials here have fewer than six words, so no snapshot gets into the history and
    // historyAdded lists finals alone.
    const std::vector<Case> table{
        // The older partial is skipped (or would be overwritten), never over the final.
        {rollingWordsText(4), false, rollingWordsText(5), true, {rollingWordsText(5)}, std::nullopt},
        // The final stays in the history, the newer partial stays open.
        {"a final one", true, "a partial after", false, {"a final one"}, "a partial after"},
        // The older partial never replaces the newer one.
        {rollingWordsText(3), false, rollingWordsText(4), false, {}, rollingWordsText(4)},
        // Finals in the order they were spoken.
        {"first final words",
         true,
         "second final words",
         true,
         {"first final words", "second final words"},
         std::nullopt},
    };
    // Runs the queue until a turn finds nothing to do. The limit of 50 turns keeps work that posts
    // itself again from hanging the test.
    const auto settle = [this] {
        for (int i = 0; i < 50 && queue.runPending() > 0; ++i) {
        }
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.first + " / " + c.second);
        // Two of the cases leave a partial open. It is closed before the counts are taken, so that
        // the next case does not write into an old line.
        if (vm().currentPartialSegment()) sayFinal("closing the line");
        const std::size_t before = vm().state().segmentHistory.size();
        const std::optional<Segment> shownBefore = vm().state().currentSegment;

        // The first result's lookups wait; the second's answer at once.
        words.holdNext(1);
        remote->emitText(c.first, c.firstFinal);
        settle();
        // Makes sure that the first result really is waiting; without a held lookup the order
        // would not be put to the test.
        ASSERT_EQ(words.heldCount(), 1u);
        remote->emitText(c.second, c.secondFinal);
        settle();
        // The second result waits for the first one to be placed.
        EXPECT_EQ(vm().state().segmentHistory.size(), before);
        EXPECT_EQ(vm().state().currentSegment ? vm().state().currentSegment->originalText : "",
                  shownBefore ? shownBefore->originalText : "");

        EXPECT_EQ(words.release(), 1u);
        settle();
        const auto& history = vm().state().segmentHistory;
        // Guards the loop below, which starts reading at the old size.
        ASSERT_GE(history.size(), before);
        std::vector<std::string> added;
        for (std::size_t i = before; i < history.size(); ++i) added.push_back(history[i].originalText);
        EXPECT_EQ(added, c.historyAdded);
        const auto partial = vm().currentPartialSegment();
        EXPECT_EQ(partial ? std::optional<std::string>(partial->originalText) : std::nullopt, c.partial);
        ASSERT_TRUE(vm().state().currentSegment);
        // Whichever kinds the two results are, the one spoken last is the one shown in the end.
        EXPECT_EQ(vm().state().currentSegment->originalText, c.second);
        ASSERT_FALSE(vm().state().segments.empty());
        EXPECT_EQ(vm().state().segments.back().originalText, c.second);
    }
}

}  // namespace
}  // namespace tessarine
