/*
 * Checks how translations are answered by the system service, and what takes over when it fails,
 * answers nothing or is too slow. A request goes from the engine to the service, whose batch waits
 * on a manual worker and whose answer returns over a manual main queue, so nothing moves until a
 * test runs the queue, the worker or the clock. Live and aligned requests fall back to dictionary
 * glosses word by word; finished segments fall back to a phrase table and then to the text itself.
 * Engine and service each keep a cache, so a test has to script the backend before it settles, and
 * a repeated text may not reach the backend at all.
 */
#include "language/TranslationEngine.h"

#include "TranslationFixture.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testsupport::RunningAsync;

constexpr auto kEn = Language::english;
constexpr auto kEs = Language::spanish;
constexpr auto kFr = Language::french;

// The fixture is a base class, so its queue, backend, worker, log and engine are used as plain
// members. GoogleTest builds a new object for each test, so caches, clock and log start fresh.
class TranslationEngineTest : public ::testing::Test, protected testsupport::TranslationFixture {
protected:
    TranslationEngineTest() {
        setGlosses("good", {"buenos"});
        // The second gloss is there to be ignored: results below contain "mañana", which shows
        // that the first gloss is taken.
        setGlosses("morning", {"mañana", "madrugada"});
    }
};

TEST_F(TranslationEngineTest, LiveLineOfABatchThatNeverAnswersIsTranslatedWordByWordAtTheTimeLimit) {
    backend.setTranslation("good morning", "buenos días");  // the late answer
    const auto start = queue.now();
    // The blanks and the newline around the text must not reach the fallback, which yields exactly
    // two words.
    RunningAsync<std::string> line(engine.translateLive("  good morning\n", kEn, kEs));
    // Only the main queue is run, not the worker, so the batch is started but stays without an
    // answer. A settle here would let it finish.
    queue.runPending();
    ASSERT_TRUE(service.isBatchRunning());

    // A hundredth of a second before the limit there must be neither a result nor a log line,
    // which pins the limit from below.
    queue.advance(TranslationEngine::kLiveTimeLimit - seconds(0.01));
    EXPECT_FALSE(line.isFinished());
    EXPECT_TRUE(log.lines().empty());
    queue.advance(seconds(0.01));
    ASSERT_TRUE(line.isFinished());
    EXPECT_EQ(line.result(), "buenos mañana");
    // The dictionary lookups wait zero seconds on the queue, so the fallback adds nothing to the
    // limit.
    EXPECT_EQ(queue.now() - start, TranslationEngine::kLiveTimeLimit);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ TranslationEngine: live system translation failed "
                                                    "(Translation timed out) — falling back to dictionary"});

    // Withdrawn: its batch is asked to stop, and the late answer goes nowhere.
    EXPECT_EQ(service.pendingCount(), 0u);
    // The held batch runs only now, after its caller has gone. It finds its stop token already
    // set.
    ASSERT_EQ(worker.runAll(), 1u);
    ASSERT_EQ(backend.batches().size(), 1u);
    EXPECT_TRUE(backend.batches()[0].stop.stop_requested());
    // This brings the late "buenos días" back to the main queue, where it must end the batch
    // without entering the service's cache.
    settle();
    EXPECT_FALSE(service.isBatchRunning());
    EXPECT_EQ(service.cachedCount(), 0u);
    EXPECT_EQ(service.pendingCount(), 0u);
}

