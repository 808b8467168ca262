// The vocabulary store and a stand-in for the companion player on a private
// session bus: each deposit is announced once, and the companion's change
// notice reloads the store.

#include "learner/VocabularyRepository.h"

#include "model/ClickableToken.h"
#include "model/Segment.h"

#include "platform/dbus/QtDBusCrossAppBus.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::PrivateSessionBus;

// Fills in only what these tests need, using the lemma as the visible text too. The placeholder
// translation "t" is later replaced by "cat", which shows that the reload took effect.
ClickableToken token(const std::string& lemma) {
    ClickableToken t;
    t.lemma = lemma;
    t.text = lemma;
    t.translation = "t";
    return t;
}

TEST(VocabularyRepositoryOnDBus, AnnouncesEachDepositAndReloadsOnTheCompanionsNotice) {
    // Skips with the reason when a program needed to start the private bus is not there.
    if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
    testsupport::ensureQtCoreApplication();
    PrivateSessionBus session;
    // Points the XDG folders at a temporary place before anything below can look them up.
    testsupport::TempXdgHome home;

    CapturingLog log;
    ManualMainQueue queue;
    MemoryUserDefaults defaults;
    // Two connections to one bus act as two programs, each with its own unique name, so the sender
    // of a notice can be told apart.
    QtDBusCrossAppBus ours(log, session.address());
    QtDBusCrossAppBus companion(log, session.address());
    ASSERT_TRUE(ours.isConnected());
    ASSERT_TRUE(companion.isConnected());

    std::vector<std::string> inboxSenders;
    // Registered before the first deposit, so no announcement can be missed.
    auto inbox = companion.observe(
        "app.tessarine.vocabulary.inbox",
        [&](const std::string&, const nlohmann::json&, const std::string& sender) { inboxSenders.push_back(sender); });

    ParetoProficiencyCalculator calculator(queue, log, home.root() / "resources");
    WordTracker tracker(queue, log, home.root() / "word_encounters.json");
    SharedVocabularyFile shared(ours, queue, defaults, log);
    VocabularyRepository repository(defaults, log, calculator, tracker, shared, ours, queue);
    repository.reload();

    repository.addFromToken(token("chien"));
    repository.addFromToken(token("chien"));  // nothing new: no deposit
    repository.addFromToken(token("chat"));
    repository.removeItem(repository.vocabularyItems().front());
    // Two additions and one removal make three deposits. Waiting for at least three returns
    // promptly; the exact number is checked after the marker.
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return inboxSenders.size() >= 3; }));
    // A later notice of its own proves nothing more was on the way.
    std::vector<std::string> marker;
    auto markerSubscription = companion.observe(
        "app.tessarine.test.marker",
        [&](const std::string& name, const nlohmann::json&, const std::string&) { marker.push_back(name); });
    // Sent over the same connection as the deposits. D-Bus keeps the order of messages between one
    // sender and one receiver, so once the marker arrives, any earlier announcement has arrived
    // too.
    ASSERT_TRUE(ours.post("app.tessarine.test.marker"));
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return !marker.empty(); }));
    EXPECT_EQ(inboxSenders, std::vector<std::string>(3, ours.uniqueName()));

    // The companion player merges the inbox into its snapshot and says so.
    SharedVocabularyFile::Snapshot snapshot;
    // A copy of the one item left after the removal.
    VocabularyItem word = repository.vocabularyItems().front();
    word.translation = "cat";
    snapshot.entries.push_back({word, SharedVocabularyFile::SyncState::synced, Date()});
    atomicWriteFile(shared.sharedFolder() / "vocabulary.json", SharedVocabularyFile::encodeSnapshot(snapshot));
    // Deposits already merged must not stay in the inbox beside the new snapshot.
    for (const auto& file : fs::directory_iterator(shared.inboxFolder())) fs::remove(file.path());
    // Runs what is already queued before the reloads are counted, so that it is not mistaken for
    // the answer to the notice.
    queue.runPending();
    const auto reloads = [&] { return log.linesStartingWith("📖 VocabularyRepository: ").size(); };
    const auto before = reloads();
    ASSERT_TRUE(companion.post("app.tessarine.vocabulary.changed"));
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] {
        // The clock moves on every pass because the notice arrives through Qt at an unknown
        // moment, and the gathering delay can elapse only after that.
        queue.advance(VocabularyRepository::kReloadCoalescing);  // a burst's notices are gathered first
        return reloads() > before;
    }));
    ASSERT_EQ(repository.vocabularyItems().size(), 1u);
    EXPECT_EQ(repository.vocabularyItems()[0].translation, "cat");
}

}  // namespace
}  // namespace tessarine
