/*
 * Exercises a service that trims each text, answers it from a cache or queues it, and sends the
 * queue to a translation backend in batches of one language pair. Most tests drive it by hand:
 * running the main queue starts a batch, the worker then carries it to the backend, and the end of
 * the batch comes back through the main queue. Running the main queue alone leaves a batch under
 * way, which is how requests are added or abandoned in the middle of one; settle() carries
 * everything through to the end. Before queueing, the service checks whether the pair's language
 * pack is installed. One test uses a real worker thread, to show that a blocked batch can be
 * stopped.
 */
#include "language/AppleTranslationService.h"

#include "TranslationFixture.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

using testsupport::RunningAsync;

constexpr auto en = Language::english;
constexpr auto es = Language::spanish;
constexpr auto fr = Language::french;

// Each test gets a new fixture, so batch counts and cached counts start from zero. The protected
// base puts the backend, service, queue and worker within reach of the test bodies.
class AppleTranslationServiceTest : public ::testing::Test, protected testsupport::TranslationFixture {
protected:
    // Gives the texts of one batch as the backend received them, which is after trimming. An index
    // past the last batch makes at() throw, and the test fails there instead of reading beyond the
    // end.
    std::vector<std::string> batchTexts(std::size_t index) const {
        const auto batches = backend.batches();
        std::vector<std::string> texts;
        for (const auto& request : batches.at(index).requests) texts.push_back(request.text);
        return texts;
    }
};

TEST_F(AppleTranslationServiceTest, TextsThatDifferOnlyInSurroundingSpaceShareOneCachedAnswer) {
    backend.setTranslation("good morning", "buenos días");
    RunningAsync<std::string> first(service.translate("  good morning \n", en, es));
    settle();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.result(), "buenos días");
    // The backend sees the trimmed text, and the same trimmed text is what the cache looks up for
    // the second call.
    EXPECT_EQ(batchTexts(0), std::vector<std::string>{"good morning"});

    RunningAsync<std::string> second(service.translate("good morning", en, es));
    ASSERT_TRUE(second.isFinished());  // from the cache, within the call
    EXPECT_EQ(second.result(), "buenos días");
    EXPECT_EQ(backend.batchCount(), 1u);

    // The pair is part of the cache key: the same text in the opposite direction misses the cache
    // and costs a second batch.
    RunningAsync<std::string> otherPair(service.translate("good morning", es, en));
    settle();
    EXPECT_EQ(backend.batchCount(), 2u);
}

TEST_F(AppleTranslationServiceTest, BlankTextIsAnsweredEmptyWithoutQueueingOrCaching) {
    // Nothing is left after trimming, so the answer is ready within the call. The queue is still
    // run afterwards, to show that no batch had been scheduled.
    RunningAsync<std::string> blank(service.translate(" \n\t ", en, es));
    ASSERT_TRUE(blank.isFinished());
    EXPECT_EQ(blank.result(), "");
    settle();
    EXPECT_EQ(service.pendingCount(), 0u);
    EXPECT_EQ(service.cachedCount(), 0u);
    EXPECT_EQ(backend.batchCount(), 0u);
}

TEST_F(AppleTranslationServiceTest, PackStatesAreAskedOnceExceptDownloadable) {
    const LanguagePair enEs{en, es}, enFr{en, fr}, frEn{fr, en};
    // The three first answers cover the three states. Installed and unsupported are remembered;
    // downloadable is not, since a pack may arrive at any time.
    EXPECT_EQ(service.checkStatus(enEs), AppleTranslationStatus::installed);
    EXPECT_EQ(service.checkStatus(enFr), AppleTranslationStatus::downloadable);
    EXPECT_EQ(service.checkStatus(frEn), AppleTranslationStatus::unsupported);

    // The backend now answers differently for all three pairs. The first two checks below still
    // give the remembered states, and the en to fr pair alone shows the change.
    backend.setAvailability("en", "es", TranslationAvailability::unsupported);
    backend.setAvailability("fr", "en", TranslationAvailability::installed);
    backend.setAvailability("en", "fr", TranslationAvailability::installed);
    EXPECT_EQ(service.checkStatus(enEs), AppleTranslationStatus::installed);
    EXPECT_EQ(service.checkStatus(frEn), AppleTranslationStatus::unsupported);
    EXPECT_EQ(service.checkStatus(enFr), AppleTranslationStatus::installed);  // asked again

    // Forgetting a pair makes its next check ask the backend again, so the changes made above come
    // to light in both.
    service.forgetStatus(enEs);
    service.forgetStatus(frEn);
    EXPECT_EQ(service.checkStatus(enEs), AppleTranslationStatus::unsupported);
    EXPECT_EQ(service.checkStatus(frEn), AppleTranslationStatus::installed);
}

