// Pause and resume, the translation of the shown words on pause, and the
// live translation of the growing line on its 0.5 s timer.

#include "PlayerViewModelFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

using Kind = testing::ScriptedTranslator::Kind;
using ::testing::ElementsAre;

// "w1 w2 … w<n>", and `suffix` glued to the last word.
std::string wordsText(int n, const std::string& suffix = "") {
    // Counting starts at 1, unlike the history tests. The suffix adds no word: wordsText(3, "?")
    // is "w1 w2 w3?", still three words, so punctuation and word count can be tested apart.
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i == 1 ? "" : " ") + ("w" + std::to_string(i));
    return out + suffix;
}

// Drives the growing line on the remote engine and checks when its text is sent for translation. A
// partial text replaces the shown line, and a timer tick then decides from the word count, the
// punctuation, the display time of the shown translation and the browsing and pause states. Live
// requests come from that timer and aligned ones from a pause, so the tests count the two kinds
// apart. Unless a test installs an automatic answer, a request waits until it is answered by hand,
// which leaves time to act while it runs.
class PlayerViewModelLiveTranslation : public testsupport::PlayerViewModelFixture {
public:
    // A running capture on the remote engine (the rolling line).
    void startRolling() {
        // The engine has to be chosen before the coordinator is made and started, or the capture
        // would run on the timed pipeline, where the live timer asks for nothing.
        chooseRemoteEngine();
        make();
        start();
        ASSERT_FALSE(vm().usesTimedPipeline());
        ASSERT_TRUE(vm().isLiveTranslationTimerRunning());
    }
    void sayPartial(const std::string& text) {
        remote->emitText(text, false);
        // The second pass picks up work that the first one put on the queue, so the new line is in
        // place when the helper returns.
        queue.runPending();
        queue.runPending();
    }
    void tick() {
        // Advances by exactly one interval, taken from the coordinator's own constant, so the
        // tests keep counting ticks if that value changes.
        queue.advance(seconds(PlayerViewModel::liveTranslationInterval));
        queue.runPending();
    }
    std::vector<std::string> requested(Kind kind) const {
        std::vector<std::string> out;
        for (const auto& r : translator.requests())
            if (r.kind == kind) out.push_back(r.text);
        return out;
    }
    // Answers every live request at once with "fr(<text>)".
    void answerLiveAtOnce() {
        // The empty list means that no aligned pieces come with the text. The source text inside
        // the answer shows which version of the line was translated.
        translator.answerWith([](const testing::ScriptedTranslator::Request& r) {
            return AlignedTranslation{"fr(" + r.text + ")", {}};
        });
    }
    // A shown live translation of the 8 words "w1 … w8", display time over.
    void showEightWordTranslation() {
        // Leaves one request on record and the display time over, so what the next tick does
        // depends on the new text alone. The ticks that fall within the 1.3 s add nothing, because
        // the text has not changed.
        startRolling();
        answerLiveAtOnce();
        sayPartial(wordsText(8));
        tick();
        ASSERT_EQ(vm().state().liveTranslation, "fr(" + wordsText(8) + ")");
        queue.advance(seconds(1.3));  // 8 words: 1.2 s
        queue.runPending();
    }
};

// Three and four words ask for nothing, five do. The log reports five new words because nothing
// was translated before, so the count starts from 0.
TEST_F(PlayerViewModelLiveTranslation, TheFirstTranslationWaitsForFiveWords) {
    startRolling();
    answerLiveAtOnce();
    sayPartial(wordsText(3, "?"));  // punctuation is not enough without a shown translation
    tick();
    sayPartial(wordsText(4));
    tick();
    EXPECT_TRUE(requested(Kind::live).empty());
    sayPartial(wordsText(5));
    tick();
    EXPECT_THAT(requested(Kind::live), ElementsAre(wordsText(5)));
    EXPECT_EQ(vm().state().liveTranslation, "fr(" + wordsText(5) + ")");
    EXPECT_EQ(vm().lastTranslatedText(), wordsText(5));
    EXPECT_EQ(vm().lastTranslatedWordCount(), 5);
    EXPECT_TRUE(log.contains("🔄 Live translation triggered (5 words, +5 new, punctuation: false)"));
}

struct RetranslateCase {
    std::string name;
    std::string text;
    bool triggers;
};

class PlayerViewModelLiveRetranslation : public PlayerViewModelLiveTranslation,
                                         public ::testing::WithParamInterface<RetranslateCase> {};

