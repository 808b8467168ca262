/*
 * Checks a vocabulary shared between programs through a snapshot file and an inbox folder of
 * deposits, using real files in a temporary folder, a fake bus and a fixed clock. A load lays the
 * deposits over the snapshot; it also retries changes that could not be written and carries over
 * the words of a legacy file. The object under test is built at its first use, so limits, faults
 * and paths must be set before that. Dropping it stands for a restart: its memory goes, while the
 * files and the defaults stay.
 */
#include "learner/SharedVocabularyFile.h"

#include "VocabularyFixtures.h"
#include "model/JsonCoding.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using Kind = SharedVocabularyFile::Deposit::Kind;
using SyncState = SharedVocabularyFile::SyncState;
using testfixtures::changed;
using testfixtures::inboxFiles;
using testfixtures::lemmasAndTranslations;
using testfixtures::word;
using testing::CapturingLog;
using testing::FakeCrossAppBus;
using testing::ManualMainQueue;
using testsupport::TempDir;

constexpr const char* kInbox = "app.tessarine.vocabulary.inbox";

class SharedVocabularyFileTest : public ::testing::Test {
protected:
    // Holds the clock at 2025-03-01T14:05:09Z. Deposits stamped with it share one second in their
    // names, so their order has to come from the UUID part.
    SharedVocabularyFileTest() { queue.setWallNow(Date::fromUnixSeconds(1740837909)); }

    // Built late so that a test can first change limits, writeFaults or legacyFile. After
    // shared_.reset() the next call builds a new object from the values of that moment.
    SharedVocabularyFile& shared() {
        if (!shared_)
            shared_ = std::make_unique<SharedVocabularyFile>(bus, queue, defaults, log, locations(), limits, faults());
        return *shared_;
    }
    SharedVocabularyFile::Locations locations() const { return {dir / "Tessarine", legacyFile}; }
    // Asked only while the object is being built: a fault set later goes unnoticed if the pointer
    // was null then. Tests that switch faults on or off therefore drop the object as well.
    const AtomicWriteFaults* faults() const { return writeFaults.failAt ? &writeFaults : nullptr; }
    fs::path inbox() const { return dir / "Tessarine" / "inbox"; }
    fs::path snapshotFile() const { return dir / "Tessarine" / "vocabulary.json"; }

    // Writes straight to the disk, past the object under test and its faults, as another program
    // would. The folder may be missing, since the merge test removes it just before.
    void writeSnapshot(const std::vector<std::pair<VocabularyItem, SyncState>>& entries) {
        SharedVocabularyFile::Snapshot snapshot;
        for (const auto& [item, state] : entries)
            snapshot.entries.push_back({item, state, Date::fromUnixSeconds(1740000000)});
        atomicWriteFile(snapshotFile(), SharedVocabularyFile::encodeSnapshot(snapshot));
    }
    // A failed ASSERT leaves only this helper, not the calling test. The call also builds the
    // object, which fixes the limits and faults in use.
    void deposit(Kind kind, std::vector<VocabularyItem> items) {
        ASSERT_TRUE(shared().writeDeposit({1, "Tessarine AI", kind, queue.wallNow(), std::move(items)}));
    }
    // Gives "lemma=translation" texts in list order, such as "a=t". Each call is a full load with
    // its side effects: pending deposits are retried and a legacy file may be carried over.
    std::vector<std::string> loaded() { return lemmasAndTranslations(shared().load().items); }

    // The order of the members matters. The folder comes first because legacyFile is made from it,
    // and it is removed last. shared_ comes last, so the object goes before the bus, queue, log,
    // defaults and faults it was given.
    TempDir dir;
    fs::path legacyFile = dir / "Tessarine AI" / "vocabulary.json";
    ManualMainQueue queue;
    CapturingLog log;
    MemoryUserDefaults defaults;
    FakeCrossAppBus bus;
    SharedVocabularyFile::Limits limits = SharedVocabularyFile::kDefaultLimits;
    AtomicWriteFaults writeFaults;
    std::unique_ptr<SharedVocabularyFile> shared_;
};

// ---- Coding ----

// As the companion player writes it: keys in its own order, keys this
// program does not know, lower-case UUIDs, \u escapes, fractions of a
// second, a null owner.
constexpr const char* kCompanionSnapshot = R"({
  "schema": 3, "ownerUserId": null,
  "entries": [
    {"updatedAt": "2025-03-01T14:05:09.250Z", "syncState": "synced", "remoteId": 77,
     "item": {"masteryLevel": "Familiar", "examples": [], "reviewCount": 3, "lemma": "caf\u00e9",
              "translation": "coffee", "language": "fr", "partOfSpeech": "noun",
              "id": "6f1c2b9e-3d4a-4c55-9b0e-2a7f51c0d8e4", "dateAdded": "2025-03-01T14:05:09.5Z",
              "lastReviewed": "2025-03-02T10:00:00+02:00", "cefrLevel": "A2", "sourceContext": null,
              "color": "blue"}},
    {"item": {"id": "6F1C2B9E-3D4A-4C55-9B0E-2A7F51C0D8E5", "lemma": "Haus", "translation": "",
              "language": "de", "partOfSpeech": "noun", "dateAdded": "2025-03-01T14:05:09Z",
              "reviewCount": 0, "masteryLevel": "New", "examples": []},
     "syncState": "pendingUpload", "updatedAt": "2025-03-01T14:05:09Z"}
  ]})";

