// The companion link on a private session bus: a companion connection that
// owns the companion's name exchanges every state notification, a stranger's
// state changes nothing, the name's owner drives isRunning and hostsMenu;
// then the stand-in companion program as the peer.

#include "app/PlayerLink.h"

#include "PlayerLinkFixture.h"

#include "learner/SharedVocabularyFile.h"
#include "platform/Files.h"
#include "platform/Uuid.h"
#include "platform/dbus/QtDBusCrossAppBus.h"
#include "platform/dbus/QtDBusNameWatcher.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"
#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <vector>

namespace tessarine {
namespace {

using jsonOnBus = nlohmann::json;
using testsupport::PrivateSessionBus;
using testsupport::runQtEventsUntil;

// Filled by handlers that hold a reference to it, so it must be declared before the subscriptions
// and outlive them.
struct Heard {
    std::vector<jsonOnBus> aiStates;
    std::vector<jsonOnBus> languages;
    int stateRequests = 0;
};

// `ours` and `names` are this program's side of the bus and are passed to makeLink in place of the
// fakes. Each test opens further connections for its peers, so every party has its own sender
// name.
class PlayerLinkOnDBus : public ::testing::Test, protected testing::PlayerLinkFixture {
protected:
    void SetUp() override {
        // Skipping or failing an assertion here keeps the test body from running, so the body can
        // rely on the three pointers being set.
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        uitest::application();
        session = std::make_unique<PrivateSessionBus>();
        ours = std::make_unique<QtDBusCrossAppBus>(log, session->address());
        names = std::make_unique<QtDBusNameWatcher>(session->address());
        ASSERT_TRUE(ours->isConnected());
    }

    // Observes what this program posts, on `peer`.
    std::vector<Subscription> listen(CrossAppBus& peer, Heard& heard) {
        std::vector<Subscription> s;
        s.push_back(peer.observe(PlayerLink::kAIState, [&](const std::string&, const jsonOnBus& info,
                                                           const std::string&) { heard.aiStates.push_back(info); }));
        s.push_back(peer.observe(
            PlayerLink::kLanguageSelected,
            [&](const std::string&, const jsonOnBus& info, const std::string&) { heard.languages.push_back(info); }));
        s.push_back(peer.observe(PlayerLink::kPlayerRequestState, [&](const std::string&, const jsonOnBus&,
                                                                      const std::string&) { ++heard.stateRequests; }));
        return s;
    }

