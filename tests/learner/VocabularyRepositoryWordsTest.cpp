// The vocabulary operations of the store over a temporary XDG home, the
// shared files and a fake bus, on the manual main queue.

#include "learner/VocabularyRepository.h"

#include "model/ClickableToken.h"
#include "model/Segment.h"

#include "VocabularyFixtures.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <memory>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using WordsKind = SharedVocabularyFile::Deposit::Kind;
using WordsSyncState = SharedVocabularyFile::SyncState;
using testfixtures::inboxFiles;
using testfixtures::lemmasAndTranslations;
using testfixtures::word;
using testing::CapturingLog;
using testing::FakeCrossAppBus;
using testing::ManualMainQueue;
using testsupport::ScopedEnv;
using testsupport::TempXdgHome;

// A post under this name goes with each deposit written to the inbox folder. The other name
// carries notices in the opposite direction, which the store observes.
constexpr const char* kWordsInbox = "app.tessarine.vocabulary.inbox";
constexpr const char* kChanged = "app.tessarine.vocabulary.changed";

UserProfile frenchLearner() {
    UserProfile profile = UserProfile::makeDefault(*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                                   Date::fromReferenceSeconds(789'000'000));
    profile.switchTargetLanguage(Language::french);
    // The streaks start at values other than zero, so that a counter operation that resets or
    // recomputes them is noticed.
    profile.statistics.vocabularyStatistics.currentStreak = 4;
    profile.statistics.vocabularyStatistics.longestStreak = 9;
    return profile;
}

ClickableToken token(const std::string& lemma, std::optional<std::string> translation = "t") {
    ClickableToken t;
    t.id = Uuid::random();
    t.text = lemma;
    t.lemma = lemma;
    t.partOfSpeech = PartOfSpeech::noun;
    t.cefrLevel = CEFRLevel::a2;
    // An empty optional stands for a word clicked before it has a translation.
    t.translation = std::move(translation);
    return t;
}

class VocabularyRepositoryWordsTest : public ::testing::Test {
protected:
    VocabularyRepositoryWordsTest() {
        // Makes the C library read TZ again. The tz member has already set it, since members are
        // initialised before this body runs.
        tzset();
        // The fraction is deliberate: dates that the store creates must come out as whole seconds.
        queue.setWallNow(Date::fromUnixSeconds(1740837909.4));  // 2025-03-01 14:05:09.4 UTC
    }

    VocabularyRepository& repository() {
        // The store is not built until a test asks for it. It reads no words by itself, so tests
        // write their snapshot and then call reload().
        if (!repository_)
            repository_ = std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue,
                                                                 frenchLearner());
        return *repository_;
    }
    const VocabularyStatistics& counters() { return repository().userProfile().statistics.vocabularyStatistics; }
    const std::vector<VocabularyItem>& items() { return repository().vocabularyItems(); }
    fs::path inbox() const { return home.dataHome() / "Tessarine" / "inbox"; }
    void writeSnapshot(const std::vector<VocabularyItem>& words) {
        SharedVocabularyFile::Snapshot snapshot;
        // Entries are marked as synced with a default date. The file is the snapshot that a load
        // starts from, with the inbox deposits applied on top of it.
        for (const auto& w : words) snapshot.entries.push_back({w, WordsSyncState::synced, Date()});
        atomicWriteFile(home.dataHome() / "Tessarine" / "vocabulary.json",
                        SharedVocabularyFile::encodeSnapshot(snapshot));
    }
    SharedVocabularyFile::Deposit lastDeposit() {
        const auto files = inboxFiles(inbox());
        // Takes the newest deposit as the last by file name. The inbox must hold at least one
        // file, because back() on an empty list is undefined.
        return SharedVocabularyFile::decodeDeposit(*readFile(files.back()));
    }

    ScopedEnv tz{"TZ", "UTC"};
    // Stands before the members below because they take paths from it, and the standard locations
    // passed to the shared file have to resolve inside this temporary home.
    TempXdgHome home;
    ManualMainQueue queue;
    CapturingLog log;
    MemoryUserDefaults defaults;
    ParetoProficiencyCalculator calculator{queue, log, home.root() / "resources"};
    WordTracker tracker{queue, log, home.root() / "word_encounters.json"};
    FakeCrossAppBus bus;
    // Handed to the shared file by address, so that a test can turn failures on and off while the
    // store is running. It has to be declared before the shared file and outlive it.
    AtomicWriteFaults writeFaults;  // none until a test sets one
    SharedVocabularyFile shared{bus,
                                queue,
                                defaults,
                                log,
                                SharedVocabularyFile::Locations::standard(),
                                SharedVocabularyFile::kDefaultLimits,
                                &writeFaults};
    // Last member, so the store goes first and the bus, queue and files it uses are still alive
    // while it shuts down.
    std::unique_ptr<VocabularyRepository> repository_;
};

