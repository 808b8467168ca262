// The timed cue pipeline on the manual clock: scripted word deltas from the
// timed engine, a scripted translation answered on demand and a word table
// answering through the main queue.

#include "PlayerViewModelFixture.h"

#include "platform/Files.h"
#include "subtitles/WordLevelEstimate.h"

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

namespace tessarine {

// Lets a test put the coordinator into a state, such as paused or browsing the history, without
// going through the action that leads there.
struct PlayerViewModelTestAccess {
    // Passes the change on to the coordinator's own modify(), so the test's change takes the same
    // way as one the coordinator makes.
    template <typename F>
    static void modify(PlayerViewModel& vm, F&& change) {
        vm.modify(std::forward<F>(change));
    }
};

namespace testsupport {
namespace {

// Tests here steer three separate times: the speech time in clock_, moved by say(); the audio the
// engine has received, moved by engineAudioTo(); and the queue's manual clock, moved by
// queue.advance(). Moving one does not move the others, so a test on silence has to feed audio and
// also advance the queue.
class PlayerViewModelCuePipelineTest : public PlayerViewModelFixture {
protected:
    // The capture already runs when a test body begins. The assertion stops a test early if the
    // start did not choose the cue pipeline, since its expectations would mean nothing then.
    void SetUp() override {
        PlayerViewModelFixture::SetUp();
        make();
        start();
        ASSERT_TRUE(vm().cuePipelineActive());
    }

    // The words of `text`, 0.25 s each from `from` on.
    std::vector<TimedWord> timed(const std::string& text, double from) {
        // Splits at white space, so punctuation stays on its word. Each word lasts 0.22 s and
        // leaves a gap of 0.03 s: "Thank you." from 0 gives 0 to 0.22 and 0.25 to 0.47. An empty
        // text gives no words.
        std::vector<TimedWord> out;
        std::istringstream in(text);
        std::string w;
        double t = from;
        while (in >> w) {
            out.push_back(TimedWord::make(w, t, t + 0.22, 0.9f));
            t += 0.25;
        }
        return out;
    }
    // Commits `text` as one delta whose audio time is the end of its last
    // word, with `tail` as the provisional words.
    void say(const std::string& text, const std::string& tail = {}) {
        TimedWordDelta delta;
        delta.newlyCommitted = timed(text, clock_);
        // The 0.03 s closes the last word's gap, so the next call goes on in the same 0.25 s
        // steps. Two words from 0 end at 0.47 and leave the clock at 0.50. Without committed words
        // the clock stays.
        clock_ = delta.newlyCommitted.empty() ? clock_ : delta.newlyCommitted.back().end + 0.03;
        // The provisional words start after the committed ones but do not move clock_, so the
        // words of the next call take their place in time.
        delta.volatileTail = timed(tail, clock_);
        delta.audioTime = clock_;
        transducer->emit(delta, false);
        queue.runPending();
    }
    // Feeds the engine silence until its audio clock reads `t` seconds.
    void engineAudioTo(double t) {
        // Turns the time into a sample position at 16000 samples a second: 1.5 s is sample 24000.
        const auto target = static_cast<std::int64_t>(t * 16000);
        // The engine's audio only moves forward. This return also keeps the subtraction below
        // positive before it becomes unsigned.
        if (target <= engineSamples_) return;
        const auto frames = static_cast<std::uint32_t>(target - engineSamples_);
        auto buffer = std::make_shared<AudioPCMBuffer>(AudioCaptureEngine::outputFormat, frames);
        buffer->setFrameLength(frames);
        // The buffer begins at the first sample not yet fed, so successive calls give the engine
        // audio without gaps or overlaps.
        transducer->append(CapturedAudio{buffer, engineSamples_, false});
        engineSamples_ = target;
    }
    // The text "(none)" keeps a missing segment apart from a segment with empty text in a failure
    // message.
    std::string shown() {
        return vm().state().currentSegment ? vm().state().currentSegment->originalText : std::string("(none)");
    }
    void setState(const std::function<void(PlayerViewModel::State&)>& change) {
        PlayerViewModelTestAccess::modify(vm(), change);
    }