    std::unique_ptr<PrivateSessionBus> session;
    std::unique_ptr<QtDBusCrossAppBus> ours;
    std::unique_ptr<QtDBusNameWatcher> names;
};

TEST_F(PlayerLinkOnDBus, ExchangesTheStateWithTheNamesOwnerOnly) {
    // A second connection that does not own the companion's name yet: it can already listen, but
    // the link must not count it as running.
    auto companion = std::make_unique<QtDBusCrossAppBus>(log, session->address());
    Heard heard;
    auto listening = listen(*companion, heard);

    PlayerLink& l = makeLink(ours.get(), names.get());
    l.start();
    EXPECT_FALSE(l.isRunning());
    ASSERT_TRUE(runQtEventsUntil([&] { return heard.stateRequests == 1 && heard.aiStates.size() == 2; }));
    EXPECT_EQ(heard.aiStates[0]["running"], true);

    // The companion takes its name.
    ASSERT_TRUE(companion->requestName(PlayerLink::kCompanionIdentifier));
    ASSERT_TRUE(runQtEventsUntil([&] { return l.isRunning(); }));
    // No desktop entry exists in the temporary folders; a running companion counts as installed.
    EXPECT_TRUE(l.isInstalled());

    ASSERT_TRUE(companion->post(
        PlayerLink::kPlayerState,
        jsonOnBus{{"hostsMenu", true}, {"signedIn", true}, {"email", "ana@example.org"}, {"language", "fr"}}));
    ASSERT_TRUE(runQtEventsUntil([&] { return l.hostsMenu(); }));
    EXPECT_TRUE(l.isSignedIn());
    EXPECT_EQ(l.accountEmail(), "ana@example.org");
    EXPECT_EQ(vocabulary->userProfile().targetLanguage, Language::french);

    // A stranger on the bus changes nothing and gets no answer.
    {
        QtDBusCrossAppBus stranger(log, session->address());
        const std::size_t answered = heard.aiStates.size();
        ASSERT_TRUE(stranger.post(PlayerLink::kPlayerState,
                                  jsonOnBus{{"running", false}, {"signedIn", false}, {"language", "de"}}));
        ASSERT_TRUE(stranger.post(PlayerLink::kAIRequestState));
        // One log line for each refused message. Waiting for both shows that the messages have
        // arrived; without it the checks below could pass simply because nothing had been
        // delivered yet.
        ASSERT_TRUE(runQtEventsUntil([&] { return logLines("qui n'est pas Tessarine Player") == 2; }));
        EXPECT_TRUE(l.isRunning());
        EXPECT_TRUE(l.hostsMenu());
        EXPECT_TRUE(l.isSignedIn());
        EXPECT_EQ(vocabulary->userProfile().targetLanguage, Language::french);
        // The adoption posted the state (model rule), never the language back.
        ASSERT_TRUE(companion->post(PlayerLink::kAIRequestState));
        ASSERT_TRUE(runQtEventsUntil([&] { return heard.aiStates.size() > answered; }));
        EXPECT_TRUE(heard.languages.empty());
        EXPECT_EQ(heard.aiStates.back()["language"], "fr");
    }

    // A change made here reaches the companion.
    vocabulary->switchTargetLanguage(Language::german);
    // Unlike the adopted "fr", a change made through the vocabulary is sent out, as the bare
    // language code.
    ASSERT_TRUE(runQtEventsUntil([&] { return heard.languages.size() == 1; }));
    EXPECT_EQ(heard.languages[0], (jsonOnBus{{"language", "de"}}));

    // Termination: running and capturing false, the suggestion absent.
    notifications.post("CaptureStatusChanged", {}, jsonOnBus{{"isCapturing", true}});
    l.publishState(false);
    // Waits for the content and not for a count, because the language change and the capture
    // status may post states of their own. The emptiness test guards back().
    ASSERT_TRUE(runQtEventsUntil([&] { return !heard.aiStates.empty() && heard.aiStates.back()["running"] == false; }));
    const jsonOnBus& last = heard.aiStates.back();
    EXPECT_EQ(last["capturing"], false);
    EXPECT_FALSE(last.contains("suggestion"));
    EXPECT_EQ(last["models"], (jsonOnBus::array({{{"id", "parakeet-v3"}, {"name", "Parakeet"}, {"active", true}}})));
    for (const char* key : {"subtitlesVisible", "language", "languageName", "flag", "model", "modelName"})
        EXPECT_TRUE(last.contains(key)) << key;

    // The companion goes away.
    listening.clear();
    // Closing the connection makes the bus release its name; the watcher reports that, which ends
    // isRunning and clears hostsMenu with it.
    companion.reset();
    ASSERT_TRUE(runQtEventsUntil([&] { return !l.isRunning(); }));
    EXPECT_FALSE(l.hostsMenu());
}

// Here the peer is a separate process, so state, files and notifications really cross a process
// boundary. The test writes a deposit, announces it on the bus, and waits for the peer to announce
// the updated snapshot.
TEST_F(PlayerLinkOnDBus, TheStandInCompanionAnswersAndFoldsTheInbox) {
    // Stored before the link exists, so that it starts signed in and the peer's first state has
    // something visible to change.
    defaults.setBool(PlayerLink::kSignedInKey, true);
    const auto folder = home.root() / "shared";
    Heard heard;
    // A connection of its own that just counts the announcements of a changed vocabulary.
    QtDBusCrossAppBus watcher(log, session->address());
    int changed = 0;
    auto changes = watcher.observe(SharedVocabularyFile::kChangedNotification,
                                   [&](const std::string&, const jsonOnBus&, const std::string&) { ++changed; });

    PlayerLink& l = makeLink(ours.get(), names.get());
    l.start();
    EXPECT_TRUE(l.isSignedIn());
    testsupport::ChildProcess standIn(
        {TESSARINE_COMPANION_STANDIN, "--bus-address", session->address(), "--shared-folder", folder.string()}, {},
        home.root() / "standin.log");
    // The longer limit covers the start of a whole process, not just a message on the bus.
    ASSERT_TRUE(runQtEventsUntil([&] { return l.isRunning(); }, std::chrono::seconds(60)));
    // Its first player state: not signed in.
    ASSERT_TRUE(runQtEventsUntil([&] { return !l.isSignedIn(); }));
    EXPECT_FALSE(l.hostsMenu());
    EXPECT_EQ(defaults.boolValue(PlayerLink::kSignedInKey), false);

    // A deposit is folded into the snapshot and announced.
    SharedVocabularyFile::Deposit deposit;
    // The same date goes into the deposit and into its file name below.
    deposit.createdAt = Date::fromReferenceSeconds(800000000);
    VocabularyItem item;
    item.lemma = "maison";
    item.id = Uuid::random();
    item.translation = "house";
    item.language = Language::french;
    deposit.items.push_back(item);
    const auto inbox = folder / "inbox";
    std::filesystem::create_directories(inbox);
    // The temporary stream closes here, so the file is complete before the notification below
    // invites the peer to read it.
    std::ofstream(inbox / SharedVocabularyFile::depositFileName(deposit.createdAt, Uuid::random()))
        << SharedVocabularyFile::encodeDeposit(deposit);
    ASSERT_TRUE(ours->post(SharedVocabularyFile::kInboxNotification));
    // The snapshot may be read only after this announcement; before it, the file may not exist and
    // the dereference below would have nothing to read.
    ASSERT_TRUE(runQtEventsUntil([&] { return changed == 1; }));
    const auto snapshot = SharedVocabularyFile::decodeSnapshot(*readFile(folder / "vocabulary.json"));
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries[0].item.lemma, "maison");
    // A folded deposit is removed, so it cannot be counted a second time.
    EXPECT_TRUE(std::filesystem::is_empty(inbox));

    // Stopping the process ends its bus connection, and the lost name reaches the link just as in
    // the test above.
    standIn.stop();
    ASSERT_TRUE(runQtEventsUntil([&] { return !l.isRunning(); }));
}

}  // namespace
}  // namespace tessarine