TEST_F(VocabularyRepositoryWordsTest, AClickedWordBecomesALearningItemAtTheEndAndIsDeposited) {
    // Later than the date of "chat", which is 1740837910, and with a fraction that the item's
    // dateAdded must drop.
    queue.setWallNow(Date::fromUnixSeconds(1740837999.4));
    writeSnapshot({word("chat", 1)});
    repository().reload();
    Segment segment;
    segment.id = *Uuid::parse("00000000-0000-4000-8000-0000000000AA");
    segment.originalText = "Le chien dort.";
    segment.language = "en";  // the learner language decides, not the line's

    repository().addFromToken(token("chien"), &segment);
    ASSERT_EQ(items().size(), 2u);
    // A reference into the store's list. It is used only up to the next add, because growing the
    // list can move the items.
    const VocabularyItem& added = items().back();
    EXPECT_EQ(added.lemma, "chien");
    EXPECT_EQ(added.language, Language::french);
    EXPECT_EQ(added.translation, "t");
    EXPECT_EQ(added.cefrLevel, CEFRLevel::a2);
    EXPECT_EQ(added.masteryLevel, MasteryLevel::learning);
    EXPECT_EQ(added.reviewCount, 0);
    EXPECT_EQ(added.lastReviewed, std::nullopt);
    EXPECT_EQ(added.dateAdded, Date::fromUnixSeconds(1740837999)) << "whole seconds, as the files keep it";
    // Starting at level learning does not count as a review: without a lastReviewed date the word
    // is due at once.
    EXPECT_EQ(added.nextReviewDate(queue.wallNow()), queue.wallNow());
    EXPECT_EQ(added.sourceSegmentId, segment.id);
    EXPECT_EQ(added.sourceContext, "Le chien dort.");
    EXPECT_EQ(bus.postedCount(kWordsInbox), 1u);
    EXPECT_EQ(lastDeposit().items, std::vector<VocabularyItem>{added});

    queue.setWallNow(Date::fromUnixSeconds(1740838005));
    // With no segment passed, the two source fields stay absent. A missing translation, in
    // contrast, becomes an empty string.
    repository().addFromToken(token("oiseau", std::nullopt));
    EXPECT_EQ(items().back().translation, "");
    EXPECT_EQ(items().back().sourceSegmentId, std::nullopt);
    EXPECT_EQ(items().back().sourceContext, std::nullopt);

    repository().reload();
    // A click appends at the end, but a reload sorts by date. "oiseau" is six seconds newer than
    // "chien" and so moves to the front.
    EXPECT_EQ(items().front().lemma, "oiseau") << "newest first after a reload";
}

TEST_F(VocabularyRepositoryWordsTest, DuplicatesAreFoundByWordKeyWithinTheLearnerLanguage) {
    repository().reload();
    repository().addFromToken(token("maison"));
    // Copied, not referenced, so that the comparison below sees the counters as they were before
    // the refused clicks.
    const VocabularyStatistics before = counters();
    const auto learned = repository().userProfile().statistics.totalWordsLearned;
    // The last spelling only writes its final letter as an escape and is the same text as the
    // first. The others differ in case, which the word key ignores.
    for (const std::string lemma : {"maison", "Maison", "MAISON", "maiso\u006e"}) {
        repository().addFromToken(token(lemma));
        EXPECT_EQ(items().size(), 1u) << lemma;
    }
    EXPECT_EQ(counters(), before);
    EXPECT_EQ(repository().userProfile().statistics.totalWordsLearned, learned);
    // A refused click writes no deposit, so the inbox still holds only the one from the first add.
    EXPECT_EQ(inboxFiles(inbox()).size(), 1u);
    EXPECT_EQ(items()[0].lemma, "maison") << "the stored word and its reviews stay";

    repository().switchTargetLanguage(Language::german);
    repository().addFromToken(token("Maison"));
    ASSERT_EQ(items().size(), 2u);
    // The same spelling is accepted once the learner language is German, because only words of
    // that language are compared.
    EXPECT_EQ(items()[1].language, Language::german);
}