// Unknown keys at three levels (schema, remoteId, color) must be ignored, and the lower-case id
// must come back in upper case. An optional field may be null or absent with the same result.
TEST_F(SharedVocabularyFileTest, ReadsTheCompanionPlayersSnapshotForm) {
    const auto snapshot = SharedVocabularyFile::decodeSnapshot(kCompanionSnapshot);
    EXPECT_EQ(snapshot.ownerUserId, std::nullopt);
    ASSERT_EQ(snapshot.entries.size(), 2u);
    const VocabularyItem& cafe = snapshot.entries[0].item;
    EXPECT_EQ(cafe.lemma, "café");
    EXPECT_EQ(cafe.id.string(), "6F1C2B9E-3D4A-4C55-9B0E-2A7F51C0D8E4");
    // Reading keeps the half second, although deposits are written with whole seconds.
    EXPECT_EQ(cafe.dateAdded, Date::fromUnixSeconds(1740837909.5));
    // 10:00 at an offset of +02:00 is 08:00 UTC on 2 March, which is 1740902400.
    EXPECT_EQ(cafe.lastReviewed, Date::fromUnixSeconds(1740902400));
    EXPECT_EQ(cafe.masteryLevel, MasteryLevel::familiar);
    EXPECT_EQ(snapshot.entries[0].syncState, SyncState::synced);
    EXPECT_EQ(snapshot.entries[1].syncState, SyncState::pendingUpload);
    EXPECT_EQ(snapshot.entries[1].item.sourceContext, std::nullopt);

    auto withOwner = nlohmann::json::parse(kCompanionSnapshot);
    withOwner["ownerUserId"] = "user-1";
    EXPECT_EQ(SharedVocabularyFile::decodeSnapshot(withOwner.dump()).ownerUserId, "user-1");
    withOwner.erase("ownerUserId");
    EXPECT_EQ(SharedVocabularyFile::decodeSnapshot(withOwner.dump()).ownerUserId, std::nullopt);
}

// Decoding is all or nothing: a bad entry must throw instead of being dropped, or words would
// vanish from the list without notice.
TEST_F(SharedVocabularyFileTest, OneBadPartMakesTheWholeFileUndecodable) {
    const auto good = nlohmann::json::parse(kCompanionSnapshot);
    // Each lambda is called at once and damages its own copy of the good snapshot, so every case
    // has a single fault and the others cannot hide it.
    const std::vector<std::pair<std::string, nlohmann::json>> snapshots{
        {"no entries",
         [&] {
             auto j = good;
             j.erase("entries");
             return j;
         }()},
        {"archived entry",
         [&] {
             auto j = good;
             j["entries"][1]["syncState"] = "archived";
             return j;
         }()},
        {"entry without updatedAt",
         [&] {
             auto j = good;
             j["entries"][0].erase("updatedAt");
             return j;
         }()},
        {"item without examples",
         [&] {
             auto j = good;
             j["entries"][1]["item"].erase("examples");
             return j;
         }()},
        {"date without zone",
         [&] {
             auto j = good;
             j["entries"][0]["item"]["dateAdded"] = "2025-03-01 14:05:09";
             return j;
         }()},
        {"not an object", nlohmann::json::array()},
        {"an entry that is not an object",
         [&] {
             auto j = good;
             j["entries"].push_back(1);
             return j;
         }()},
        {"entries in an object",
         [&] {
             auto j = good;
             // The inner braces make an object with the one key "a", whose value is a valid entry.
             // Only the container is wrong.
             j["entries"] = {{"a", good["entries"][0]}};
             return j;
         }()},
    };
    for (const auto& [name, json] : snapshots) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SharedVocabularyFile::decodeSnapshot(json.dump()), DecodingError);
    }
    // Text cut short must give the same exception type as a wrong shape, so that callers need to
    // catch only one.
    EXPECT_THROW(SharedVocabularyFile::decodeSnapshot("{\"entries\": [ "), DecodingError);
    // Entries nested deeper, under a key of its own, are not entries.
    auto extra = good;
    extra["archive"] = {{"old", good["entries"][0]}};
    EXPECT_EQ(SharedVocabularyFile::decodeSnapshot(extra.dump()).entries.size(), 2u);
    // A repeated key: the last one counts, as for every other key.
    const std::string twice = "{\"entries\": [" + good["entries"][0].dump() + "], \"entries\": []}";
    EXPECT_TRUE(SharedVocabularyFile::decodeSnapshot(twice).entries.empty());

    auto deposit =
        nlohmann::json::parse(SharedVocabularyFile::encodeDeposit({1, "x", Kind::upsert, Date(), {word("a")}}));
    // Another version number and another source are accepted, whereas a kind other than "upsert"
    // or "delete" is refused: there would be no telling what to do with the items.
    deposit["version"] = 2;
    deposit["source"] = "Tessarine Player";
    EXPECT_EQ(SharedVocabularyFile::decodeDeposit(deposit.dump()).version, 2);
    deposit["kind"] = "update";
    EXPECT_THROW(SharedVocabularyFile::decodeDeposit(deposit.dump()), DecodingError);
    // The legacy form is a bare array of items, so even an empty object is refused.
    EXPECT_THROW(SharedVocabularyFile::decodeLegacyFile("{}"), DecodingError);
}