TEST_F(AppleTranslationServiceTest, DownloadablePairAnswersEmptyUntilItsPackIsThere) {
    backend.setTranslation("Good night", "Bonne nuit");
    // A pair whose pack is not there is answered at once with empty text, without entering the
    // queue.
    RunningAsync<std::string> before(service.translate("Good night", en, fr));
    ASSERT_TRUE(before.isFinished());
    EXPECT_EQ(before.result(), "");
    settle();
    EXPECT_EQ(backend.batchCount(), 0u);
    EXPECT_EQ(service.pendingCount(), 0u);

    // No forgetStatus is needed, as the downloadable state was not remembered. The second call
    // also shows that the earlier empty answer was not cached; otherwise it would come back here.
    backend.setAvailability("en", "fr", TranslationAvailability::installed);
    RunningAsync<std::string> after(service.translate("Good night", en, fr));
    settle();
    ASSERT_TRUE(after.isFinished());
    EXPECT_EQ(after.result(), "Bonne nuit");
}

TEST_F(AppleTranslationServiceTest, RequestsOfOneTurnGoOutAsOneBatchInQueueOrder) {
    backend.setTranslation("one", "uno");
    backend.setTranslation("two", "dos");
    backend.setTranslation("three", "tres");
    // Each call adds its request to the queue, but the batch starts only when the main queue runs.
    // That is why three calls in a row travel together and the pending count reaches 3.
    RunningAsync<std::string> a(service.translate("one", en, es));
    RunningAsync<std::string> b(service.translate("two", en, es));
    RunningAsync<std::string> c(service.translate("three", en, es));
    EXPECT_EQ(service.pendingCount(), 3u);
    settle();
    ASSERT_EQ(backend.batchCount(), 1u);
    EXPECT_EQ(batchTexts(0), (std::vector<std::string>{"one", "two", "three"}));
    // The limit goes with the batch to the backend.
    EXPECT_EQ(backend.batches()[0].timeLimit, AppleTranslationService::kBatchTimeLimit);
    EXPECT_EQ(a.result(), "uno");
    EXPECT_EQ(b.result(), "dos");
    EXPECT_EQ(c.result(), "tres");
}

TEST_F(AppleTranslationServiceTest, RequestsOfTwoPairsAreBothAnswered) {
    backend.setTranslation("hello", "hola");
    backend.setTranslation("gato", "cat");
    // A batch holds one pair, so these two requests need two batches.
    RunningAsync<std::string> a1(service.translate("hello", en, es));
    RunningAsync<std::string> b(service.translate("gato", es, en));
    settle();
    ASSERT_TRUE(a1.isFinished());
    ASSERT_TRUE(b.isFinished());
    EXPECT_EQ(a1.result(), "hola");
    EXPECT_EQ(b.result(), "cat");
    ASSERT_EQ(backend.batchCount(), 2u);
    EXPECT_EQ(backend.batches()[0].source, "es");  // the latest pair is served first
    EXPECT_EQ(backend.batches()[1].source, "en");
    // The current pair is the one served last: es to en went first, and en to es stays current
    // after it.
    EXPECT_EQ(service.currentPair(), (LanguagePair{en, es}));
}

TEST_F(AppleTranslationServiceTest, RequestsQueuedDuringABatchAreServedWhenItEnds) {
    backend.setTranslation("one", "uno");
    backend.setTranslation("two", "dos");
    RunningAsync<std::string> first(service.translate("one", en, es));
    // Starts the batch for "one" and takes it off the queue, while the worker has yet to run it.
    queue.runPending();
    ASSERT_TRUE(service.isBatchRunning());
    RunningAsync<std::string> second(service.translate("two", en, es));
    // This turn of the main queue must not start a second batch beside the running one. "two"
    // stays behind as the one pending request and goes out when the first batch ends.
    queue.runPending();
    EXPECT_EQ(backend.batchCount(), 0u);  // the worker has not run yet
    EXPECT_EQ(service.pendingCount(), 1u);

    settle();
    ASSERT_TRUE(first.isFinished());
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result(), "dos");
    EXPECT_EQ(backend.batchCount(), 2u);
}