// The check follows the list through reloads, removals and words added
// without a check: a clicked word is refused exactly while the list holds a
// word of its key. A reload counts the keys on the main queue, after it has
// published the list; the check answers the same before that task has run.
TEST_F(VocabularyRepositoryWordsTest, DuplicatesFollowTheListThroughReloadsAndRemovals) {
    const VocabularyItem elan = word("\u00C9lan", 1), chat = word("chat", 2);
    writeSnapshot({elan, chat});
    repository().reload();
    // Reports whether the click was accepted by the growth of the list. It is not a mere query:
    // when it returns true the word has been added and counts as present in the checks that
    // follow.
    const auto adds = [&](const std::string& lemma) {
        const std::size_t before = items().size();
        repository().addFromToken(token(lemma));
        return items().size() == before + 1;
    };
    EXPECT_FALSE(adds("\u00E9lan")) << "the snapshot's words count";
    // Written as a plain E with a combining accent and in capitals, which only matches after
    // composing and lower-casing.
    EXPECT_FALSE(adds("E\u0301LAN")) << "composed and lower-cased";
    EXPECT_FALSE(adds("Chat"));

    const VocabularyItem chien = word("chien", 3), chienAgain = word("Chien", 4);
    repository().addItem(chien);
    repository().addItem(chienAgain);  // no check here: two items of one key
    EXPECT_FALSE(adds("chien"));
    // The key is held by two items, so removing one has to lower a count from 2 to 1 rather than
    // drop the key. Only the second removal frees the word.
    repository().removeItem(chien);
    EXPECT_FALSE(adds("chien")) << "the other item of the key is still there";
    repository().removeItem(chienAgain);
    EXPECT_TRUE(adds("chien"));

    repository().removeItem(chat);
    EXPECT_TRUE(adds("chat"));

    writeSnapshot({chat});
    // The deposits of the earlier adds and removals would otherwise be applied on top of the new
    // snapshot and bring back words it no longer has.
    for (const auto& file : inboxFiles(inbox())) fs::remove(file);
    repository().reload();
    EXPECT_TRUE(adds("\u00E9lan")) << "gone from the files, gone from the check";
    EXPECT_FALSE(adds("chat"));

    // Changes made before the keys were counted on the queue are kept.
    writeSnapshot({chat, chien});
    for (const auto& file : inboxFiles(inbox())) fs::remove(file);
    repository().reload();
    // Comes between the reload and its queued key count. When that task runs, it must not count
    // the removed word back in from the list as it was loaded.
    repository().removeItem(chien);
    queue.runPending();
    EXPECT_TRUE(adds("chien")) << "removed before the queue ran";
    EXPECT_FALSE(adds("chat"));
    // The click above deposited "chien" again, so this load finds it, and this time the keys are
    // counted on the queue before the check is asked.
    repository().reload();
    queue.runPending();
    EXPECT_FALSE(adds("chien")) << "counted on the queue";
    EXPECT_TRUE(adds("lapin"));
}