// Fractions are cut off when written, not rounded: 14:05:09.75 and 14:05:09.6 both become
// 14:05:09. The line break in the lemma must not show as a raw one in the text, since JSON escapes
// it, and it returns on reading.
TEST_F(SharedVocabularyFileTest, DepositsAreCompactWithWholeSecondDatesAndReadBackTheSame) {
    VocabularyItem item = word("maison\nrouge");
    item.dateAdded = Date::fromUnixSeconds(1740837909.75);
    const SharedVocabularyFile::Deposit deposit{
        1, "Tessarine AI", Kind::delete_, Date::fromUnixSeconds(1740837909.6), {item}};
    const std::string text = SharedVocabularyFile::encodeDeposit(deposit);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("  "), std::string::npos);
    EXPECT_EQ(text.find(".6"), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.at("createdAt"), "2025-03-01T14:05:09Z");
    EXPECT_EQ(json.at("kind"), "delete");
    EXPECT_EQ(json.at("items")[0].at("dateAdded"), "2025-03-01T14:05:09Z");

    const auto back = SharedVocabularyFile::decodeDeposit(text);
    EXPECT_EQ(back.items[0].lemma, "maison\nrouge");
    EXPECT_EQ(back.createdAt, Date::fromUnixSeconds(1740837909));
}

// A key is the language code, a colon and the lemma in lower case and composed form: "e" followed
// by U+0301 gives the same key as U+00E9. Accents and spaces still count, so " maison" is another
// word than "maison", and so does the language.
TEST_F(SharedVocabularyFileTest, WordKeysFoldCaseAndCompositionOnly) {
    const std::vector<std::tuple<std::string, Language, std::string>> cases{
        {"Maison", Language::french, "fr:maison"},
        {"maison", Language::french, "fr:maison"},
        {"MAISON", Language::french, "fr:maison"},
        {"maison", Language::english, "en:maison"},
        {"\u00c9T\u00c9", Language::french, "fr:\u00e9t\u00e9"},
        {"e\u0301te\u0301", Language::french, "fr:\u00e9t\u00e9"},
        {" maison", Language::french, "fr: maison"},
        {"\u00c9cole", Language::french, "fr:\u00e9cole"},
    };
    for (const auto& [lemma, language, key] : cases)
        EXPECT_EQ(SharedVocabularyFile::wordKey(word(lemma, 1, language)), key) << lemma;
}

TEST_F(SharedVocabularyFileTest, DepositNamesFollowTheCreationTime) {
    const Uuid uuid = *Uuid::parse("6f1c2b9e-3d4a-4c55-9b0e-2a7f51c0d8e4");
    const std::string later = SharedVocabularyFile::depositFileName(Date::fromUnixSeconds(1740837909.6), uuid);
    EXPECT_EQ(later, "ai-1740837910-6F1C2B9E-3D4A-4C55-9B0E-2A7F51C0D8E4.json");
    EXPECT_GT(later, SharedVocabularyFile::depositFileName(Date::fromUnixSeconds(1740837909.2), uuid));
}

// ---- Merge ----

TEST_F(SharedVocabularyFileTest, FirstLoadWithNothingThereIsEmptyAndMakesTheFolders) {
    // A missing snapshot is the normal first start and must not be reported as unreadable.
    const auto result = shared().load();
    EXPECT_TRUE(result.items.empty());
    EXPECT_FALSE(result.snapshotUnreadable);
    EXPECT_TRUE(fs::is_directory(inbox()));
}

// The expected texts are in list order, so a case checks the places of the words as well as their
// values.
struct MergeCase {
    const char* name;
    std::vector<std::pair<VocabularyItem, SyncState>> snapshot;
    std::vector<std::pair<Kind, std::vector<VocabularyItem>>> deposits;  // in writing order
    std::vector<std::string> expected;
};

