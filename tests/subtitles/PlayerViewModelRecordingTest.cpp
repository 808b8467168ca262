// Recording each capture into the session store, the translation reset
// after a change of the learner language, and the demo segments.

#include "PlayerViewModelFixture.h"

#include "platform/DateFormat.h"
#include "subtitles/DemoSegments.h"

#include <gmock/gmock.h>

namespace tessarine {
namespace {

// Follows final lines from the scripted engine into saved sessions, and checks what clearing the
// translations removes and what the demo data hold. A start opens a recording or continues one
// still open; a stop or a save before quitting closes it only when it has lines, and the store
// lists the newest session first. Writing to disk is a separate step, so tests that look at the
// outcome of a write flush the store first or read the file through a second repository. The reset
// tests fill segments with translations and compare them with the originals afterwards, and the
// last test checks the shared demo segments against a table.
class PlayerViewModelRecording : public testsupport::PlayerViewModelFixture {
protected:
    // The base set-up comes first because the other calls work on what it prepares. The engine is
    // chosen before `make()`, so the choice is already in place when that runs.
    void SetUp() override {
        PlayerViewModelFixture::SetUp();
        chooseRemoteEngine();
        make();
    }
};

TEST_F(PlayerViewModelRecording, TwoCapturesInOneRunGiveTwoSessionsEachWithOnlyItsOwnLines) {
    start();
    sayFinal("first capture, line one");
    sayFinal("first capture, line two");
    stop();
    start();
    sayFinal("second capture");
    stop();

    // Newest first: index 0 is the second capture with its single line, index 1 the first capture
    // with two.
    ASSERT_EQ(store.sessions().size(), 2u);
    EXPECT_EQ(texts(store.sessions()[0]), std::vector<std::string>{"second capture"});
    EXPECT_EQ(texts(store.sessions()[1]),
              (std::vector<std::string>{"first capture, line one", "first capture, line two"}));
    store.flush();  // the lines come once the file holds the recordings
    EXPECT_TRUE(log.contains("💾 Saved transcription recording with 2 segments"));
    EXPECT_TRUE(log.contains("💾 Saved transcription recording with 1 segments"));
    // Browsing still sees every line of the run.
    EXPECT_EQ(historyTexts(),
              (std::vector<std::string>{"first capture, line one", "first capture, line two", "second capture"}));
}

// "Saved" used to be logged before the store had written anything.
TEST_F(PlayerViewModelRecording, ARecordingIsLoggedAsSavedOnlyOnceTheFileHoldsIt) {
    // Makes the store's write step fail until the fault is reset, so the session exists in memory
    // but can't reach the file.
    storeFaults.failAt = AtomicWriteStep::write;
    start();
    sayFinal("lost to a full disk");
    stop();
    store.flush();
    EXPECT_FALSE(log.contains("💾 Saved transcription recording with 1 segments"));
    EXPECT_TRUE(store.unsavedWrite().reason()) << "the learner is told";
    // With the fault gone, the next flush retries the kept write without another stop, and the
    // saved line appears only then.
    storeFaults.failAt.reset();
    store.flush();  // the quit's try
    EXPECT_TRUE(log.contains("💾 Saved transcription recording with 1 segments"));
}

TEST_F(PlayerViewModelRecording, AStopWithoutANewLineLeavesTheRecordingOpenForTheNextCapture) {
    start();
    const Uuid opened = store.currentSession()->id;
    stop();
    // No final text arrived between start and stop, so there is nothing to save, and both the view
    // state and the store still report an open recording.
    EXPECT_TRUE(vm().state().isRecordingTranscription);
    EXPECT_TRUE(store.isRecording());
    EXPECT_TRUE(store.sessions().empty());

    start();
    EXPECT_EQ(store.currentSession()->id, opened) << "the next capture continues it";
    // One line for two starts shows that the second didn't open another recording.
    EXPECT_EQ(log.linesStartingWith("📝 Started transcription recording: ").size(), 1u);
    sayFinal("at last");
    stop();
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(store.sessions()[0].id, opened);
    EXPECT_EQ(texts(store.sessions()[0]), std::vector<std::string>{"at last"});

    // After a save, a stop with nothing new keeps the next recording open.
    start();
    stop();
    // The start after the save opened a new recording. It is still empty at the stop, so it stays
    // open and the list of saved sessions keeps its one entry.
    EXPECT_TRUE(store.isRecording());
    EXPECT_EQ(store.sessions().size(), 1u);
}

TEST_F(PlayerViewModelRecording, RecordedLinesCarryTheSegmentsFields) {
    start();
    sayFinal("bonjour madame");
    // A copy and not a reference, so the comparison below doesn't depend on what the stop does to
    // the history.
    const Segment shown = vm().state().segmentHistory.back();
    stop();
    const auto& line = store.sessions()[0].segments.at(0);
    EXPECT_EQ(line.id, shown.id);
    EXPECT_EQ(line.startTime, shown.start);
    EXPECT_EQ(line.endTime, shown.end);
    EXPECT_EQ(line.text, "bonjour madame");
    EXPECT_EQ(line.translatedText, shown.translatedText);
    EXPECT_EQ(line.confidence, shown.confidence);
    EXPECT_EQ(line.language, shown.language);
    EXPECT_EQ(store.sessions()[0].source, TranscriptionSource::liveCapture);
    // The spoken line is French, yet the session is expected to be "en": its language doesn't
    // follow the words.
    EXPECT_EQ(store.sessions()[0].language, "en");
}

TEST_F(PlayerViewModelRecording, TitlesAreGivenOrMadeFromTheDateAndTime) {
    // The wall clock is fixed and the expected title is built with the same formatter from the
    // same instant, so the check doesn't depend on when the test runs.
    queue.setWallNow(Date::fromUnixSeconds(1767618429));
    vm().startTranscriptionRecording();
    const std::string made = "Transcription " + formatAbbreviatedDateShortTime(Date::fromUnixSeconds(1767618429));
    EXPECT_EQ(vm().state().pendingTranscriptionTitle, made);
    EXPECT_EQ(store.currentSession()->title, made);
    EXPECT_TRUE(log.contains("📝 Started transcription recording: " + made));

    // This start comes while a recording is already open; the given title takes effect at once in
    // both the store and the view state.
    vm().startTranscriptionRecording("Mon cours");
    EXPECT_EQ(store.currentSession()->title, "Mon cours");
    EXPECT_EQ(vm().state().pendingTranscriptionTitle, "Mon cours");
}

TEST_F(PlayerViewModelRecording, SavingWithoutAnOpenRecordingDoesNothing) {
    // Drops whatever the set-up logged, so the empty log below speaks for the two save calls
    // alone.
    log.clear();
    vm().saveTranscriptionRecording();
    vm().saveRecordingBeforeQuit();
    EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    // Not even an empty file may be created when there is nothing to save.
    EXPECT_FALSE(std::filesystem::exists(store.sessionsFile()));
}

TEST_F(PlayerViewModelRecording, ARecordingOpenAtQuitIsSavedWhenItHoldsLines) {
    start();
    // The first call finds a recording without lines and leaves it open; the second, after a final
    // line, saves and closes it.
    vm().saveRecordingBeforeQuit();
    EXPECT_TRUE(store.isRecording()) << "nothing to keep yet";
    sayFinal("said before quitting");
    vm().saveRecordingBeforeQuit();
    EXPECT_FALSE(store.isRecording());
    EXPECT_FALSE(vm().state().isRecordingTranscription);

    // What a later run reads.
    TranscriptionRepository reread(queue, log, dir.path());
    reread.flush();  // its read at start taken in
    ASSERT_EQ(reread.sessions().size(), 1u);
    EXPECT_EQ(texts(reread.sessions()[0]), std::vector<std::string>{"said before quitting"});
}

// ---- Translation reset -------------------------------------------------------------

Segment translated(const std::string& text) {
    // Fills each field that the reset has to empty, so one that is forgotten shows up as a
    // failure. The tokens carry a translation too, which must survive.
    Segment s;
    s.id = Uuid::random();
    s.originalText = text;
    s.translatedText = "traduit";
    s.hasFullSentenceTranslation = true;
    s.alignedTranslations = std::vector<std::string>{"mot"};
    s.lineBreakIndex = 1;
    ClickableToken word;
    word.id = Uuid::random();
    word.text = text;
    word.translation = "mot";
    // The same token twice, with one id, is enough, since the checks look only at the number of
    // tokens and the first one's translation.
    s.tokens = {word, word};
    return s;
}

// Compares a segment after the reset with its original: identity, text and tokens stay while the
// sentence translation and its layout go. `where` names the place in the failure message, as the
// same checks run for several segments.
void expectWithoutTranslation(const Segment& s, const Segment& original, const char* where) {
    EXPECT_EQ(s.id, original.id) << where;
    EXPECT_EQ(s.originalText, original.originalText) << where;
    EXPECT_EQ(s.translatedText, std::nullopt) << where;
    EXPECT_FALSE(s.hasFullSentenceTranslation) << where;
    EXPECT_EQ(s.alignedTranslations, std::nullopt) << where;
    EXPECT_EQ(s.lineBreakIndex, std::nullopt) << where;
    // Stops this helper before the token below is indexed.
    ASSERT_EQ(s.tokens.size(), 2u) << where;
    EXPECT_EQ(s.tokens[0].translation, "mot") << where << ": tokens keep their own translations";
}

TEST_F(PlayerViewModelRecording, TheResetDropsEveryTranslationWhereverTheSegmentIs) {
    start();
    // Not final, so this line stays out of the history, which later holds just the two segments
    // added by hand.
    remote->emitText("open line", false);
    queue.runPending();
    queue.runPending();
    const Segment inHistory = translated("in history");
    const Segment shown = translated("shown");
    vm().addToHistory(inHistory);
    vm().addToHistory(shown);  // also the current segment
    // Adding a segment moves the history index to the newest entry: two segments, so index 1.
    EXPECT_EQ(vm().state().currentHistoryIndex, 1);

    notifications.post("ClearTranslations");
    // The reset is asked for by notification here, and the queue is run before the state is read
    // so that any work it posted is done.
    queue.runPending();

    const auto& state = vm().state();
    // The pointers lead into the live state, which holds because nothing changes it during the
    // loop.
    struct Where {
        const char* name;
        const Segment* segment;
        const Segment* original;
    };
    // Both checks must stop the test, as the loop's list dereferences the current segment and
    // indexes two history entries.
    ASSERT_TRUE(state.currentSegment);
    ASSERT_EQ(state.segmentHistory.size(), 2u);
    for (const Where& w :
         {Where{"current", &*state.currentSegment, &shown}, Where{"history 0", &state.segmentHistory[0], &inHistory},
          Where{"history 1", &state.segmentHistory[1], &shown}})
        expectWithoutTranslation(*w.segment, *w.original, w.name);
    EXPECT_FALSE(state.isInHistoryMode);
    // An index of -1 means that no history entry is being browsed.
    EXPECT_EQ(state.currentHistoryIndex, -1);
    EXPECT_TRUE(vm().cueTranslations().empty());
    EXPECT_TRUE(vm().wordTranslationCache().empty());
    EXPECT_TRUE(log.contains("🗑️ Cleared all translations after language change"));
}

TEST_F(PlayerViewModelRecording, TheResetClearsTheListedSegmentsAndEndsBrowsingEvenWithNothingShown) {
    // The demo segments are listed and translated.
    ASSERT_TRUE(vm().state().segments[0].translatedText);
    // Called directly this time, with no current segment and no history, so the listed segments
    // must be cleared without relying on either.
    vm().clearTranslations();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vm().state().segments[i].id, demoSegments()[i].id);
        EXPECT_EQ(vm().state().segments[i].translatedText, std::nullopt);
        // Only the sentence translation goes; the word translations still match the demo data.
        EXPECT_EQ(vm().state().segments[i].tokens[0].translation, demoSegments()[i].tokens[0].translation);
    }
    EXPECT_FALSE(vm().state().currentSegment);
    EXPECT_EQ(vm().state().currentHistoryIndex, -1);
    EXPECT_TRUE(log.contains("🗑️ Cleared all translations after language change"));
    EXPECT_TRUE(demoSegments()[0].translatedText) << "the shared demo data stay as they are";
}