// The counters are counted, not taken from the list, and never reset: the
// companion player relies on them as they are.
TEST_F(VocabularyRepositoryWordsTest, CountersAreCountedNotDerivedAndNeverReset) {
    writeSnapshot({word("a", 1),
                   [] {
                       auto w = word("b", 2);
                       w.masteryLevel = MasteryLevel::mastered;
                       return w;
                   }(),
                   [] {
                       auto w = word("c", 3);
                       w.masteryLevel = MasteryLevel::new_;
                       return w;
                   }()});
    repository().reload();
    struct Expected {
        const char* after;
        std::int64_t total, fresh, learning, familiar, mastered, addedToday, reviewedToday;
    };
    auto check = [&](const Expected& e) {
        SCOPED_TRACE(e.after);
        const auto& c = counters();
        EXPECT_EQ(c.totalWords, e.total);
        EXPECT_EQ(c.newWords, e.fresh);
        EXPECT_EQ(c.learningWords, e.learning);
        EXPECT_EQ(c.familiarWords, e.familiar);
        EXPECT_EQ(c.masteredWords, e.mastered);
        EXPECT_EQ(c.wordsAddedToday, e.addedToday);
        EXPECT_EQ(c.wordsReviewedToday, e.reviewedToday);
        EXPECT_EQ(c.currentStreak, 4);
        EXPECT_EQ(c.longestStreak, 9);
    };
    // Words that arrive through a reload move no counter, although one of the three is mastered
    // and one is new.
    check({"reload of three words", 0, 0, 0, 0, 0, 0, 0});
    repository().addFromToken(token("d"));
    check({"add (a word at level learning counts as new)", 1, 1, 0, 0, 0, 1, 0});
    EXPECT_EQ(repository().userProfile().statistics.totalWordsLearned, 1);
    VocabularyItem d = items().back();
    // Changes only this local copy. Reviews look the item up by id and use the stored count, so
    // the stored word goes from 0 to 3 over the next three calls.
    d.reviewCount = 2;
    repository().recordReview(d, true);
    repository().recordReview(d, true);
    repository().recordReview(d, true);  // third review: familiar
    // The third review finds 2 earlier ones and lifts the word to familiar, yet the familiar
    // counter stays at 0. Reviews move only wordsReviewedToday, and removing a word takes nothing
    // back.
    check({"reviews", 1, 1, 0, 0, 0, 1, 3});
    repository().removeItem(word("c", 3));
    check({"removal", 1, 1, 0, 0, 0, 1, 3});
    // The store keeps no record of the day the counters belong to, which fits the next step: a day
    // later wordsAddedToday goes on from 1 to 2.
    EXPECT_FALSE(defaults.contains("vocabularyCountersDay"));

    queue.setWallNow(Date::fromUnixSeconds(1740837909 + 86400));
    repository().addFromToken(token("e"));
    check({"add on the next day", 2, 2, 0, 0, 0, 2, 3});
    repository().reload();
    check({"reload", 2, 2, 0, 0, 0, 2, 3});
}

TEST_F(VocabularyRepositoryWordsTest, RemovalDepositsTheDeletionEvenOfAnAbsentWord) {
    writeSnapshot({word("a", 1), word("b", 2)});
    repository().reload();
    const auto before = items();
    const VocabularyItem stranger = word("zzz", 40);
    repository().removeItem(stranger);
    // The word is not in the list, so nothing changes in memory, but a deletion deposit with the
    // complete item is still written.
    EXPECT_EQ(items(), before);
    const auto deposit = lastDeposit();
    EXPECT_EQ(deposit.kind, WordsKind::delete_);
    EXPECT_EQ(deposit.items, std::vector<VocabularyItem>{stranger});
    EXPECT_EQ(deposit.createdAt, Date::fromUnixSeconds(1740837909));

    repository().removeItem(word("a", 1));
    EXPECT_EQ(lemmasAndTranslations(items()), std::vector<std::string>{"b=t"});
    EXPECT_EQ(bus.postedCount(kWordsInbox), 2u);
    // The snapshot still contains "a". It stays away after the load only because the deletion in
    // the inbox is applied on top.
    repository().reload();
    EXPECT_EQ(lemmasAndTranslations(items()), std::vector<std::string>{"b=t"});
}