    // Both positions start at zero with each test, and a stop or a new start within a test does
    // not reset them.
    double clock_ = 0;
    std::int64_t engineSamples_ = 0;
};

// The rows fit characters / 14 + 1 seconds, kept between 2.5 and 5.5: 56 gives 5.0, 20 is raised
// to 2.5 and 80 is cut to 5.5. One waiting cue changes nothing, two take a fifth off (5.0 becomes
// 4.0) but never go below 2.5, and from three on the hold is 2.5.
TEST(PlayerViewModelCueHoldTest, HoldTimeByLengthAndQueue) {
    struct Case {
        std::size_t characters, waiting;
        double hold;
    };
    const std::vector<Case> cases{{20, 0, 2.5}, {56, 0, 5.0}, {80, 0, 5.5}, {56, 1, 5.0}, {56, 2, 4.0},
                                  {20, 2, 2.5}, {80, 2, 4.4}, {56, 3, 2.5}, {80, 7, 2.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(PlayerViewModel::cueHoldTime(c.characters, c.waiting), c.hold)
            << c.characters << " characters, " << c.waiting << " waiting";
}

TEST_F(PlayerViewModelCuePipelineTest, ACueIsShownAtOnceAndTheNextWithinATickAfterTheHold) {
    const std::string first = "The morning train was late again, and nobody was surprised.";  // 59 chars
    say(first);
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(vm().queuedCues().size(), 0u);
    say("Then the doors opened at the station.");
    EXPECT_EQ(vm().queuedCues().size(), 1u);
    // One cue is waiting by now, but the hold for none is the right one to use, as one waiting cue
    // does not shorten it. 59 / 14 + 1 gives the 5.214 s below.
    const double hold = PlayerViewModel::cueHoldTime(first.size(), 0);
    EXPECT_DOUBLE_EQ(hold, 5.2142857142857144);
    // Stops 0.05 s before the end of the hold. The next step of 0.15 s then ends 0.1 s after it,
    // which leaves room for one tick.
    queue.advance(seconds(hold - 0.05));
    EXPECT_EQ(shown(), first) << "held until its hold time is over";
    queue.advance(seconds(0.15));  // one tick past the hold
    EXPECT_EQ(shown(), "Then the doors opened at the station.");
    ASSERT_TRUE(vm().state().previousSegment);
    EXPECT_EQ(vm().state().previousSegment->originalText, first);
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{first, "Then the doors opened at the station."}));
}

TEST_F(PlayerViewModelCuePipelineTest, EarlyTranslationShowsAtOnceALateOneOnlyReachesTheHistory) {
    say("Nobody expected the storm to arrive so early.");
    EXPECT_TRUE(vm().state().isLiveTranslating) << "a spinner while the translation is awaited";
    say("The fishing boats stayed inside the harbour.");
    // Both cues have asked for a translation although only the first is on screen, which is how a
    // translation can be early.
    ASSERT_EQ(translator.requests().size(), 2u);
    EXPECT_EQ(translator.requests()[1].kind, testing::ScriptedTranslator::Kind::live);
    EXPECT_EQ(translator.requests()[1].source, Language::english);
    // Answers the waiting cue first. Its text must be kept aside until the cue is shown, and must
    // not appear under the first one.
    ASSERT_TRUE(translator.answer(1, "Les bateaux restèrent au port."));
    queue.runPending();
    EXPECT_EQ(vm().state().liveTranslation, "") << "not the shown cue's translation";
    // Longer than the first cue's hold: 45 characters give about 4.2 s.
    queue.advance(seconds(5.5));
    EXPECT_EQ(shown(), "The fishing boats stayed inside the harbour.");
    EXPECT_EQ(vm().state().liveTranslation, "Les bateaux restèrent au port.");
    EXPECT_FALSE(vm().state().isLiveTranslating);

    // The first cue has left the screen, so its answer may not replace the translation now shown;
    // it is stored under the segment's id.
    ASSERT_TRUE(translator.answer(0, "Personne n'attendait la tempête."));
    queue.runPending();
    EXPECT_EQ(vm().state().liveTranslation, "Les bateaux restèrent au port.");
    const Uuid firstSegment = vm().state().segmentHistory[0].id;
    ASSERT_TRUE(vm().historyTranslations().count(firstSegment));
    EXPECT_EQ(vm().historyTranslations().at(firstSegment), "Personne n'attendait la tempête.");
}

TEST_F(PlayerViewModelCuePipelineTest, HistoryModeAndAnOpenDefinitionRecordCuesWithoutPresentingThem) {
    say("The first line is shown as usual here.");
    // The displayed cue's id is remembered because it stays the same through both halves, even
    // when currentSegment moves on.
    const auto displayed = vm().displayedCueID();
    ASSERT_TRUE(displayed);

    // While the learner browses back, a new cue goes into the history only: it is not queued, and
    // neither the shown segment nor the previous one changes.
    setState([](PlayerViewModel::State& s) { s.isInHistoryMode = true; });
    say("A second line arrives while browsing back.");
    queue.advance(seconds(0.2));
    EXPECT_EQ(vm().queuedCues().size(), 0u);
    EXPECT_EQ(historyTexts().size(), 2u);
    EXPECT_EQ(shown(), "The first line is shown as usual here.") << "the browsed entry stays";
    EXPECT_EQ(vm().displayedCueID(), displayed);
    EXPECT_FALSE(vm().state().previousSegment);

    // Leaves history mode and opens a card in one change, so no tick can run between the two with
    // neither of them set.
    setState([](PlayerViewModel::State& s) {
        s.isInHistoryMode = false;
        s.showDefinitionFor = ClickableToken{};
    });
    say("A third line comes while a card is open.");
    queue.runPending();
    EXPECT_EQ(historyTexts().size(), 3u);
    EXPECT_EQ(shown(), "A third line comes while a card is open.") << "made current by the history";
    // The third line became the current segment through the history, not through a presentation,
    // so the displayed cue is still the first one.
    EXPECT_EQ(vm().displayedCueID(), displayed);
    EXPECT_FALSE(vm().state().previousSegment);
}

TEST_F(PlayerViewModelCuePipelineTest, PausedCuesPileUpThenEachIsHeldTwoAndAHalfSeconds) {
    say("This line is on screen before the pause.");
    setState([](PlayerViewModel::State& s) { s.isCapturePaused = true; });
    for (const char* line : {"One line waits in the queue for now.", "Another line waits in the queue too.",
                             "A third line also waits for the resume.", "And the fourth line waits at the end."})
        say(line);
    // Ten seconds is past the longest hold of 5.5 s, so it is the pause, and not the hold, that
    // keeps the four cues waiting.
    queue.advance(seconds(10));
    EXPECT_EQ(vm().queuedCues().size(), 4u);
    EXPECT_EQ(shown(), "This line is on screen before the pause.");

    setState([](PlayerViewModel::State& s) { s.isCapturePaused = false; });
    // The first line's hold ran out during the pause, so one tick is enough to bring up the next
    // cue.
    queue.advance(seconds(0.1));
    EXPECT_EQ(shown(), "One line waits in the queue for now.");  // three behind it: 2.5 s
    // This makes 2.4 s of the 2.5 s hold; the 0.2 s that follow go past its end.
    queue.advance(seconds(2.4));
    EXPECT_EQ(shown(), "One line waits in the queue for now.");
    queue.advance(seconds(0.2));
    EXPECT_EQ(shown(), "Another line waits in the queue too.");  // two behind: max(0.8 h, 2.5)
    EXPECT_EQ(vm().queuedCues().size(), 2u);
}

TEST_F(PlayerViewModelCuePipelineTest, IdleCutAfterASecondOfAudioWithoutWords) {
    say("we walked along the quiet river", "and then");  // 31 characters, no sentence end
    // The upcoming words are the committed words that no cue holds yet, followed by the
    // provisional ones.
    EXPECT_EQ(vm().state().upcomingWords,
              (std::vector<std::string>{"we", "walked", "along", "the", "quiet", "river", "and", "then"}));
    ASSERT_FALSE(vm().cueBuilder().pending().empty());
    // Six words from 0 end at 1.47 and clock_ is 1.50. Audio up to 2.40 makes 0.93 s without
    // words, just under the second needed.
    engineAudioTo(clock_ + 0.9);
    // Feeding audio is not enough: the queue has to advance so that a tick compares the audio time
    // with the last word.
    queue.advance(seconds(0.2));
    EXPECT_FALSE(vm().cueBuilder().pending().empty()) << "not yet a second without words";
    engineAudioTo(clock_ + 1.3);  // the last word ended 1.33 s ago
    queue.advance(seconds(0.2));
    EXPECT_TRUE(vm().cueBuilder().pending().empty());
    EXPECT_EQ(shown(), "we walked along the quiet river");
    EXPECT_EQ(vm().state().segmentHistory.size(), 1u);
    EXPECT_EQ(vm().state().upcomingWords, (std::vector<std::string>{"and", "then"}))
        << "the cut words no longer show as upcoming";
}

TEST_F(PlayerViewModelCuePipelineTest, ShortTextWaitsThroughTheIdleDelayThenClosesInSilence) {
    say("Thank you.");
    // The last word ended at 0.47 and the audio now reaches 1.50. That is more than a second of
    // silence, but ten characters are too few for the cut that the 31 characters of the test
    // before get.
    engineAudioTo(clock_ + 1.0);
    queue.advance(seconds(0.5));
    EXPECT_EQ(vm().cueBuilder().pending().size(), 2u) << "under 22 characters, before the idle delay";
    EXPECT_FALSE(vm().state().currentSegment);
    // Audio up to 2.50 makes 2.03 s of silence, after which the length no longer matters.
    engineAudioTo(clock_ + 2.0);
    queue.advance(seconds(0.5));
    EXPECT_TRUE(vm().cueBuilder().pending().empty());
    EXPECT_EQ(shown(), "Thank you.") << "after 2 s of silence the short line is a cue of its own";
}

TEST_F(PlayerViewModelCuePipelineTest, StopPresentsEveryWaitingCueAndNoSpinnerStays) {
    say("This line was shown long before the stop.");
    // Past the longest hold, so the next cue goes straight to its presenter instead of into the
    // queue.
    queue.advance(seconds(6));
    // The hold must be set before the cue arrives. It leaves one cue inside the presenter, two in
    // the queue and, further down, words not yet closed into a cue: the three places a stop has to
    // empty.
    words.holdNext(1);  // the presenter of the next cue waits on its first word
    say("First of the waiting lines comes here.");
    say("Second of the waiting lines comes next.");
    say("Third of the waiting lines comes last.");
    queue.advance(seconds(0.2));
    ASSERT_TRUE(vm().presentingCue());
    EXPECT_EQ(vm().presentingCue()->text(), "First of the waiting lines comes here.");
    EXPECT_EQ(vm().queuedCues().size(), 2u);
    // Without a sentence end these words stay pending, and only the stop makes a cue of them.
    say("three words pending");
    // Every cue translation is in before the stop.
    while (translator.answerNext("traduit")) {
    }
    queue.runPending();

    stop();
    // Four cues asked before the stop; the fifth request, at index 4, belongs to the cue made from
    // the pending words.
    ASSERT_EQ(translator.requests().size(), 5u) << "the final cue is translated too";
    translator.answer(4, "trois mots");
    queue.runPending();
    // Released only after the stop, so the held presenter finishes when its cue has already been
    // flushed. The five history entries below show that it adds no second copy.
    words.release();
    queue.runPending();

    const auto history = historyTexts();
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(history.begin() + 1, history.end()),
        (std::vector<std::string>{"First of the waiting lines comes here.", "Second of the waiting lines comes next.",
                                  "Third of the waiting lines comes last.", "three words pending"}));
    EXPECT_EQ(shown(), "three words pending");
    ASSERT_TRUE(vm().state().previousSegment);
    EXPECT_EQ(vm().state().previousSegment->originalText, "Third of the waiting lines comes last.");
    EXPECT_TRUE(vm().state().upcomingWords.empty());
    EXPECT_FALSE(vm().state().isLiveTranslating) << "no spinner left on the last cue";
    EXPECT_EQ(vm().state().liveTranslation, "trois mots");
    // Entries 1 to 3 are the cues that the stop flushed from the presenter and the queue. They
    // were on screen too briefly to matter, so their translations have to be found in the history.
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& entry = vm().state().segmentHistory[i];
        EXPECT_TRUE(vm().historyTranslations().count(entry.id))
            << entry.originalText << ": its translation survived the flush";
    }
    EXPECT_FALSE(vm().cuePipelineActive());
    EXPECT_FALSE(vm().isCueTickerRunning());
    EXPECT_FALSE(vm().presentingCue());