// ---- Demo segments -----------------------------------------------------------------

TEST(DemoSegments, AreBuiltOnceWithTheirWordsAndIdioms) {
    const auto& segments = demoSegments();
    ASSERT_EQ(segments.size(), 4u);
    // The same address on a second call shows one shared object, not a fresh copy per call.
    EXPECT_EQ(&segments, &demoSegments());
    EXPECT_EQ(segments[0].id, demoSegments()[0].id);

    // Confidence and difficulty are floats because the checks are exact: 0.95 as a double doesn't
    // equal 0.95f.
    struct Row {
        double start, end;
        const char* original;
        const char* translation;
        float confidence, difficulty;
        std::size_t tokens, idioms;
    };
    // Each segment starts where the previous one ends, at 2.5, 5.8 and 9.2. Token counts cover
    // words without punctuation: "This is a piece of cake!" gives 6.
    const Row rows[] = {
        {0.0, 2.5, "I want to learn English.", "Je veux apprendre l'anglais.", 0.95f, 1.5f, 5, 0},
        {2.5, 5.8, "This is a piece of cake!", "C'est du gâteau !", 0.92f, 2.8f, 6, 1},
        {5.8, 9.2, "The quintessential manifestation of perseverance.",
         "La manifestation quintessentielle de la persévérance.", 0.88f, 5.2f, 5, 0},
        {9.2, 12.0, "Let's break the ice with some introductions.", "Brisons la glace avec quelques présentations.",
         0.93f, 3.0f, 7, 1},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& s = segments[i];
        EXPECT_EQ(s.start, rows[i].start);
        EXPECT_EQ(s.end, rows[i].end);
        EXPECT_EQ(s.originalText, rows[i].original);
        EXPECT_EQ(s.translatedText, rows[i].translation);
        EXPECT_EQ(s.confidence, rows[i].confidence);
        EXPECT_EQ(s.difficulty, rows[i].difficulty);
        EXPECT_EQ(s.tokens.size(), rows[i].tokens);
        EXPECT_EQ(s.idioms.size(), rows[i].idioms);
        EXPECT_EQ(s.language, "en");
        // The flag stays false although a translated text is present, so the two must not be
        // treated as the same thing.
        EXPECT_FALSE(s.hasFullSentenceTranslation);
        EXPECT_FALSE(s.lineBreakIndex);
    }
    EXPECT_EQ(segments[0].tokens[0].id, demoTokensBeginner()[0].id);
    EXPECT_EQ(segments[2].tokens[1].text, "quintessential");
    EXPECT_EQ(segments[2].tokens[1].cefrLevel, CEFRLevel::c2);
    // Counting from 0 in "This is a piece of cake!", token 3 is "piece", a part of the idiom.
    EXPECT_EQ(segments[1].tokens[3].isIdiomPart, true);
    EXPECT_EQ(segments[3].tokens[6].lemma, "introduction");
    EXPECT_EQ(segments[3].tokens[6].translation, "présentations");
    ASSERT_EQ(demoIdioms().size(), 3u);
    // Idioms aren't in the order of the segments: segment 1 uses idiom 1 and segment 3 uses idiom
    // 0. Idiom 2 belongs to no segment, as the table's idiom counts are 0, 1, 0 and 1.
    EXPECT_EQ(segments[1].idioms[0].id, demoIdioms()[1].id);
    EXPECT_EQ(segments[3].idioms[0].id, demoIdioms()[0].id);
    EXPECT_EQ(demoIdioms()[2].phrase, "hit the nail on the head");
    EXPECT_EQ(demoIdioms()[2].cefrLevel, CEFRLevel::b2);
}

}  // namespace
}  // namespace tessarine