TEST_F(AppleTranslationServiceTest, ResponsesAreMatchedByIdentifierAndAMissingOneGivesTheCachedEmptyText) {
    // The first request is answered twice and the later response wins. The response without an
    // identifier belongs to no request, and "two" gets none at all, so its text comes back empty.
    backend.scriptNextBatch([](const testing::FakeTranslationBackend::Requests& requests) {
        return testing::FakeTranslationBackend::Responses{
            {requests[0].clientIdentifier, "primero"},
            {std::nullopt, "sin nombre"},
            {requests[0].clientIdentifier, "uno"},  // replaces the earlier one
        };
    });
    RunningAsync<std::string> a(service.translate("one", en, es));
    RunningAsync<std::string> b(service.translate("two", en, es));
    settle();
    EXPECT_EQ(a.result(), "uno");
    EXPECT_EQ(b.result(), "");

    // The backend could translate "two" by now, but the earlier empty text was cached as its
    // answer: the call finishes at once and no second batch goes out.
    backend.setTranslation("two", "dos");
    RunningAsync<std::string> again(service.translate("two", en, es));
    ASSERT_TRUE(again.isFinished());
    EXPECT_EQ(again.result(), "");
    EXPECT_EQ(backend.batchCount(), 1u);
}

TEST_F(AppleTranslationServiceTest, FailedBatchFailsEveryRequestOfItAndNothingIsCached) {
    backend.setTranslation("gato", "cat");
    backend.failNextBatch("Apertium eng-spa did not answer in time");
    RunningAsync<std::string> a(service.translate("one", en, es));
    RunningAsync<std::string> b(service.translate("two", en, es));
    // Puts "one" and "two" into the batch that will fail. "gato" is asked for after this and goes
    // into the next batch, which the failure must leave alone.
    queue.runPending();
    RunningAsync<std::string> other(service.translate("gato", es, en));
    settle();
    for (auto* failed : {&a, &b}) {
        ASSERT_TRUE(failed->isFinished());
        // result() throws the batch's error again for each of the two callers. Reaching the line
        // after it means that no error came.
        try {
            (void)failed->result();
            ADD_FAILURE() << "no error";
        } catch (const TranslationBackendError& e) {
            EXPECT_STREQ(e.what(), "Apertium eng-spa did not answer in time");
        }
    }
    ASSERT_TRUE(other.isFinished());
    EXPECT_EQ(other.result(), "cat");
    // The one cached answer is that of "gato"; the failed texts can be asked for again.
    EXPECT_EQ(service.cachedCount(), 1u);
}

TEST_F(AppleTranslationServiceTest, CallerThatGivesUpIsWithdrawnAndItsLateAnswerDropped) {
    backend.setTranslation("one", "uno");
    backend.setTranslation("two", "dos");
    backend.setTranslation("three", "tres");

    // Withdrawn from the queue before any batch.
    RunningAsync<std::string> queued(service.translate("one", en, es));
    EXPECT_EQ(service.pendingCount(), 1u);
    // Giving up takes the request off the queue immediately, before the main queue runs. The turn
    // that follows finds nothing to send.
    queued.abandon();
    EXPECT_EQ(service.pendingCount(), 0u);
    settle();
    EXPECT_EQ(backend.batchCount(), 0u);

    // Withdrawn from a running batch: the others of the batch are answered.
    RunningAsync<std::string> kept(service.translate("two", en, es));
    RunningAsync<std::string> dropped(service.translate("three", en, es));
    queue.runPending();
    // "two" is still waited for, so the running batch goes on to its end. The answer to "three"
    // arrives with it and is dropped without being cached, hence the count of 1 below.
    dropped.abandon();
    settle();
    ASSERT_EQ(backend.batchCount(), 1u);
    EXPECT_FALSE(backend.batches()[0].stop.stop_requested());
    EXPECT_EQ(kept.result(), "dos");
    EXPECT_EQ(service.cachedCount(), 1u);

    // A batch whose every caller gave up is asked to stop.
    backend.setTranslation("four", "cuatro");
    RunningAsync<std::string> gone(service.translate("four", en, es));
    queue.runPending();
    gone.abandon();
    // Runs the worker without the main queue: the backend receives the batch with its stop already
    // requested, while the service learns of the end in settle().
    worker.runAll();
    ASSERT_EQ(backend.batchCount(), 2u);
    EXPECT_TRUE(backend.batches()[1].stop.stop_requested());
    settle();
    EXPECT_FALSE(service.isBatchRunning());
    EXPECT_EQ(service.cachedCount(), 1u);
}