    // A delta after the flush changes nothing.
    say("Words after the stop are ignored.");
    EXPECT_EQ(historyTexts().size(), 5u);
}

TEST_F(PlayerViewModelCuePipelineTest, TheLastFlushedCueKeepsATranslationThatCameDuringTheFlush) {
    say("This line was shown just before the stop.");
    say("The waiting line is flushed at the stop.");
    ASSERT_EQ(vm().queuedCues().size(), 1u);
    // From here on requests are answered without the test's help. The line said next has no
    // sentence end, so its cue, its request and the answer all come within the stop.
    translator.answerWith(testing::ScriptedTranslator::always("prêt"));
    say("the words still pending");
    stop();
    EXPECT_EQ(shown(), "the words still pending");
    EXPECT_FALSE(vm().state().isLiveTranslating);
    // The flush must not clear the translation when it finishes, though the answer came before the
    // cue had settled on screen.
    EXPECT_EQ(vm().state().liveTranslation, "prêt");
}

TEST_F(PlayerViewModelCuePipelineTest, AStopWithNothingWaitingKeepsTheShownCue) {
    say("Only this line was ever shown on screen.");
    queue.advance(seconds(6));
    say("And then this one replaced it later on.");
    queue.advance(seconds(6));
    ASSERT_TRUE(vm().state().previousSegment);
    // With no cue waiting and no pending words, the stop leaves the shown line and only clears the
    // previous one. After a flush, in contrast, the previous segment is the last but one cue.
    stop();
    EXPECT_EQ(shown(), "And then this one replaced it later on.");
    EXPECT_FALSE(vm().state().previousSegment);
}

// The gloss puts a word's translation in its place and keeps words that have none. With no setting
// or with 0 the whole line is used; with 3 only its last three words are, which gives "the bons
// mots".
TEST_F(PlayerViewModelCuePipelineTest, GlossLengthFollowsTheSetting) {
    words.add("right", {"bons"});
    words.add("words.", {"mots"});
    struct Case {
        std::optional<int> setting;
        std::string gloss;
    };
    const std::string line = "It was not easy to find the right words.";
    const std::vector<Case> cases{{std::nullopt, "It was not easy to find the bons mots"},
                                  {0, "It was not easy to find the bons mots"},
                                  {3, "the bons mots"}};
    for (const auto& c : cases) {
        // The setting changes between lines without a new start, so the last row also shows that
        // it is read again for each cue.
        if (c.setting)
            defaults.setValue("translationWordsMax", *c.setting);
        else
            defaults.remove("translationWordsMax");
        say(line);
        // Lets the hold of the line before run out, so that the segment checked is the one just
        // said.
        queue.advance(seconds(6));
        ASSERT_TRUE(vm().state().currentSegment);
        EXPECT_EQ(vm().state().currentSegment->translatedText, c.gloss) << c.setting.value_or(-1);
    }
}

TEST_F(PlayerViewModelCuePipelineTest, WordTranslationsAreCachedPerNormalisedWord) {
    // Two glosses for one word, of which the first is used. The empty list on the next line stands
    // for a word that is known but has no gloss.
    words.add("garden", {"jardin", "potager"});
    words.add("house", {});
    say("The garden behind the house was quiet.");
    queue.runPending();
    const auto& tokens = vm().state().currentSegment->tokens;
    ASSERT_EQ(tokens.size(), 7u);
    EXPECT_EQ(tokens[1].translation, "jardin");
    // An empty translation and a missing one differ: "house" was found without a gloss, while
    // "The" was not found at all.
    EXPECT_EQ(tokens[4].translation, "") << "an entry without a gloss";
    EXPECT_FALSE(tokens[0].translation) << "an unknown word";
    EXPECT_EQ(vm().wordTranslationCache().at("garden"), "jardin");
    // Remembers how many lookups were made so far, so that only those of the second line are
    // counted.
    const auto looked = words.lookups().size();
    queue.advance(seconds(6));
    say("Another garden, another house, the same.");
    queue.advance(seconds(6));
    std::size_t gardenLookups = 0;
    // The prefix matches "garden" as well as "garden,", so a lookup is counted whether or not the
    // comma was removed first.
    for (std::size_t i = looked; i < words.lookups().size(); ++i)
        if (words.lookups()[i].starts_with("garden")) ++gardenLookups;
    EXPECT_EQ(gardenLookups, 0u) << "\"garden,\" is found in the cache";
}

TEST_F(PlayerViewModelCuePipelineTest, TokenLevelsWithoutAndWithAFrequencyList) {
    say("the extraordinary beautiful garden house.");
    queue.runPending();
    ASSERT_TRUE(vm().state().currentSegment);
    const auto& tokens = vm().state().currentSegment->tokens;
    ASSERT_EQ(tokens.size(), 5u);
    // Without a list, "the" is rated as a basic word and the others by length: 13 letters give C1,
    // 9 give B2, 6 give B1 and 5, without the stop, give A2.
    const std::vector<CEFRLevel> expected{CEFRLevel::a1, CEFRLevel::c1, CEFRLevel::b2, CEFRLevel::b1, CEFRLevel::a2};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].cefrLevel, expected[i]) << tokens[i].text;
        EXPECT_EQ(tokens[i].partOfSpeech, PartOfSpeech::unknown);
        EXPECT_FALSE(tokens[i].isIdiomPart);
    }
    EXPECT_EQ(tokens[4].lemma, "house") << "the word's normalised form";
    EXPECT_EQ(vm().state().currentSegment->language, "en");
    EXPECT_FLOAT_EQ(vm().state().currentSegment->confidence, 0.9f);
    // The value fits the mean of the levels counted from A1 as 1: (1 + 5 + 4 + 3 + 2) / 5 = 3.
    EXPECT_FLOAT_EQ(vm().state().currentSegment->difficulty, 3.0f);

    // The ranks contradict the lengths on purpose: by length "extraordinary" is C1 and "hello" A2,
    // but ranks 700 and 4000 give A2 and B2. The results below can therefore only come from the
    // list.
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"word", "extraordinary"}, {"rank", 700}, {"frequency", 1.0}, {"cumulativeCoverage", 0.5}});
    list.push_back({{"word", "hello"}, {"rank", 4000}, {"frequency", 1.0}, {"cumulativeCoverage", 0.6}});
    atomicWriteFile(resources.path() / "frequency-en.json", nlohmann::json{{"language", "en"}, {"words", list}}.dump());
    // The file has to be written before this call, and the queue has to run before the list can be
    // used.
    scorer.ensureLoaded(Language::english);
    queue.runPending();
    ASSERT_FALSE(scorer.frequencyCache().empty());
    EXPECT_EQ(estimateWordLevel("hello,", scorer, Language::english), CEFRLevel::b2) << "ranked as hello";
    EXPECT_EQ(estimateWordLevel("Extraordinary!", scorer, Language::english), CEFRLevel::a2);
    EXPECT_EQ(estimateWordLevel("How?", scorer, Language::english), CEFRLevel::a1) << "basic word with punctuation";
    EXPECT_EQ(estimateWordLevel("house.", scorer, Language::english), CEFRLevel::a2) << "length without the stop";
    // The word has 13 bytes in UTF-8, and 13 letters would make it C1, as "extraordinary" was
    // without a list.
    EXPECT_EQ(estimateWordLevel("électricité", scorer, Language::english), CEFRLevel::b2) << "11 letters, not bytes";

    queue.advance(seconds(6));
    say("Hello, extraordinary friends.");
    queue.advance(seconds(6));
    const auto& ranked = vm().state().currentSegment->tokens;
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].cefrLevel, CEFRLevel::b2);
    EXPECT_EQ(ranked[1].cefrLevel, CEFRLevel::a2);

    queue.advance(seconds(6));
    say("Hello Gerald, it costs 3.50. Gerald paid.");
    queue.advance(seconds(6));
    std::vector<ClickableToken> named;
    // The line holds two sentences and may be cut into more than one cue, so the tokens are
    // gathered from the history and the current segment, wherever the cut falls.
    for (const auto& segment : vm().state().segmentHistory)
        if (segment.originalText.find("Gerald") != std::string::npos)
            named.insert(named.end(), segment.tokens.begin(), segment.tokens.end());
    if (vm().state().currentSegment && vm().state().currentSegment->originalText.find("Gerald") != std::string::npos)
        named.insert(named.end(), vm().state().currentSegment->tokens.begin(),
                     vm().state().currentSegment->tokens.end());
    std::map<std::string, std::optional<CEFRLevel>> levels;
    // The first token of each text wins, so segments found in both places do no harm. "Gerald,"
    // and "Gerald" are separate keys, which keeps the two uses of the name apart.
    for (const auto& token : named) levels.try_emplace(token.text, token.cefrLevel);
    // The keys must be known to exist: operator[] would add a missing one without a level, and the
    // checks for a name and a number would then pass on nothing.
    ASSERT_TRUE(levels.count("Gerald,") && levels.count("3.50.") && levels.count("Gerald"));
    EXPECT_EQ(levels["Gerald,"], std::nullopt) << "a name inside a sentence";
    EXPECT_EQ(levels["3.50."], std::nullopt) << "a number";
    // At the start of a sentence a capital does not mark a name, so the six letters give B1, like
    // "garden".
    EXPECT_EQ(levels["Gerald"], CEFRLevel::b1) << "a sentence's first word is rated as a word";
}