// With a translation shown, a new one needs at least four more words, or a changed text that ends
// in punctuation. From 8 words, 11 is three more and waits, 12 is four more and goes, and 9 with a
// comma goes despite being one more. The helper has already made one request, so a trigger makes
// the total two.
TEST_P(PlayerViewModelLiveRetranslation, WithEightWordsShown) {
    showEightWordTranslation();
    sayPartial(GetParam().text);
    tick();
    EXPECT_EQ(requested(Kind::live).size(), GetParam().triggers ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerViewModelLiveRetranslation,
                         ::testing::Values(RetranslateCase{"ElevenWordsAreThreeNew", wordsText(11), false},
                                           RetranslateCase{"TwelveWordsAreFourNew", wordsText(12), true},
                                           RetranslateCase{"NineWordsEndingInAComma", wordsText(9, ","), true},
                                           RetranslateCase{"NineWordsEndingInAFullStop", wordsText(9, "."), true},
                                           RetranslateCase{"TheSameTextAgain", wordsText(8), false}),
                         [](const auto& info) { return info.param.name; });

// Six words are shown for 0.9 s and the ten ticks take 5 s, so the display time is not what holds
// the text back: being unchanged outweighs the full stop.
TEST_F(PlayerViewModelLiveTranslation, AnIdenticalTextIsNeverTranslatedAgainEvenEndingInPunctuation) {
    startRolling();
    answerLiveAtOnce();
    sayPartial(wordsText(6, "."));
    tick();
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(requested(Kind::live).size(), 1u);
}

TEST_F(PlayerViewModelLiveTranslation, TheDisplayTimeFollowsTheWordCount) {
    // Each word adds 0.15 s, up to a limit of 3 s: 10 words give 1.5 s and 20 give 3 s, while 25
    // would give 3.75 s and are cut to 3 s.
    const std::vector<std::pair<int, double>> table{{5, 0.75}, {6, 0.9}, {10, 1.5}, {20, 3.0}, {25, 3.0}};
    for (const auto& [words, display] : table) {
        SCOPED_TRACE(words);
        // Drops the coordinator of the previous row before its automatic answer is taken away, so
        // each row starts from a new one with nothing translated.
        coordinator.reset();
        translator.answerWith(std::nullopt);
        startRolling();
        answerLiveAtOnce();
        sayPartial(wordsText(words));
        tick();
        ASSERT_TRUE(vm().translationDisplayUntil());
        // The clock has not moved since the tick, so the difference is the whole display time. The
        // tolerance covers floating-point rounding.
        EXPECT_NEAR((*vm().translationDisplayUntil() - queue.now()).count(), display, 1e-9);
        stop();
    }
}

TEST_F(PlayerViewModelLiveTranslation, AShownTranslationIsNotReplacedBeforeItsTime) {
    startRolling();
    answerLiveAtOnce();
    sayPartial(wordsText(10));
    tick();  // shown for 1.5 s
    // Twenty more words would be enough for a new request, so the display time alone holds it back
    // during the next two ticks, at 0.5 and 1 s.
    sayPartial(wordsText(30));
    tick();
    tick();
    EXPECT_EQ(requested(Kind::live).size(), 1u);
    // This tick falls right on the 1.5 s limit. The count is read after the following one, so the
    // test does not depend on which side of the limit it lands.
    tick();
    tick();  // 2 s later: its time is over
    EXPECT_EQ(requested(Kind::live).size(), 2u);
}

// One live request runs at a time. The answer is held back while the line grows from 6 to 20
// words, and the ticks in between add no request.
TEST_F(PlayerViewModelLiveTranslation, TheTickRestsWhileATranslationRuns) {
    startRolling();
    sayPartial(wordsText(6));
    tick();
    ASSERT_EQ(translator.waitingCount(), 1u);
    EXPECT_TRUE(vm().state().isLiveTranslating);
    sayPartial(wordsText(20));
    tick();
    tick();
    EXPECT_EQ(requested(Kind::live).size(), 1u);
    translator.answerNext("six");
    queue.runPending();
    EXPECT_FALSE(vm().state().isLiveTranslating);
    EXPECT_EQ(vm().state().liveTranslation, "six");
    // What was translated is the text the tick took.
    EXPECT_EQ(vm().lastTranslatedText(), wordsText(6));
}

TEST_F(PlayerViewModelLiveTranslation, TheTickRestsWhileBrowsingOrPaused) {
    startRolling();
    answerLiveAtOnce();
    // Keeps the pause from asking for its own translation, which leaves the timer as the thing
    // under test.
    defaults.setValue("translationOnPause", false);
    // Twelve words are more than one window of eight, so the step back has an older window to
    // show.
    sayFinal(wordsText(12));
    vm().historyBack();
    ASSERT_TRUE(vm().state().isInHistoryMode);
    sayPartial(wordsText(7));
    tick();
    EXPECT_TRUE(requested(Kind::live).empty());
    vm().returnToLive();
    // Paused before a tick can pass in live mode; otherwise the seven words would already have
    // been translated.
    vm().pauseCapture();
    tick();
    EXPECT_TRUE(requested(Kind::live).empty());
    vm().resumeCapture();
    finishCaptureSteps();
    tick();
    EXPECT_EQ(requested(Kind::live).size(), 1u);
}

// Nine words would be enough for a first translation on the rolling line, so the lack of requests
// comes from the timed pipeline and not from too short a text.
TEST_F(PlayerViewModelLiveTranslation, TheTickRestsOnTheTimedPipeline) {
    make();
    start();
    ASSERT_TRUE(vm().usesTimedPipeline());
    Segment cue;
    cue.id = Uuid::random();
    cue.originalText = wordsText(9);
    vm().addToHistory(cue);
    tick();
    tick();
    EXPECT_TRUE(requested(Kind::live).empty());
}

// ---- Pause and resume ------------------------------------------------------------

TEST_F(PlayerViewModelLiveTranslation, PauseFinalizesTheUtteranceCopiesThePartialOnceAndStopsTheTimers) {
    // Follows one partial line through a pause, a resume and a second pause. The pause copies the
    // line into the history under a new id and shows the copy, while the partial itself stays in
    // place for the engine to go on with.
    startRolling();
    translator.answerWith(testing::ScriptedTranslator::always("traduit"));
    sayPartial("hello there my friend");
    const Uuid partialID = vm().currentPartialSegment()->id;
    vm().pauseCapture();
    EXPECT_EQ(remote->finalizeCount(), 1);
    // Shown paused at once; the audio pauses on the worker.
    EXPECT_TRUE(vm().state().isCapturePaused);
    EXPECT_FALSE(vm().isLiveTranslationTimerRunning());
    // The pause is shown before the audio has really stopped. The capture's own state may be read
    // only after its queued steps are done.
    finishCaptureSteps();
    EXPECT_TRUE(capture.isPaused());
    ASSERT_EQ(vm().state().segmentHistory.size(), 1u);
    const Segment copy = vm().state().segmentHistory[0];
    EXPECT_EQ(copy.originalText, "hello there my friend");
    EXPECT_NE(copy.id, partialID);
    EXPECT_EQ(vm().state().currentSegment->id, copy.id);
    EXPECT_EQ(vm().state().currentHistoryIndex, 0);
    EXPECT_EQ(vm().currentPartialSegment()->id, partialID);  // stays in place
    EXPECT_TRUE(log.contains("📚 Added partial segment to history on pause: hello there my friend"));

    vm().pauseCapture();  // twice: once
    EXPECT_EQ(remote->finalizeCount(), 1);
    vm().resumeCapture();
    // The first resume is still on its way and the state still says paused, so this second call
    // has to be recognised as a repeat. The single "Resumed" line below proves that it was.
    vm().resumeCapture();  // asked again before the audio is back: once
    // Shown paused until the audio is back.
    EXPECT_TRUE(vm().state().isCapturePaused);
    finishCaptureSteps();
    EXPECT_FALSE(capture.isPaused());
    EXPECT_EQ(log.linesStartingWith("▶️ AudioCaptureEngine: Resumed").size(), 1u);
    EXPECT_FALSE(vm().state().isCapturePaused);
    EXPECT_TRUE(vm().isLiveTranslationTimerRunning());
    EXPECT_TRUE(vm().cumulativeTranslationBuffer().empty());
    vm().resumeCapture();  // not paused: nothing
    vm().pauseCapture();   // the same text stands in the history: no second copy
    EXPECT_EQ(vm().state().segmentHistory.size(), 1u);
}

// Pause, resume and stop are queued in the order they were asked for, away from the calling
// thread. If they could overtake one another, a late pause might follow the resume and leave the
// audio still while the state says running.
TEST_F(PlayerViewModelLiveTranslation, PauseAndResumeTalkToTheAudioEngineOffTheMainThreadInTurnWithTheStop) {
    startRolling();
    defaults.setValue("translationOnPause", false);
    const auto input = audioEngines.latest();
    ASSERT_TRUE(input);
    vm().pauseCapture();
    vm().resumeCapture();  // asked before the pause's audio step ran: after it
    finishCaptureSteps();
    EXPECT_FALSE(vm().state().isCapturePaused);
    vm().pauseCapture();
    stop();  // after the second pause
    std::vector<std::string> order;
    for (const auto& [call, thread] : input->controlCalls()) {
        order.push_back(call);
        EXPECT_NE(thread, std::this_thread::get_id()) << call << " on the main thread";
    }
    // A resume reaches the audio input as another "start", so the second "start" is the resume and
    // not a new capture.
    EXPECT_EQ(order, (std::vector<std::string>{"start", "pause", "start", "pause", "stop"}));
    EXPECT_FALSE(vm().state().isCapturing);
}

TEST_F(PlayerViewModelLiveTranslation, TheSettingDecidesWhetherThePauseTranslates) {
    // Only a stored false turns the translation off. A missing setting and a value that is not a
    // boolean, such as "no", both count as on.
    const std::vector<std::pair<std::optional<nlohmann::json>, bool>> table{{std::nullopt, true},
                                                                            {nlohmann::json(true), true},
                                                                            {nlohmann::json(false), false},
                                                                            {nlohmann::json("no"), true}};
    for (const auto& [setting, translates] : table) {
        SCOPED_TRACE(setting ? setting->dump() : "missing");
        coordinator.reset();
        if (setting)
            defaults.setValue("translationOnPause", *setting);
        else
            defaults.remove("translationOnPause");
        translator.answerWith(std::nullopt);
        // The translator keeps its requests across the rows, so each row compares against the
        // count it began with.
        const std::size_t before = requested(Kind::aligned).size();
        startRolling();
        sayPartial("one two three");
        vm().pauseCapture();
        queue.runPending();
        EXPECT_EQ(requested(Kind::aligned).size() - before, translates ? 1u : 0u);
        // Answers whatever is still waiting, until answerNext reports that nothing is left, so no
        // request of this row reaches into the next.
        while (translator.answerNext("x")) {
        }
        queue.runPending();
        vm().resumeCapture();
        translator.answerWith(testing::ScriptedTranslator::always("x"));
        stop();
    }
}

// Zero words per line counts as eight, so of 20 words the last eight, 13 to 20, are sent. The
// placeholder stands in the translation field until the answer comes.
TEST_F(PlayerViewModelLiveTranslation, ThePauseTranslatesTheLastShownWordsThroughThePlaceholder) {
    defaults.setValue("wordsPerLine", 0);
    startRolling();
    sayPartial(wordsText(20));
    vm().pauseCapture();
    queue.runPending();
    ASSERT_THAT(requested(Kind::aligned), ElementsAre("w13 w14 w15 w16 w17 w18 w19 w20"));
    EXPECT_EQ(vm().state().currentSegment->translatedText, "⏳ Traduction en cours...");
    EXPECT_TRUE(
        log.contains("⏸️ User paused - translating 'w13 w14 w15 w16 w17 w18 w19 w20' with system translation "
                     "(aligned mode)"));

    translator.answerNext("les huit", {"les", "huit"});
    queue.runPending();
    const Segment& shown = *vm().state().currentSegment;
    EXPECT_EQ(shown.translatedText, "les huit");
    EXPECT_TRUE(shown.hasFullSentenceTranslation);
    // The tokens are cut to the eight translated words so that they line up with the aligned
    // pieces, while the original text keeps all 20.
    ASSERT_EQ(shown.tokens.size(), 8u);
    EXPECT_EQ(shown.tokens[0].text, "w13");
    EXPECT_THAT(*shown.alignedTranslations, ElementsAre("les", "huit"));
    EXPECT_EQ(shown.originalText, wordsText(20));
    // The history entry takes it; the partial segment keeps its line.
    EXPECT_EQ(vm().state().segmentHistory.back().translatedText, "les huit");
    EXPECT_NE(vm().currentPartialSegment()->translatedText, "les huit");
    EXPECT_TRUE(log.contains("✅ System translation aligned translation on pause:"));
}

TEST_F(PlayerViewModelLiveTranslation, AFailedPauseTranslationRestoresTheSegment) {
    startRolling();
    sayFinal("a finished line here");
    // A copy, because the pause writes its placeholder into the state that the comparison needs
    // unchanged.
    const Segment before = *vm().state().currentSegment;
    vm().pauseCapture();
    queue.runPending();
    EXPECT_EQ(vm().state().currentSegment->translatedText, "⏳ Traduction en cours...");
    EXPECT_EQ(vm().state().segments.back().translatedText, "⏳ Traduction en cours...");
    // An empty answer counts as a failure. The placeholder then has to go from both the current
    // segment and the last one in the list, and the earlier translation, if there was one, comes
    // back.
    translator.answerNext("");
    queue.runPending();
    EXPECT_EQ(vm().state().currentSegment->translatedText, before.translatedText);
    EXPECT_FALSE(vm().state().currentSegment->hasFullSentenceTranslation);
    EXPECT_EQ(vm().state().segments.back().translatedText, before.translatedText);
    EXPECT_TRUE(log.contains("❌ Failed to translate on pause - translation returned empty or nil"));
}

// With no segment shown the pause still goes through, but its translation ends with a log line
// before the translator is asked.
TEST_F(PlayerViewModelLiveTranslation, NothingToTranslateOnPauseEndsQuietly) {
    startRolling();
    vm().pauseCapture();  // nothing shown yet
    queue.runPending();
    EXPECT_TRUE(log.contains("⚠️ No current segment to translate on pause"));
    EXPECT_TRUE(requested(Kind::aligned).empty());
}

TEST_F(PlayerViewModelLiveTranslation, AnAnswerAfterResumeOnlyUpdatesItsHistoryEntry) {
    startRolling();
    sayPartial("the paused words");
    vm().pauseCapture();
    queue.runPending();
    // The id of the history copy made by the pause. The answer is matched to its entry by this id,
    // since by then other lines have replaced the shown one.
    const Uuid pausedID = vm().state().currentSegment->id;
    vm().resumeCapture();
    finishCaptureSteps();
    sayFinal("the paused words and more");
    sayPartial("a new line");
    translator.answerNext("les mots", {"les", "mots"});
    queue.runPending();
    EXPECT_EQ(vm().state().currentSegment->originalText, "a new line");
    // None of the lines shown after the resume may take the late translation, not even the final
    // that begins with the same words.
    for (const auto& s : vm().state().segments) EXPECT_NE(s.translatedText, "les mots");
    const auto& history = vm().state().segmentHistory;
    const auto entry = std::find_if(history.begin(), history.end(), [&](const Segment& s) { return s.id == pausedID; });
    ASSERT_NE(entry, history.end());
    EXPECT_EQ(entry->translatedText, "les mots");
}

TEST_F(PlayerViewModelLiveTranslation, AFailedAudioRestartKeepsThePause) {
    startRolling();
    defaults.setValue("translationOnPause", false);
    vm().pauseCapture();
    // Makes the next start of the audio input fail, and a resume is such a start. The pause and
    // the stopped timer must stay as they were, so that the learner can ask again.
    audioEngines.setStartError("device gone");
    vm().resumeCapture();
    finishCaptureSteps();
    EXPECT_TRUE(vm().state().isCapturePaused);
    EXPECT_FALSE(vm().isLiveTranslationTimerRunning());
    EXPECT_TRUE(log.contains("❌ AudioCaptureEngine: Failed to resume: device gone"));
    audioEngines.setStartError(std::nullopt);
    vm().resumeCapture();
    finishCaptureSteps();
    EXPECT_FALSE(vm().state().isCapturePaused);
    EXPECT_TRUE(vm().isLiveTranslationTimerRunning());
}

// Resets while a request is running. The running mark and the timer go at once, and the answer
// that arrives afterwards must leave both the shown translation and its display time unset.
TEST_F(PlayerViewModelLiveTranslation, TheResetStopsEverything) {
    startRolling();
    sayPartial(wordsText(6));
    tick();
    ASSERT_TRUE(vm().state().isLiveTranslating);
    vm().resetLiveTranslation();
    EXPECT_FALSE(vm().state().isLiveTranslating);
    EXPECT_FALSE(vm().isLiveTranslationTimerRunning());
    translator.answerNext("late");
    queue.runPending();
    EXPECT_TRUE(vm().state().liveTranslation.empty());  // the cancelled task changes nothing
    EXPECT_FALSE(vm().translationDisplayUntil());
}

}  // namespace
}  // namespace tessarine