// A full disk or a read-only folder must not make the learner's change vanish
// at the next reload: it is logged, shown, kept and written once it can be.
TEST_F(VocabularyRepositoryWordsTest, AChangeThatCannotBeWrittenIsKeptShownAndWrittenLater) {
    writeSnapshot({word("a", 1), word("b", 2)});
    repository().reload();
    std::vector<std::optional<VocabularyRepository::UnwrittenChange>> shown;
    auto subscription = repository().subscribeToUnwrittenChange(
        [&](const std::optional<VocabularyRepository::UnwrittenChange>& change) { shown.push_back(change); });
    // Drops what the first reload logged, so that the counts below cover only the failing writes.
    log.clear();

    writeFaults.failAt = AtomicWriteStep::write;
    repository().addFromToken(token("chien"));
    EXPECT_TRUE(inboxFiles(inbox()).empty());
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown.back());
    EXPECT_EQ(shown.back()->kind, VocabularyRepository::UnwrittenChange::Kind::added);
    EXPECT_EQ(shown.back()->lemma, "chien");
    EXPECT_NE(shown.back()->reason.find("No space left on device"), std::string::npos) << shown.back()->reason;
    EXPECT_EQ(log.linesStartingWith("⚠️ SharedVocabularyFile: Could not write a deposit").size(), 1u);

    // "b" has the later date and therefore stands first after the reload.
    repository().recordReview(items()[0], true);  // "b", newest
    repository().removeItem(word("a", 1));
    EXPECT_EQ(shown.size(), 1u) << "told once while the writes keep failing";
    // Each of the three changes gets its own log line, while the learner is told only about the
    // first one of the run.
    EXPECT_EQ(log.linesStartingWith("⚠️ VocabularyRepository: The change to ").size(), 3u);
    EXPECT_EQ(shared.pendingDepositCount(), 3u);
    // Dismissing hides the notice and nothing more. The three changes remain pending, as the
    // following reload shows.
    repository().dismissUnwrittenChange();
    EXPECT_EQ(repository().unwrittenChange(), std::nullopt);

    // The writes still fail here. The load therefore has to lay the pending changes over the
    // snapshot: "chien" added, "b" reviewed once and "a" removed.
    repository().reload();
    EXPECT_EQ(lemmasAndTranslations(items()), (std::vector<std::string>{"b=t", "chien=t"}))
        << "the pending changes are part of every load";
    EXPECT_EQ(items()[0].reviewCount, 1);
    EXPECT_TRUE(inboxFiles(inbox()).empty());

    // Lifted: the next reload writes them, in order, and a new store reads
    // them from the files alone.
    writeFaults.failAt.reset();
    repository().reload();
    EXPECT_EQ(shared.pendingDepositCount(), 0u);
    // One file for each change, the add, the review and the removal. They are not merged into one
    // deposit.
    EXPECT_EQ(inboxFiles(inbox()).size(), 3u);
    EXPECT_EQ(bus.postedCount(kWordsInbox), 3u);
    for (const auto& file : inboxFiles(inbox()))
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600)) << "the learner's own";
    CapturingLog otherLog;
    // Built without write faults and without pending changes of its own, so what it loads can come
    // only from the files.
    SharedVocabularyFile fresh{bus, queue, defaults, otherLog};
    auto reread = lemmasAndTranslations(fresh.load().items);
    // A load through the shared file is not in the list's newest-first order, so the names are
    // sorted before they are compared.
    std::sort(reread.begin(), reread.end());
    EXPECT_EQ(reread, (std::vector<std::string>{"b=t", "chien=t"}));

    // Written: a new failure is a new run, told again; it goes by itself
    // once everything kept is written.
    writeFaults.failAt = AtomicWriteStep::rename;
    repository().removeItem(items().back());
    ASSERT_TRUE(shown.back());
    // Only calls that carry a change are counted, since a dismissed or settled notice may be
    // published as an empty value. The two are the first failure of each run.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& told) { return told.has_value(); }), 2);
    EXPECT_EQ(shown.back()->kind, VocabularyRepository::UnwrittenChange::Kind::removed);
    writeFaults.failAt.reset();
    // This write succeeds, so the kept removal goes out first and the new word after it. That
    // makes 5 files from 3, and with nothing pending the notice clears without being dismissed.
    repository().addFromToken(token("chat"));
    EXPECT_EQ(repository().unwrittenChange(), std::nullopt);
    EXPECT_EQ(shared.pendingDepositCount(), 0u);
    EXPECT_EQ(inboxFiles(inbox()).size(), 5u);
}