TEST_F(PlayerViewModelCuePipelineTest, PresentedWordsCountAsEncounters) {
    say("The garden behind the house was quiet.");
    ASSERT_EQ(shown(), "The garden behind the house was quiet.");
    bool found = false;
    // The encounter may need several rounds of the queue to reach the tracker, so up to five are
    // tried, and the loop ends as soon as the word is known.
    for (int i = 0; i < 5 && !found; ++i) {
        queue.runPending();
        const auto known = tracker.knownLemmas(Language::english);
        found = known.count("garden") > 0;
    }
    EXPECT_TRUE(found);
}

TEST_F(PlayerViewModelCuePipelineTest, AnswersAfterANewStartAreDropped) {
    say("This line waits for its translation here.");
    stop();
    start();
    ASSERT_GE(translator.requests().size(), 1u);
    // Request 0 was made before the stop. Its answer comes in the new capture, where it must reach
    // neither the table of cue translations nor the line on screen.
    translator.answer(0, "trop tard");
    queue.runPending();
    EXPECT_TRUE(vm().cueTranslations().empty());
    EXPECT_NE(vm().state().liveTranslation, "trop tard");
}

TEST_F(PlayerViewModelCuePipelineTest, APresentationInFlightAtTheStopIsDropped) {
    say("This line was shown long before the stop.");
    queue.advance(seconds(6));
    // Holds the next word lookup, so the cue is still with its presenter when the stop comes.
    words.holdNext(1);
    say("This cue is being built at the stop.");
    queue.runPending();
    ASSERT_TRUE(vm().presentingCue());
    stop();
    // Taken after the stop, so it already holds the cue flushed from the presenter. Releasing the
    // lookup must then change nothing.
    const auto before = historyTexts();
    words.release();
    queue.runPending();
    EXPECT_EQ(historyTexts(), before) << "the held presenter drops its segment";
    // The equality above would also hold if the cue had been lost, or recorded twice, before the
    // copy was taken; the count rules out both.
    EXPECT_EQ(std::count(before.begin(), before.end(), "This cue is being built at the stop."), 1);
}

}  // namespace
}  // namespace testsupport
}  // namespace tessarine