TEST_F(AppleTranslationServiceTest, AlignedWordsFollowTheSourceWords) {
    struct Case {
        std::string source, translation;
        std::vector<std::string> aligned;
    };
    // Words are paired by position, and the source decides how many there are: a missing
    // translated word becomes "-" and surplus ones are dropped. Two spaces in a row do not make an
    // empty word. In the last case the tab does not separate, so the source counts as one word and
    // "dos" is dropped.
    const std::vector<Case> cases{
        {"one two three", "uno dos", {"uno", "dos", "-"}},
        {"one two", "uno dos tres", {"uno", "dos"}},
        {"one  two", "uno  dos", {"uno", "dos"}},
        {" one\ttwo\n", "uno dos", {"uno"}},  // only U+0020 separates
    };
    for (const auto& c : cases) {
        // The backend is asked for the trimmed text, so its answer must be stored under that.
        // Space inside the text is kept, which makes the four texts distinct, and no case gets the
        // cached answer of another.
        backend.setTranslation(text::trimmedUnicodeWhitespace(c.source), c.translation);
        RunningAsync<AlignedTranslation> aligned(service.translateAligned(c.source, en, es));
        settle();
        ASSERT_TRUE(aligned.isFinished()) << c.source;
        const auto result = aligned.result();
        EXPECT_EQ(result.translation, c.translation) << c.source;
        EXPECT_EQ(result.alignedWords, c.aligned) << c.source;
    }

    // Without a translation the word list is empty too, rather than holding a "-" for each source
    // word.
    RunningAsync<AlignedTranslation> untranslated(service.translateAligned("unknown words", en, es));
    settle();
    const auto empty = untranslated.result();
    EXPECT_EQ(empty.translation, "");
    EXPECT_TRUE(empty.alignedWords.empty());
}

TEST(AppleTranslationServiceOnAWorkerThread, BatchThatNeverAnswersIsStoppedWhenItsCallerGivesUp) {
    testing::ManualMainQueue queue;
    testing::FakeTranslationBackend backend;
    backend.setAvailability("en", "es", TranslationAvailability::installed);
    backend.setTranslation("one", "uno");
    // Makes the backend block once the batch reaches it, so the stop request is what lets it
    // return.
    backend.hold();
    // Held by pointer so that the test can destroy the worker, and thereby wait for its thread,
    // while the service is still alive to receive the end of the batch.
    auto worker = std::make_unique<ThreadTranslationWorker>();
    MemoryUserDefaults defaults;
    AppleTranslationService service(backend, *worker, queue, defaults);

    RunningAsync<std::string> caller(service.translate("one", en, es));
    queue.runPending();
    // Without this wait the caller could give up before the batch had reached the backend, and the
    // test would not cover a blocked one.
    ASSERT_TRUE(backend.waitForBatches(1));  // blocked in the backend on the worker's thread
    caller.abandon();
    // Checked straight after giving up, with no turn of the main queue between: the stop is
    // requested within the call.
    EXPECT_TRUE(backend.batches()[0].stop.stop_requested());

    worker.reset();  // waits for the stopped batch, which has posted its end by then
    // The end of the batch was posted to the main queue, so the service still counts it as running
    // until this turn.
    queue.runPending();
    EXPECT_FALSE(service.isBatchRunning());
    EXPECT_EQ(service.cachedCount(), 0u);
}

TEST(AppleTranslationServiceCreation, RemovesTheEarlierConsentToDownloads) {
    testing::ManualMainQueue queue;
    testing::FakeTranslationBackend backend;
    testing::ManualTranslationWorker worker;
    MemoryUserDefaults defaults;
    // Stored before the service exists, because its constructor does the removing. The second
    // value shows that other settings are left in place.
    defaults.setValue("AppleTranslation.consentedPairs", nlohmann::json::array({"en_es"}));
    defaults.setValue("other", 1);
    AppleTranslationService service(backend, worker, queue, defaults);
    EXPECT_FALSE(defaults.value("AppleTranslation.consentedPairs"));
    EXPECT_TRUE(defaults.value("other"));
}

}  // namespace
}  // namespace tessarine