TEST_F(TranslationEngineTest,
       FinishedSegmentOfABatchThatNeverAnswersTakesThePhraseTableAtTheTimeLimitAndCachesNothing) {
    // The fixture leaves this pair merely supported. It must be installed, or the system would not
    // be asked and there would be nothing to time out.
    backend.setAvailability("en", "fr", TranslationAvailability::installed);
    RunningAsync<std::string> segment(engine.translate("Hello", kEn, kFr));
    queue.advance(TranslationEngine::kTimeLimit - seconds(0.01));
    EXPECT_FALSE(segment.isFinished());
    queue.advance(seconds(0.01));
    ASSERT_TRUE(segment.isFinished());
    EXPECT_EQ(segment.result(), "Bonjour");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "⚠️ TranslationEngine: system translation failed, using mock: Translation timed out"});
    // A phrase table hit is cached after an empty system answer, but not after a timeout: keeping
    // "Bonjour" would hide the system's answer from later calls.
    EXPECT_EQ(engine.cachedCount(), 0u);

    // Nothing cached: the next call asks the system again.
    settle();
    // Set only after the abandoned batch has been run by the settle above, so "Salut" can come
    // only from the second batch.
    backend.setTranslation("Hello", "Salut");
    RunningAsync<std::string> again(engine.translate("Hello", kEn, kFr));
    settle();
    ASSERT_TRUE(again.isFinished());
    EXPECT_EQ(again.result(), "Salut");
    EXPECT_EQ(backend.batchCount(), 2u);
}

TEST_F(TranslationEngineTest, FailedBatchEndsTheRaceAtOnceWithItsFallbackAndLogLine) {
    const auto start = queue.now();
    // The failure counts for one batch only and is set again before each of the three requests.
    backend.failNextBatch("Apertium eng-spa failed (exit code 1)");
    RunningAsync<std::string> live(engine.translateLive("good morning", kEn, kEs));
    settle();
    ASSERT_TRUE(live.isFinished());
    EXPECT_EQ(live.result(), "buenos mañana");

    backend.failNextBatch("Apertium eng-spa failed (exit code 1)");
    // The same text as before reaches the backend a second time, because a failed batch leaves
    // nothing in the service's cache.
    RunningAsync<AlignedTranslation> aligned(engine.translateAligned("good morning", kEn, kEs));
    settle();
    ASSERT_TRUE(aligned.isFinished());
    EXPECT_EQ(aligned.result().alignedWords, (std::vector<std::string>{"buenos", "mañana"}));

    backend.failNextBatch("Apertium eng-spa failed (exit code 1)");
    RunningAsync<std::string> segment(engine.translate("Thank you", kEn, kEs));
    settle();
    ASSERT_TRUE(segment.isFinished());
    EXPECT_EQ(segment.result(), "Gracias");
    // "Gracias" came from the phrase table after a failure, so it is not kept.
    EXPECT_EQ(engine.cachedCount(), 0u);

    // The clock has not moved: a failure is acted on when it arrives, without waiting for the time
    // limit.
    EXPECT_EQ(queue.now(), start);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "⚠️ TranslationEngine: live system translation failed (Apertium eng-spa failed (exit code 1)) — "
            "falling back to dictionary",
            "❌ TranslationEngine: aligned system translation failed (Apertium eng-spa failed (exit code 1)) — "
            "using dictionary fallback",
            "⚠️ TranslationEngine: system translation failed, using mock: Apertium eng-spa failed (exit code 1)"}));
}

TEST_F(TranslationEngineTest, EmptySystemAnswerFallsBackWithoutALogLine) {
    // The backend answers nothing for texts it does not know.
    RunningAsync<std::string> live(engine.translateLive("good morning", kEn, kEs));
    // Two requests are in flight together before anything is settled. The double space here must
    // not produce an empty word, and the translation is joined with single spaces.
    RunningAsync<AlignedTranslation> aligned(engine.translateAligned("morning  good", kEn, kEs));
    settle();
    ASSERT_TRUE(live.isFinished());
    ASSERT_TRUE(aligned.isFinished());
    EXPECT_EQ(live.result(), "buenos mañana");
    const auto words = aligned.result();
    EXPECT_EQ(words.translation, "mañana buenos");
    EXPECT_EQ(words.alignedWords, (std::vector<std::string>{"mañana", "buenos"}));
    EXPECT_TRUE(log.lines().empty());
}