TEST_F(VocabularyRepositoryWordsTest, PendingChangesAreWrittenAtTheNextChangeAndAtQuit) {
    repository().reload();
    writeFaults.failAt = AtomicWriteStep::rename;
    repository().addFromToken(token("chien"));
    // The return value tells whether everything kept has been written. On a failure the change
    // stays pending and can be tried again.
    EXPECT_FALSE(repository().writePendingChanges()) << "still failing";
    EXPECT_EQ(log.linesStartingWith("⚠️ VocabularyRepository: 1 vocabulary change(s) could not be written").size(),
              1u);
    writeFaults.failAt.reset();
    repository().addFromToken(token("chat"));
    EXPECT_EQ(inboxFiles(inbox()).size(), 2u) << "the pending one first, then the new one";
    EXPECT_EQ(lastDeposit().items.at(0).lemma, "chat");

    // Fails at another step than before. A change is kept whichever step of the write went wrong.
    writeFaults.failAt = AtomicWriteStep::createTemp;
    repository().removeItem(items()[0]);
    writeFaults.failAt.reset();
    // No further change or reload is needed: this call alone writes what is pending.
    EXPECT_TRUE(repository().writePendingChanges());
    EXPECT_EQ(lastDeposit().kind, WordsKind::delete_);
}

TEST_F(VocabularyRepositoryWordsTest, AReviewUsesTheStoredItemAndIgnoresUnknownIds) {
    VocabularyItem stored = word("a", 1);
    stored.reviewCount = 4;
    writeSnapshot({stored});
    repository().reload();
    VocabularyItem stale = stored;
    // Makes the passed item lag behind the stored one. A result of 5 shows that the stored 4 was
    // raised; the stale copy would have given 3.
    stale.reviewCount = 2;
    repository().recordReview(stale, false);
    EXPECT_EQ(items()[0].reviewCount, 5);
    EXPECT_EQ(items()[0].lastReviewed, Date::fromUnixSeconds(1740837909));
    EXPECT_EQ(lastDeposit().items, std::vector<VocabularyItem>{items()[0]});

    const auto files = inboxFiles(inbox()).size();
    const auto reviewed = counters().wordsReviewedToday;
    // The id is not in the list, so the call does nothing: no deposit and no counted review.
    // Removal differs, as it deposits even an unknown word.
    repository().recordReview(word("b", 2), true);
    EXPECT_EQ(inboxFiles(inbox()).size(), files);
    EXPECT_EQ(counters().wordsReviewedToday, reviewed);
}

TEST_F(VocabularyRepositoryWordsTest, ReloadSortsNewestFirstAndKeepsTiesInReadingOrder) {
    // "two" and "three" share a date, so only a stable sort keeps them in file order. "four" and
    // "one" follow with the older dates.
    auto w1 = word("one", 1), w2 = word("two", 5), w3 = word("three", 5), w4 = word("four", 2);
    writeSnapshot({w1, w2, w3, w4});
    repository().reload();
    EXPECT_EQ(lemmasAndTranslations(items()), (std::vector<std::string>{"two=t", "three=t", "four=t", "one=t"}));
    EXPECT_TRUE(log.contains("📖 VocabularyRepository: 4 mot(s) dans le carnet"));
}

TEST_F(VocabularyRepositoryWordsTest, TheCompanionsChangeNoticeReloadsOnTheMainQueue) {
    repository();
    // Building the store is enough to subscribe, and destroying it has to unsubscribe, as the end
    // of this test checks.
    EXPECT_EQ(bus.observerCount(kChanged), 1u);
    writeSnapshot({word("a", 1)});
    // The payload and the sender are arbitrary, since the notice is only a signal to read the
    // files again.
    bus.deliver(kChanged, {{"anything", 1}}, ":1.7");
    EXPECT_TRUE(items().empty()) << "not before the main queue runs";
    // The reload waits for this delay after a notice, so that notices arriving close together can
    // share it.
    queue.advance(VocabularyRepository::kReloadCoalescing);
    EXPECT_EQ(items().size(), 1u);

    // Leaves a reload scheduled and then destroys the store. The task still in the queue must not
    // touch the store when it runs.
    bus.deliver(kChanged);
    repository_.reset();
    EXPECT_EQ(bus.observerCount(kChanged), 0u);
    EXPECT_NO_FATAL_FAILURE(queue.runPending());
}