// Words are matched by key, and a key keeps the place where it was first seen, even after a
// delete. For example C, C2, then A, then C3 gives "c=C3", "a=t": the value is the last one, the
// place the first. A pendingDelete entry hides only itself, so a synced entry of the same key
// after it still shows.
TEST_F(SharedVocabularyFileTest, MergesSnapshotAndDepositsInOrder) {
    const auto A = word("a", 1), B = word("b", 2), C = word("c", 3);
    const std::vector<MergeCase> cases{
        {"pendingDelete is left out",
         {{A, SyncState::synced}, {B, SyncState::pendingDelete}, {C, SyncState::pendingUpload}},
         {},
         {"a=t", "c=t"}},
        {"last entry of a key wins at its first place",
         {{A, SyncState::synced}, {B, SyncState::synced}, {changed(A, "A2"), SyncState::synced}},
         {},
         {"a=A2", "b=t"}},
        {"pendingDelete hides only itself",
         {{A, SyncState::pendingDelete}, {changed(A, "A2"), SyncState::synced}},
         {},
         {"a=A2"}},
        {"an upsert changes and adds",
         {{A, SyncState::synced}, {B, SyncState::synced}},
         {{Kind::upsert, {changed(B, "B2"), C}}},
         {"a=t", "b=B2", "c=t"}},
        {"a delete removes a synced word", {{A, SyncState::synced}}, {{Kind::delete_, {A}}}, {}},
        {"an upsert after a delete comes back at its first place",
         {{A, SyncState::synced}, {B, SyncState::synced}},
         {{Kind::delete_, {A}}, {Kind::upsert, {changed(A, "A2")}}},
         {"a=A2", "b=t"}},
        {"later deposits and later items win",
         {},
         {{Kind::upsert, {C, changed(C, "C2")}}, {Kind::upsert, {A}}, {Kind::upsert, {changed(C, "C3")}}},
         {"c=C3", "a=t"}},
        {"case of the lemma does not matter", {{A, SyncState::synced}}, {{Kind::upsert, {word("A", 9)}}}, {"A=t"}},
        {"deposits of the same second apply in writing order",
         {},
         {{Kind::upsert, {changed(A, "1")}},
          {Kind::upsert, {changed(A, "2")}},
          {Kind::upsert, {changed(A, "3")}},
          {Kind::delete_, {A}},
          {Kind::upsert, {changed(A, "4")}}},
         {"a=4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the files and the object go, so that neither old deposits nor anything held in
        // memory reaches the next case.
        fs::remove_all(dir / "Tessarine");
        shared_.reset();
        writeSnapshot(c.snapshot);
        for (const auto& [kind, items] : c.deposits) deposit(kind, items);
        EXPECT_EQ(loaded(), c.expected);
    }
}

// The same valid text is used under all three names, so only the extension can decide. A name
// still ending in ".tmp" may belong to a write that has not finished.
TEST_F(SharedVocabularyFileTest, ForeignDepositsCountOnlyWithTheExactExtension) {
    const std::string text = SharedVocabularyFile::encodeDeposit({1, "other", Kind::upsert, Date(), {word("x")}});
    atomicWriteFile(inbox() / "x.JSON", text);
    atomicWriteFile(inbox() / "x.json.tmp", text);
    EXPECT_TRUE(loaded().empty());
    atomicWriteFile(inbox() / "x.json", text);
    EXPECT_EQ(loaded(), std::vector<std::string>{"x=t"});
    EXPECT_EQ(shared().readDeposits().size(), 1u);
}

// The flag lets a caller tell a list that lacks the snapshot's words from a complete one. Deposits
// still apply among themselves: b and c are added, c is deleted, and "b=t" remains.
TEST_F(SharedVocabularyFileTest, AnUnreadableSnapshotIsReportedAndOnlyDepositsCount) {
    writeSnapshot({{word("a", 1), SyncState::synced}});
    deposit(Kind::upsert, {word("b", 2), word("c", 3)});
    deposit(Kind::delete_, {word("c", 3)});
    const std::string good = *readFile(snapshotFile());
    // The first text is cut off and is not JSON; the second is valid JSON with a state that does
    // not exist. Both must end the same way.
    for (const std::string& bad :
         {good.substr(0, good.size() / 2), std::string("{\"entries\":[{\"syncState\":\"archived\"}]}")}) {
        atomicWriteFile(snapshotFile(), bad);
        const auto result = shared().load();
        EXPECT_TRUE(result.snapshotUnreadable);
        EXPECT_EQ(lemmasAndTranslations(result.items), std::vector<std::string>{"b=t"});
    }
    // The same object reads the repaired file at once: a failure must not be remembered.
    atomicWriteFile(snapshotFile(), good);
    const auto result = shared().load();
    EXPECT_FALSE(result.snapshotUnreadable);
    EXPECT_EQ(lemmasAndTranslations(result.items), (std::vector<std::string>{"a=t", "b=t"}));
}

// The parse cache must never serve an old file: rewritten in place with the
// same size, replaced by rename, or removed.
TEST_F(SharedVocabularyFileTest, ChangedFilesAreReadAgain) {
    writeSnapshot({{word("a", 1, Language::french, "x"), SyncState::synced}});
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=x"});
    {
        std::string text = *readFile(snapshotFile());
        // The replaced piece is 17 characters long and so is the new one, so the file keeps its
        // size and a cache that looked at size alone would answer "a=x". The stream closes at the
        // end of the block, before the next load.
        text.replace(text.find("\"translation\":\"x\""), 17, "\"translation\":\"y\"");
        std::ofstream out(snapshotFile(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=y"});
    // This time a new file takes the old one's name by a rename, instead of new bytes in the same
    // file.
    writeSnapshot({{word("b", 2), SyncState::synced}});
    EXPECT_EQ(loaded(), std::vector<std::string>{"b=t"});

    deposit(Kind::upsert, {word("c", 3)});
    EXPECT_EQ(loaded(), (std::vector<std::string>{"b=t", "c=t"}));
    for (const auto& file : inboxFiles(inbox())) fs::remove(file);
    EXPECT_EQ(loaded(), std::vector<std::string>{"b=t"});
    fs::remove(snapshotFile());
    EXPECT_TRUE(loaded().empty());
}

// ---- Deposits ----

TEST_F(SharedVocabularyFileTest, DepositChangesWritesOnlyNewOrChangedWords) {
    writeSnapshot({{word("a", 1), SyncState::synced}});
    // Neither an empty list nor an unchanged word may leave a file or wake the other programs.
    shared().depositChanges({});
    shared().depositChanges({word("a", 1)});
    EXPECT_TRUE(inboxFiles(inbox()).empty());
    EXPECT_EQ(bus.postedCount(kInbox), 0u);

    // Has the same key as the stored "a" but another id and spelling, so it counts as changed. The
    // unchanged word given along with it must not be in the deposit, and both new items share one
    // file and one message.
    VocabularyItem otherId = word("A", 1);
    otherId.id = Uuid::random();
    shared().depositChanges({word("a", 1), otherId, word("b", 2)});
    const auto files = inboxFiles(inbox());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(bus.postedCount(kInbox), 1u);
    EXPECT_EQ(bus.posted()[0].userInfo, "{}");
    const auto written = SharedVocabularyFile::decodeDeposit(*readFile(files[0]));
    EXPECT_EQ(written.kind, Kind::upsert);
    EXPECT_EQ(written.source, "Tessarine AI");
    EXPECT_EQ(written.items, (std::vector<VocabularyItem>{otherId, word("b", 2)}));
    // rfind with position 0 finds a match only at the start, so this tests the prefix.
    EXPECT_EQ(files[0].filename().string().rfind("ai-1740837909-", 0), 0u);
    // The prefix "ai-1740837909-" takes 14 characters and a UUID 36. Since string() writes upper
    // case, an equal text proves the name was in upper case. Index 14 of the UUID is its version
    // digit, and version 7 starts with the time, which keeps deposits of one second in order.
    const std::string uuid = files[0].filename().string().substr(14, 36);
    ASSERT_TRUE(Uuid::parse(uuid));
    EXPECT_EQ(Uuid::parse(uuid)->string(), uuid) << "upper case";
    EXPECT_EQ(uuid[14], '7') << "time-ordered";
}

TEST_F(SharedVocabularyFileTest, AFailedWriteLeavesNoFileAndSendsNothing) {
    // Whichever step fails, the caller gets false, the inbox stays empty and no message goes out,
    // as it would announce a deposit nobody can find. The object is dropped in each round so that
    // it takes up the new fault.
    for (auto step :
         {AtomicWriteStep::createTemp, AtomicWriteStep::write, AtomicWriteStep::flush, AtomicWriteStep::rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        writeFaults.failAt = step;
        shared_.reset();
        EXPECT_FALSE(shared().writeDeposit({1, "Tessarine AI", Kind::upsert, queue.wallNow(), {word("a")}}));
        EXPECT_FALSE(shared().depositChanges({word("b")}));
        EXPECT_TRUE(inboxFiles(inbox()).empty());
        EXPECT_EQ(bus.postedCount(kInbox), 0u);
        EXPECT_EQ(shared().pendingDepositCount(), 2u) << "kept in memory";
    }
    // Four steps with two failed writes each; the log belongs to the fixture and keeps its lines
    // when the object is dropped.
    EXPECT_EQ(log.linesStartingWith("⚠️ SharedVocabularyFile: Could not write a deposit").size(), 8u);
    // An inbox that cannot be made: a file stands in its place.
    writeFaults.failAt.reset();
    shared_.reset();
    fs::remove_all(inbox());
    atomicWriteFile(inbox(), "not a folder");
    EXPECT_FALSE(shared().writeDeposit({1, "Tessarine AI", Kind::upsert, queue.wallNow(), {word("a")}}));
    EXPECT_EQ(bus.postedCount(kInbox), 0u);
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"}) << "the change stays while it waits";
    // With the obstacle gone, the next load makes the folder and writes the waiting change by
    // itself; no new deposit is needed to set it off.
    fs::remove(inbox());
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_EQ(shared().pendingDepositCount(), 0u) << "written at the load";
    EXPECT_EQ(inboxFiles(inbox()).size(), 1u);
}

// The quit's last try failing used to lose the change: it lived in memory
// only.
TEST_F(SharedVocabularyFileTest, PendingChangesOutliveTheProgramUntilTheInboxTakesThem) {
    // Follows two changes through three restarts: kept in a file while the inbox is blocked, moved
    // to the inbox once it can be made, and not written again afterwards.
    fs::create_directories(dir / "Tessarine");
    atomicWriteFile(inbox(), "not a folder");  // no inbox can be made, for root too
    EXPECT_FALSE(shared().depositNew(word("a", 1)));
    EXPECT_FALSE(shared().writeDeposit({1, "Tessarine AI", Kind::delete_, queue.wallNow(), {word("b", 2)}}));
    EXPECT_FALSE(shared().writePendingDeposits()) << "the quit's try";
    const fs::path pendingFile = dir / "Tessarine" / SharedVocabularyFile::kPendingFileName;
    ASSERT_TRUE(fs::exists(pendingFile));
    // The words are personal, so only the owner may read or write the file.
    EXPECT_EQ(fs::status(pendingFile).permissions() & fs::perms::mask, fs::perms(0600));

    // The next start, the inbox still out of reach: the changes count as
    // they did and stay kept.
    shared_.reset();
    // Only the upsert shows in the list; the delete of "b" has nothing to remove, yet it must be
    // kept, as the count of 2 shows.
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_EQ(shared().pendingDepositCount(), 2u);
    EXPECT_TRUE(log.contains("⚠️ SharedVocabularyFile: Took in 2 change(s) left pending by an earlier run"));

    // The one after: written in their order, the file gone.
    shared_.reset();
    fs::remove(inbox());
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_EQ(shared().pendingDepositCount(), 0u);
    const auto files = inboxFiles(inbox());
    ASSERT_EQ(files.size(), 2u);
    // The order has to survive the restart: for one and the same word, an upsert followed by a
    // delete ends differently from a delete followed by an upsert.
    EXPECT_EQ(SharedVocabularyFile::decodeDeposit(*readFile(files[0])).kind, Kind::upsert);
    EXPECT_EQ(SharedVocabularyFile::decodeDeposit(*readFile(files[1])).kind, Kind::delete_);
    EXPECT_FALSE(fs::exists(pendingFile));
    // If the pending changes were still held anywhere, this start would deposit them again and the
    // inbox would have more than two files.
    shared_.reset();
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_EQ(inboxFiles(inbox()).size(), 2u) << "not written twice";
}

TEST_F(SharedVocabularyFileTest, AnInboxThatCannotBeListedIsLoggedNotTakenAsEmpty) {
    deposit(Kind::upsert, {word("a", 1)});
    // Not a folder at all: the listing fails for root too.
    fs::remove_all(inbox());
    // The earlier deposit went with the folder, so the list is empty either way and only the log
    // tells a broken inbox from an empty one.
    atomicWriteFile(inbox(), "not a folder");
    EXPECT_TRUE(loaded().empty());
    EXPECT_TRUE(loaded().empty());
    const auto lines =
        log.linesStartingWith("⚠️ SharedVocabularyFile: Skipped inbox: the folder could not be listed");
    EXPECT_EQ(lines.size(), 1u) << "once, not at every load";
}

TEST_F(SharedVocabularyFileTest, WithoutABusDepositsAreStillWritten) {
    bus.setFailPosts(true);
    // The result speaks for the file, not for the message: other programs can still find the
    // deposit without having been told.
    EXPECT_TRUE(shared().writeDeposit({1, "Tessarine AI", Kind::upsert, queue.wallNow(), {word("a")}}));
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
}

// A writer killed at any moment leaves either its whole deposit or nothing
// that counts: its temporary file is a hidden name without the extension.
TEST_F(SharedVocabularyFileTest, AWriterKilledMidWriteLeavesOnlyWholeDeposits) {
    // Makes the folder in the parent, so the child has nothing to do but write files.
    shared().inboxFolder();
    std::vector<VocabularyItem> many;
    // 20000 words with 200 filler characters each make more than 4 MB of text, so a write takes
    // long enough for the kill to land inside it.
    for (int i = 0; i < 20000; ++i)
        many.push_back(word("w" + std::to_string(i), i, Language::french, std::string(200, 'x')));
    const std::string text =
        SharedVocabularyFile::encodeDeposit({1, "Tessarine AI", Kind::upsert, queue.wallNow(), many});
    for (int round = 0; round < 5; ++round) {
        // The child must never leave its loop, or it would go on running the test program beside
        // the parent. That is why it catches everything, too.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                try {
                    atomicWriteFile(inbox() / ("ai-1740837909-" + std::to_string(i) + ".json"), text);
                } catch (...) {
                }
            }
        }
        // Waits of 20, 35, 50, 65 and 80 ms place the kill at different points of the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        kill(child, SIGKILL);
        int status = 0;
        // Besides clearing away the dead child, this makes sure that it has stopped writing before
        // the inbox is read.
        waitpid(child, &status, 0);
        // An inbox without deposits passes too, since a kill may come before the first rename; a
        // deposit with fewer words does not.
        for (const auto& deposit : shared().readDeposits()) EXPECT_EQ(deposit.items.size(), many.size());
    }
    EXPECT_TRUE(log.linesStartingWith("⚠️ SharedVocabularyFile: Skipped").empty());
}

// ---- What others put in the inbox ----

TEST_F(SharedVocabularyFileTest, HostileInboxEntriesArePassedOverWithoutWaiting) {
    // Must come before deposit(), which builds the object with the limits of that moment.
    limits.depositBytes = 4096;
    writeSnapshot({{word("a", 1), SyncState::synced}});
    deposit(Kind::upsert, {word("b", 2)});
    // A valid deposit, so that its word would appear in the list if the link, the hidden file or
    // the oversized one were taken.
    const std::string other = SharedVocabularyFile::encodeDeposit({1, "x", Kind::upsert, Date(), {word("evil", 3)}});
    ASSERT_EQ(mkfifo((inbox() / "fifo.json").c_str(), 0600), 0);
    atomicWriteFile(dir / "outside.json", other);
    fs::create_symlink(dir / "outside.json", inbox() / "link.json");
    // Spaces after the value are legal JSON, so the size is the only reason to refuse this file.
    atomicWriteFile(inbox() / "big.json", other + std::string(5000, ' '));
    atomicWriteFile(inbox() / ".hidden.json", other);
    fs::create_directory(inbox() / "x.json");
    atomicWriteFile(inbox() / "garbage.json", "{\"kind\":");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loaded(), (std::vector<std::string>{"a=t", "b=t"}));
    // The second load meets the same entries again and must add no further log lines.
    EXPECT_EQ(loaded(), (std::vector<std::string>{"a=t", "b=t"}));
    // A FIFO opened to be read would wait for ever: ended, not hung (the
    // bound leaves a loaded machine room).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    const auto skipped = log.linesStartingWith("⚠️ SharedVocabularyFile: Skipped inbox/");
    EXPECT_EQ(skipped.size(), 6u) << "each once";
    for (const std::string name :
         {"fifo.json: not a regular file", "link.json: not a regular file", "big.json: larger than 4096 bytes",
          ".hidden.json: hidden name", "x.json: not a regular file", "garbage.json: not a deposit"}) {
        EXPECT_EQ(std::count_if(
                      skipped.begin(), skipped.end(),
                      [&](const std::string& l) { return l.find("inbox/" + std::string(name)) != std::string::npos; }),
                  1)
            << name;
    }
}

// Both files are there but cannot be used, so they must be reported rather than treated as a first
// start. The FIFO also must not block the load, as opening one to read waits for a writer.
TEST_F(SharedVocabularyFileTest, AnOversizedOrStrangeSnapshotCountsAsUnreadable) {
    limits.snapshotBytes = 64;
    writeSnapshot({{word("a", 1), SyncState::synced}});
    EXPECT_TRUE(shared().load().snapshotUnreadable);
    fs::remove(snapshotFile());
    ASSERT_EQ(mkfifo(snapshotFile().c_str(), 0600), 0);
    EXPECT_TRUE(shared().load().snapshotUnreadable);
}

// ---- The legacy file ----

class SharedVocabularyLegacyFileTest : public SharedVocabularyFileTest {
protected:
    // Writes the legacy form: a bare array, indented, with ISO 8601 dates and no sync states.
    void writeLegacy(const std::vector<VocabularyItem>& items) {
        auto array = nlohmann::json::array();
        for (const auto& item : items) array.push_back(item.toJson(DateCoding::iso8601));
        atomicWriteFile(legacyFile, array.dump(2));
    }
    // The suffix goes after the whole name, extension included: "vocabulary.json.repris", or
    // "vocabulary.json-2.repris" for the second.
    fs::path repris(const std::string& suffix = ".repris") const { return fs::path(legacyFile.string() + suffix); }
};

// The load that finds the file already returns its words, through the deposit it has just written.
// The mark in the defaults, not the absence of the file, is what prevents a second time.
TEST_F(SharedVocabularyLegacyFileTest, IsCarriedOverOnceAsOneDepositThenRenamed) {
    writeLegacy({word("a", 1), word("b", 2)});
    EXPECT_EQ(loaded(), (std::vector<std::string>{"a=t", "b=t"}));
    EXPECT_FALSE(fs::exists(legacyFile));
    EXPECT_TRUE(fs::exists(repris()));
    ASSERT_EQ(inboxFiles(inbox()).size(), 1u);
    EXPECT_EQ(SharedVocabularyFile::decodeDeposit(*readFile(inboxFiles(inbox())[0])).items.size(), 2u);
    EXPECT_EQ(defaults.boolValue(SharedVocabularyFile::kLegacyMigratedKey), true);

    // An older version writes it again: it is not carried over twice.
    writeLegacy({word("a", 1)});
    // Carried over again, "a" would come back although it was deleted. The two files are the first
    // carry-over and this delete.
    deposit(Kind::delete_, {word("a", 1)});
    EXPECT_EQ(loaded(), std::vector<std::string>{"b=t"});
    EXPECT_EQ(inboxFiles(inbox()).size(), 2u);
}

// Nothing in these files can be carried over, but they are renamed with their content unchanged,
// so nothing is lost and later loads do not meet them again.
TEST_F(SharedVocabularyLegacyFileTest, EmptyOrUnreadableFilesAreSetAsideWithoutADeposit) {
    for (const std::string content : {"[]", "{\"not\": \"a list\"}", "[{\"lemma\": \"half"}) {
        SCOPED_TRACE(content);
        // Without clearing the mark, the next file would be ignored; without removing the renamed
        // file, it would get a numbered name and the check below would read the older content.
        defaults.remove(SharedVocabularyFile::kLegacyMigratedKey);
        fs::remove(repris());
        atomicWriteFile(legacyFile, content);
        EXPECT_TRUE(loaded().empty());
        EXPECT_EQ(readFile(repris()), content);
        EXPECT_TRUE(inboxFiles(inbox()).empty());
    }
}

// One item that did not decode used to mark the whole file carried over,
// with none of its words.
TEST_F(SharedVocabularyLegacyFileTest, ItemsAreCarriedOverOneByOneAndTheBadOnesStayInTheFile) {
    auto array = nlohmann::json::array();
    array.push_back(word("a", 1).toJson(DateCoding::iso8601));
    auto bad = word("bad", 2).toJson(DateCoding::iso8601);
    // The level is written "New", so the lower-case form does not decode and spoils this one item
    // only.
    bad["masteryLevel"] = "new";  // not a level
    array.push_back(bad);
    array.push_back(word("c", 3).toJson(DateCoding::iso8601));
    atomicWriteFile(legacyFile, array.dump());
    EXPECT_EQ(loaded(), (std::vector<std::string>{"a=t", "c=t"}));
    EXPECT_EQ(defaults.boolValue(SharedVocabularyFile::kLegacyMigratedKey), true);
    ASSERT_TRUE(fs::exists(repris()));
    // The file is renamed as it was, good items included, not rewritten with the bad ones alone.
    EXPECT_EQ(nlohmann::json::parse(*readFile(repris())), array) << "the bad item is kept there";
    EXPECT_EQ(log.linesStartingWith("⚠️ SharedVocabularyFile: 1 word(s) of ").size(), 1u);
}

// With the plain name and number 2 taken, number 3 is the first free one. Overwriting either would
// destroy the only copy of an earlier file.
TEST_F(SharedVocabularyLegacyFileTest, ATakenNameGivesTheFirstFreeOne) {
    atomicWriteFile(repris(), "older");
    atomicWriteFile(repris("-2.repris"), "older still");
    writeLegacy({word("a", 1)});
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_EQ(readFile(repris()), "older");
    EXPECT_EQ(readFile(repris("-2.repris")), "older still");
    EXPECT_TRUE(fs::exists(repris("-3.repris")));
    EXPECT_FALSE(fs::exists(legacyFile));
}

// The rename and the mark may come only after the deposit is on the disk; done earlier, a failure
// would lose the words. Unlike a failed change of the user's, which still shows while it waits,
// these words stay out of the list until the file is carried over.
TEST_F(SharedVocabularyLegacyFileTest, AFailedDepositKeepsTheFileForTheNextLoad) {
    writeLegacy({word("a", 1), word("b", 2)});
    writeFaults.failAt = AtomicWriteStep::rename;
    EXPECT_TRUE(loaded().empty());
    EXPECT_TRUE(fs::exists(legacyFile));
    EXPECT_FALSE(fs::exists(repris()));
    EXPECT_FALSE(defaults.contains(SharedVocabularyFile::kLegacyMigratedKey));

    writeFaults.failAt.reset();
    // The new object is given no faults, and it finds the file as if for the first time.
    shared_.reset();
    EXPECT_EQ(loaded(), (std::vector<std::string>{"a=t", "b=t"}));
    EXPECT_TRUE(fs::exists(repris()));
}

// A vocabulary of 80,000 words is larger than 32 MB: the legacy file is read
// up to the snapshot's limit and its words go into as many deposits as the
// deposit limit needs, in file order.
TEST_F(SharedVocabularyLegacyFileTest, ALargeFileIsCarriedOverInSeveralDeposits) {
    EXPECT_EQ(SharedVocabularyFile::kDefaultLimits.legacyFileBytes, SharedVocabularyFile::kDefaultLimits.snapshotBytes);
    // Small enough that 100 words need several deposits. A deposit above the limit would be
    // skipped on reading, so each part has to stay within it.
    limits.depositBytes = 6000;
    std::vector<VocabularyItem> words;
    std::vector<std::string> expected;
    for (int n = 1; n <= 100; ++n) {
        words.push_back(word("w" + std::to_string(n), n));
        expected.push_back("w" + std::to_string(n) + "=t");
    }
    writeLegacy(words);
    // The words are in number order, so "w10" follows "w9"; sorted as text it would come before
    // "w2". Equality therefore shows that the file's own order is kept across the deposits.
    EXPECT_EQ(loaded(), expected);
    const auto files = inboxFiles(inbox());
    EXPECT_GT(files.size(), 3u);
    for (const auto& file : files) EXPECT_LE(fs::file_size(file), 6000u) << file;
    EXPECT_TRUE(fs::exists(repris()));
    shared_.reset();
    EXPECT_EQ(loaded(), expected) << "read back from the deposits alone";
}

// When it cannot be renamed (here: its name plus ".repris" is too long for
// the file system) it stays, but its words are deposited once only.
TEST_F(SharedVocabularyLegacyFileTest, AFileThatCannotBeRenamedIsNotCarriedOverAgain) {
    // The name has 250 characters, which fits the usual limit of 255, but ".repris" makes it 257.
    // The path must be set before the object is built, since it is handed over then.
    legacyFile = dir / "Tessarine AI" / (std::string(245, 'v') + ".json");
    fs::create_directories(legacyFile.parent_path());
    std::ofstream(legacyFile) << nlohmann::json::array({word("a", 1).toJson()}).dump();
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_TRUE(fs::exists(legacyFile));
    // The failed rename is logged but does not undo the carry-over: the words are in the inbox and
    // the mark is set, so the second load adds no deposit.
    EXPECT_EQ(log.linesStartingWith("⚠️ SharedVocabularyFile: Could not rename").size(), 1u);
    EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
    EXPECT_EQ(inboxFiles(inbox()).size(), 1u);
}

TEST_F(SharedVocabularyLegacyFileTest, AReadOnlyFolderKeepsTheFileAndCarriesItOverOnce) {
    writeLegacy({word("a", 1)});
    // Only the legacy file's folder is read-only. The inbox lies in another one, so the deposit
    // succeeds and just the rename fails. The helper returns false when it could not set this up,
    // and the test is then skipped instead of passing unproved.
    const bool ran = testsupport::runWithReadOnlyFolder(legacyFile.parent_path(), [&](const auto&) {
        EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
        EXPECT_EQ(loaded(), std::vector<std::string>{"a=t"});
        EXPECT_EQ(inboxFiles(inbox()).size(), 1u);
        EXPECT_TRUE(fs::exists(legacyFile)) << "it could not be renamed";
    });
    if (!ran) GTEST_SKIP() << "root cannot mount a read-only folder here";
}

}  // namespace
}  // namespace tessarine