// Each case runs against the same engine, so the cache grows along the table and is compared with
// its size before the call.
TEST_F(TranslationEngineTest, FinishedSegmentCachesOnlyASystemAnswerOrAPhraseTableHit) {
    backend.setTranslation("good morning", "buenos días");
    struct Case {
        std::string text;
        Language target;
        std::string expected;
        bool cached;
    };
    const std::vector<Case> cases{
        {"good morning", kEs, "buenos días", true},  // the system's answer
        {"Thank you", kEs, "Gracias", true},         // empty answer, phrase table
        {"good night", kEs, "good night", false},    // empty answer, the text itself
        {"Good night", kFr, "Good night", false},    // pack not installed, the text itself
    };
    for (const auto& c : cases) {
        const auto before = engine.cachedCount();
        RunningAsync<std::string> segment(engine.translate(c.text, kEn, c.target));
        settle();
        ASSERT_TRUE(segment.isFinished()) << c.text;
        EXPECT_EQ(segment.result(), c.expected) << c.text;
        EXPECT_EQ(engine.cachedCount(), before + (c.cached ? 1 : 0)) << c.text;
    }
    EXPECT_TRUE(log.lines().empty());

    // The pack installed later translates: the text itself was not kept.
    backend.setAvailability("en", "fr", TranslationAvailability::installed);
    // Had "Good night" been cached as its own translation, the call below would return it
    // unchanged.
    backend.setTranslation("Good night", "Bonne nuit");
    RunningAsync<std::string> later(engine.translate("Good night", kEn, kFr));
    settle();
    ASSERT_TRUE(later.isFinished());
    EXPECT_EQ(later.result(), "Bonne nuit");
}

TEST_F(TranslationEngineTest, FinishedSegmentIsCachedByTheTextAsPassedAndClearedOnRequest) {
    backend.setTranslation("good morning", "buenos días");
    // Three calls but two keys: the leading blank makes a key of its own, and the third call finds
    // the first one's entry.
    for (const std::string text : {"good morning", " good morning", "good morning"}) {
        RunningAsync<std::string> segment(engine.translate(text, kEn, kEs));
        settle();
        ASSERT_TRUE(segment.isFinished());
        EXPECT_EQ(segment.result(), "buenos días");
    }
    EXPECT_EQ(engine.cachedCount(), 2u);
    EXPECT_EQ(backend.batchCount(), 1u);  // the service answers the trimmed text from its own cache

    engine.clearCache();
    EXPECT_EQ(engine.cachedCount(), 0u);
}

TEST_F(TranslationEngineTest, FinishedSegmentCacheKeepsTheMostRecentlyUsedEntries) {
    // Gives each text an answer of its own before asking, so that every call ends in a cacheable
    // result.
    const auto translateOne = [&](const std::string& text) {
        backend.setTranslation(text, "t " + text);
        RunningAsync<std::string> segment(engine.translate(text, kEn, kEs));
        settle();
        EXPECT_TRUE(segment.isFinished());
    };
    for (std::size_t i = 0; i < TranslationEngine::kCacheCapacity; ++i) translateOne("line " + std::to_string(i));
    translateOne("line 0");  // used again: kept
    translateOne("one more");
    EXPECT_EQ(engine.cachedCount(), TranslationEngine::kCacheCapacity);
    EXPECT_EQ(service.cachedCount(), AppleTranslationService::kCacheCapacity);

    const auto batches = backend.batchCount();
    translateOne("line 0");
    EXPECT_EQ(backend.batchCount(), batches);
    engine.clearCache();
    translateOne("line 0");  // now forgotten by both caches
    EXPECT_EQ(backend.batchCount(), batches + 1);
}