// A companion player that announced a change 2,000 times in a row used to
// cost 2,000 reloads of the whole vocabulary.
TEST_F(VocabularyRepositoryWordsTest, ABurstOfChangeNoticesMakesOneReload) {
    repository();
    writeSnapshot({word("a", 1)});
    // Counts reloads by the summary line that each successful one writes to the log.
    const auto reloads = [&] { return log.linesStartingWith("📖 VocabularyRepository: ").size(); };
    for (int i = 0; i < 2000; ++i) bus.deliver(kChanged);
    queue.advance(VocabularyRepository::kReloadCoalescing);
    // Runs whatever is still queued, so that a second reload left over from the burst would be
    // counted.
    queue.runPending();
    EXPECT_EQ(reloads(), 1u);
    EXPECT_EQ(items().size(), 1u);
    // A notice after that reload is answered by another one.
    writeSnapshot({word("a", 1), word("b", 2)});
    // The first reload must have reset the waiting state, otherwise this notice would be
    // swallowed.
    bus.deliver(kChanged);
    queue.advance(VocabularyRepository::kReloadCoalescing);
    EXPECT_EQ(reloads(), 2u);
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(VocabularyRepositoryWordsTest, AnUnreadableSnapshotKeepsTheListInMemory) {
    writeSnapshot({word("a", 1), word("b", 2)});
    repository().reload();
    // JSON that breaks off in the middle, so the file exists but cannot be parsed.
    atomicWriteFile(home.dataHome() / "Tessarine" / "vocabulary.json", "{\"entries\": [");
    repository().reload();
    EXPECT_EQ(items().size(), 2u);
    EXPECT_TRUE(log.contains(
        "⚠️ VocabularyRepository: The companion player's vocabulary could not be read; keeping the 2 word(s) in memory"));

    // Started with an empty list: what the deposits hold is better than nothing.
    repository_.reset();
    // This store has not loaded anything. The add still writes a deposit, which is all that the
    // next store can find beside the unreadable snapshot.
    repository().addFromToken(token("c"));
    repository_.reset();
    repository().reload();
    // With an empty list there is nothing worth keeping, so the deposits are used. With words in
    // memory, as above, the list is left alone instead.
    EXPECT_EQ(lemmasAndTranslations(items()), std::vector<std::string>{"c=t"});
}

// ---- Exports ----

TEST_F(VocabularyRepositoryWordsTest, ExportsOfAnEmptyVocabulary) {
    EXPECT_EQ(repository().exportCSV(),
              "Lemma,Translation,Part of Speech,CEFR Level,Date Added,Review Count,Mastery Level\n");
    EXPECT_EQ(repository().exportAnki(), "") << "no header without words";
}

TEST_F(VocabularyRepositoryWordsTest, ExportRowsInListOrder) {
    // The numbers 1 and 0 give dates one second apart, so "maison" is newer and comes first in
    // both exports.
    VocabularyItem a = word("maison", 1, Language::french, "house");
    a.cefrLevel = CEFRLevel::b1;
    a.reviewCount = 3;
    a.masteryLevel = MasteryLevel::familiar;
    a.sourceContext = "La maison.";
    VocabularyItem b = word("chat", 0, Language::french, "");
    b.partOfSpeech = PartOfSpeech::unknown;
    writeSnapshot({a, b});
    repository().reload();
    // A missing level leaves its field empty, while an unknown part of speech is written out as a
    // word.
    EXPECT_EQ(repository().exportCSV(),
              "Lemma,Translation,Part of Speech,CEFR Level,Date Added,Review Count,Mastery Level\n"
              "maison,house,noun,B1,2025-03-01 14:05:10 +0000,3,Familiar\n"
              "chat,,unknown,,2025-03-01 14:05:09 +0000,0,Learning\n");
    // The second row keeps both separators although translation and context are empty, so each row
    // has three fields.
    EXPECT_EQ(repository().exportAnki(), "#separator:Semicolon\n#html:false\nmaison;house;La maison.\nchat;;\n");
}

// Both texts of a vocabulary full of separators, quotes, line breaks and
// formula starts read back field for field by Python's csv module.
TEST_F(VocabularyRepositoryWordsTest, HostileExportsReadBackWithPythonsCsvModule) {
    const fs::path python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "Debian's python3 is not installed (scripts/setup installs it)";
    // Each row is lemma, translation and context. The context goes only into the flash cards, so
    // its line breaks test that export and not the CSV.
    const std::vector<std::array<std::string, 3>> words{
        {"a,b", "say \"hi\"", "line one\nline two"},
        {"=1+2", "+33", "-minus"},
        {"#tag", "@home", "semi;colon"},
        {"\u6f22\u5b57", "kanji, \u201cquoted\u201d", "\r\nstarts with a break"},
        {"\ttab", "plain", ""},
    };
    std::vector<VocabularyItem> items;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Numbers falling from 100 give each word an earlier date than the one before. The
        // newest-first list then keeps the order of this table, and rows can be compared by index.
        VocabularyItem w = word(words[i][0], static_cast<int>(100 - i), Language::french, words[i][1]);
        // An empty context is left absent here and is expected to read back as an empty field.
        if (!words[i][2].empty()) w.sourceContext = words[i][2];
        items.push_back(w);
    }
    writeSnapshot(items);
    repository().reload();
    atomicWriteFile(home.root() / "words.csv", repository().exportCSV());
    atomicWriteFile(home.root() / "cards.txt", repository().exportAnki());

    // Files are opened with newline='' because Python would otherwise turn the carriage return
    // inside a field into a plain line break. The first two lines of the card text are split off
    // as the header, and only the rest goes to the csv reader with a semicolon as separator.
    const std::string script =
        "import csv, io, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    rows = list(csv.reader(f))\n"
        "with open(sys.argv[2], newline='', encoding='utf-8') as f:\n"
        "    text = f.read()\n"
        "lines = text.split('\\n')\n"
        "head = [l for l in lines[:2]]\n"
        "cards = list(csv.reader(io.StringIO(text.split('\\n', 2)[2], newline=''), delimiter=';'))\n"
        "print(json.dumps({'rows': rows, 'head': head, 'cards': cards}))\n";
    const auto result = testsupport::runProcess(
        {python.string(), "-c", script, (home.root() / "words.csv").string(), (home.root() / "cards.txt").string()});
    ASSERT_TRUE(result.succeeded()) << result.output;
    const auto json = nlohmann::json::parse(result.output);

    const auto& rows = json.at("rows");
    // One row more than there are words, for the column titles. Rows are therefore read at i + 1
    // below.
    ASSERT_EQ(rows.size(), words.size() + 1);
    EXPECT_EQ(rows[0][0], "Lemma");
    // The CSV export puts an apostrophe before text that starts with =, +, -, @, a tab or a
    // carriage return, so that a spreadsheet does not take it for a formula. "=1+2" comes back as
    // "'=1+2", while "#tag" stays as it is.
    auto guarded = [](const std::string& s) {
        return !s.empty() && std::string("=+-@\t\r").find(s.front()) != std::string::npos ? "'" + s : s;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i][0]);
        ASSERT_EQ(rows[i + 1].size(), 7u);
        EXPECT_EQ(rows[i + 1][0], guarded(words[i][0]));
        EXPECT_EQ(rows[i + 1][1], guarded(words[i][1]));
        EXPECT_EQ(rows[i + 1][5], "0");
    }

    EXPECT_EQ(json.at("head"), nlohmann::json::array({"#separator:Semicolon", "#html:false"}));
    const auto& cards = json.at("cards");
    ASSERT_EQ(cards.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i][0]);
        // The flash cards carry no such apostrophe: "=1+2" must return exactly as it was stored.
        EXPECT_EQ(cards[i], nlohmann::json::array({words[i][0], words[i][1], words[i][2]}));
    }
}

}  // namespace
}  // namespace tessarine