TEST_F(TranslationEngineTest, BlankTextCallsNothing) {
    // The last text is a no-break space and an em space, so blank covers Unicode spaces and not
    // just ASCII ones.
    for (const std::string text : {"", "   ", " \n\t\r\n ", "\u00A0\u2003"}) {
        RunningAsync<std::string> live(engine.translateLive(text, kEn, kEs));
        RunningAsync<std::string> segment(engine.translate(text, kEn, kEs));
        RunningAsync<AlignedTranslation> aligned(engine.translateAligned(text, kEn, kEs));
        // Checked before the queue runs at all: blank text is answered without waiting for
        // anything.
        ASSERT_TRUE(live.isFinished());
        ASSERT_TRUE(segment.isFinished());
        ASSERT_TRUE(aligned.isFinished());
        EXPECT_EQ(live.result(), "");
        EXPECT_EQ(segment.result(), "");
        const auto words = aligned.result();
        EXPECT_EQ(words.translation, "");
        EXPECT_TRUE(words.alignedWords.empty());
    }
    // Gives anything that might have been queued the chance to show up before the counts are
    // checked.
    settle();
    EXPECT_EQ(backend.batchCount(), 0u);
    EXPECT_EQ(service.pendingCount(), 0u);
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(engine.cachedCount(), 0u);
}

TEST_F(TranslationEngineTest, SystemAnswersAreReturnedAsGiven) {
    backend.setTranslation("good morning", "buenos días");
    RunningAsync<std::string> live(engine.translateLive("good morning", kEn, kEs));
    RunningAsync<AlignedTranslation> aligned(engine.translateAligned("good morning", kEn, kEs));
    settle();
    ASSERT_TRUE(live.isFinished());
    ASSERT_TRUE(aligned.isFinished());
    EXPECT_EQ(live.result(), "buenos días");
    const auto words = aligned.result();
    EXPECT_EQ(words.translation, "buenos días");
    EXPECT_EQ(words.alignedWords, (std::vector<std::string>{"buenos", "días"}));
    // A usable system answer means that no dictionary word is looked up; the aligned words are the
    // answer split at its space.
    EXPECT_TRUE(lookups.empty());
}

// Pieces are cut at spaces only, so the tab keeps "cat" and "dog" together as one piece, and a
// double space adds no empty piece. A piece without a gloss is kept as it is, which holds the word
// order and the number of words.
TEST_F(TranslationEngineTest, WordByWordTakesEachPieceFirstGlossInOrderOrLeavesThePiece) {
    setGlosses("cat", {""});         // an empty first gloss
    setGlosses("dog", {});           // an entry without glosses
    setGlosses("house,", {"casa"});  // the loader normalises punctuation
    RunningAsync<AlignedTranslation> words(
        engine.translateWordByWordAligned("good  cat\tdog dog unknown house,", kEn, kEs));
    settle();
    ASSERT_TRUE(words.isFinished());
    const auto result = words.result();
    // The pieces are looked up one by one from left to right, "house," with its comma.
    EXPECT_EQ(lookups, (std::vector<std::string>{"good", "cat\tdog", "dog", "unknown", "house,"}));
    EXPECT_EQ(result.alignedWords, (std::vector<std::string>{"buenos", "cat\tdog", "dog", "unknown", "casa"}));
    EXPECT_EQ(result.translation, "buenos cat\tdog dog unknown casa");

    RunningAsync<std::string> none(engine.translateWordByWord("   ", kEn, kEs));
    ASSERT_TRUE(none.isFinished());
    EXPECT_EQ(none.result(), "");
}

// The match is exact: a small first letter or a missing full stop is enough to miss. On a miss, or
// for a language without that phrase such as Italian here, the text comes back unchanged.
TEST_F(TranslationEngineTest, PhraseTableMatchesWholeTextsOfTheTargetLanguage) {
    struct Case {
        std::string text;
        Language target;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Hello", kFr, "Bonjour"},
        {"hello", kFr, "hello"},
        {"Hello", Language::german, "Hallo"},
        {"Hello", Language::italian, "Hello"},
        {"How are you?", kFr, "Comment allez-vous ?"},
        {"I want to learn English.", kEs, "Quiero aprender inglés."},
        {"I want to learn English", kEs, "I want to learn English"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranslationEngine::mockTranslation(c.text, c.target), c.expected) << c.text;
}

}  // namespace
}  // namespace tessarine
