/*
 * Drives a WordTracker through a hand-run main queue, a capturing log and a temporary folder, so
 * that time, threads and disk failures are under the test's control. The tracker reads its file
 * when it is constructed, and the fixture constructs it on first use, so a test that needs a
 * prepared file or fault must set it up before the first call to tracker() or record(). Recorded
 * encounters take effect only when the queue runs. Saved state is mostly checked by opening a
 * second tracker on the same path with its own log.
 */
#include "learner/WordTracker.h"

#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::TempDir;

// Finds the files a tracker has moved out of the way by listing the folder and keeping names that
// begin with the file's own name plus ".unreadable-". The rfind call with position 0 can match
// only at the start, so it is a prefix test. The suffix after the dash is left open, and the order
// of the result is whatever the directory listing gives. The parent folder must exist, or the
// iterator throws.
std::vector<fs::path> setTrackerFileAside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            out.push_back(entry.path());
    }
    return out;
}

// The tracker is given the queue, the log and a pointer to the faults, so tracker_ is declared
// last: members are destroyed in reverse order and the others outlive it. Keep it last when adding
// members.
class WordTrackerTest : public ::testing::Test {
protected:
    // Construction is delayed to the first call because it is what loads the file. After
    // tracker_.reset() the next call would build a new tracker from what is on disk.
    WordTracker& tracker() {
        if (!tracker_) tracker_ = std::make_unique<WordTracker>(queue, log, file, &faults);
        return *tracker_;
    }
    // Records and runs the queued update at once, one second after the last.
    void record(const std::string& lemma, Language language = Language::french,
                std::optional<std::string> context = std::nullopt) {
        tracker().recordEncounter(lemma, language, std::move(context));
        // The step in time gives successive records different timestamps, which the eviction and
        // lastSeen checks depend on.
        queue.advance(seconds(1));
    }
    // Keys join the language code and the lemma, as in "fr:maison". at() throws for an absent key,
    // so a missing entry fails the test instead of being created.
    const WordEncounter& entry(const std::string& key) { return tracker().encounteredWords().at(key); }

    TempDir dir;
    // The "Tessarine" folder does not exist at the start. Tests that put a FIFO or a link here
    // create it first, since neither mkfifo nor create_symlink makes parent folders.
    fs::path file = dir / "Tessarine" / "word_encounters.json";
    ManualMainQueue queue;
    CapturingLog log;
    // Passed by address, so a test can change a fault after the tracker exists and the next save
    // sees it.
    AtomicWriteFaults faults;
    std::unique_ptr<WordTracker> tracker_;
};

TEST_F(WordTrackerTest, StartsFreshWithoutAFile) {
    tracker();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"📂 No existing encounters file found, starting fresh"});
    EXPECT_TRUE(tracker().encounteredWords().empty());
    // Only the name is compared; the folder is left open.
    EXPECT_EQ(WordTracker::defaultEncountersFile().filename(), "word_encounters.json");
}

// The data folder is shared with the companion: a FIFO in place of the file
// must not hang the start (before the event loop, with the instance lock).
TEST_F(WordTrackerTest, AFileThatIsNotARegularFileIsSetAsideWithoutWaiting) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. Running the load in a
    // child with a ten-second limit turns such a hang into a failed expectation instead of a stuck
    // test run. The child reports through its exit code: 0 when the expected warning was logged
    // exactly once, 2 otherwise.
    const auto outcome = testsupport::runInChild(
        [&] {
            WordTracker opened(queue, log, file);
            return log.linesStartingWith("⚠️ Failed to load encounters: the file is not a regular file").size() == 1
                       ? 0
                       : 2;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    // The child's move happened on the shared disk, so the parent sees it, and the tracker opened
    // next finds the original path free.
    EXPECT_EQ(setTrackerFileAside(file).size(), 1u);
    tracker();
    record("maison");
    tracker().save();
    EXPECT_EQ(nlohmann::json::parse(*readFile(file)).size(), 1u);
    // The mask covers all permission bits, so this demands read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600)) << "the learner's own";
}

TEST_F(WordTrackerTest, RecordingIsQueuedOnTheMainQueueFromAnyThread) {
    // The tracker is built here, before the second thread starts, because the lazy creation in
    // tracker() has no locking.
    tracker();
    std::thread other([&] { tracker().recordEncounter("maison", Language::french, "La maison."); });
    other.join();
    // The other thread has finished, yet nothing is stored: recordEncounter only queued the
    // update, and runPending applies it on this thread.
    EXPECT_TRUE(tracker().encounteredWords().empty());
    queue.runPending();
    const auto& e = entry("fr:maison");
    EXPECT_EQ(e.lemma, "maison");
    EXPECT_EQ(e.encounterCount, 1);
    // The clock is not moved between the update and this check, so the times can be compared
    // exactly.
    EXPECT_EQ(e.firstSeen, queue.wallNow());
    EXPECT_EQ(e.contexts, std::vector<std::string>{"La maison."});
    EXPECT_FALSE(e.autoAddedToVocabulary);
}

TEST_F(WordTrackerTest, KeysKeepTheLemmaAsGivenAndTheLanguage) {
    record("maison");
    record("Maison");
    record("maison", Language::english);
    // The three keys are fr:maison, fr:Maison and en:maison. The fourth record below repeats the
    // first key, so it raises a count instead of adding an entry.
    EXPECT_EQ(tracker().encounteredWords().size(), 3u);
    record("maison");
    EXPECT_EQ(entry("fr:maison").encounterCount, 2);
    EXPECT_GT(entry("fr:maison").lastSeen, entry("fr:maison").firstSeen);

    const TrackedLemmas french = tracker().knownLemmas(Language::french);
    ASSERT_EQ(french.size(), 1u);  // Maison and maison fold together
    // The folded key stands for two entries with counts 2 and 1. Either count is accepted, but
    // their sum, 3, is not.
    EXPECT_TRUE(french.at("maison") == 1 || french.at("maison") == 2);
    EXPECT_EQ(tracker().knownLemmas(Language::english), (TrackedLemmas{{"maison", 1}}));
    EXPECT_TRUE(tracker().knownLemmas(Language::german).empty());
}

TEST_F(WordTrackerTest, KeepsTheFiveLatestContexts) {
    // Six contexts against a limit of five: "a", the oldest, drops out and the rest stay in order
    // of arrival.
    for (const char* context : {"a", "b", "c", "d", "e", "f"}) record("chat", Language::french, context);
    // An encounter without a context still counts, giving seven in all, but adds nothing to the
    // list and pushes nothing out.
    record("chat");
    EXPECT_EQ(entry("fr:chat").contexts, (std::vector<std::string>{"b", "c", "d", "e", "f"}));
    EXPECT_EQ(entry("fr:chat").encounterCount, 7);
}

TEST_F(WordTrackerTest, MarksALemmaForAutoAdditionOnceAtItsTenthEncounter) {
    for (int i = 0; i < 9; ++i) record("chien");
    EXPECT_TRUE(log.linesStartingWith("✨").empty());
    EXPECT_TRUE(tracker().autoAddCandidates().empty());
    record("chien");
    // Encounters eleven to fifteen must not produce a second "✨" line.
    for (int i = 0; i < 5; ++i) record("chien");
    EXPECT_EQ(log.linesStartingWith("✨"),
              std::vector<std::string>{"✨ Word 'chien' marked for auto-addition (seen 10 times)"});
    EXPECT_TRUE(entry("fr:chien").autoAddedToVocabulary);
    // The count is now 15, but an entry already flagged is no longer a candidate.
    EXPECT_TRUE(tracker().autoAddCandidates().empty());

    tracker().markForAutoAdd("fr:absent");  // nothing happens
    EXPECT_EQ(log.linesStartingWith("✨").size(), 1u);
}

TEST_F(WordTrackerTest, ANewLemmaBeyondFiveHundredEvictsTheLeastRecentlySeen) {
    // Fills the store exactly to its limit with w0 to w499, each a second younger than the one
    // before.
    for (std::size_t i = 0; i < WordTracker::kMaxTrackedWords; ++i) record("w" + std::to_string(i));
    // Meeting a known lemma again does not enlarge the store, so nothing is evicted; it only
    // refreshes w0's last sighting.
    record("w0");  // w1 is now the oldest
    EXPECT_TRUE(log.linesStartingWith("🗑️").empty());
    record("new");
    EXPECT_EQ(tracker().encounteredWords().size(), WordTracker::kMaxTrackedWords);
    EXPECT_FALSE(tracker().encounteredWords().contains("fr:w1"));
    EXPECT_TRUE(tracker().encounteredWords().contains("fr:w0"));
    EXPECT_EQ(log.linesStartingWith("🗑️"),
              std::vector<std::string>{"🗑️ Removed oldest word from tracker (limit: 500)"});
}

TEST_F(WordTrackerTest, LoadedStoreAboveTheLimitKeepsItsSize) {
    auto array = nlohmann::json::array();
    // Entry i was last seen at second i, which makes w0 the oldest of the 520.
    for (int i = 0; i < 520; ++i)
        array.push_back(WordEncounter{Uuid::random(),
                                      "w" + std::to_string(i),
                                      Language::french,
                                      Date::fromReferenceSeconds(i),
                                      Date::fromReferenceSeconds(i),
                                      1,
                                      {},
                                      false}
                            .toJson());
    // Must come before record(), whose first call constructs the tracker and loads this file.
    atomicWriteFile(file, array.dump());
    // The new lemma pushes out one entry, w0, so the size stays at 520 instead of being trimmed to
    // 500.
    record("new");
    EXPECT_EQ(tracker().encounteredWords().size(), 520u);
    EXPECT_FALSE(tracker().encounteredWords().contains("fr:w0"));
}

TEST_F(WordTrackerTest, SavesByItselfEveryFiftyEncounters) {
    // The lemmas repeat, mot0 to mot6, to show that the counter follows encounters and not
    // distinct words: 49 encounters of seven words leave it at 49.
    for (int i = 0; i < 49; ++i) record("mot" + std::to_string(i % 7));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(tracker().changesSinceLastSave(), 49);
    // The fiftieth encounter triggers the save. "mot" is also the eighth distinct lemma, hence the
    // 8 in the log line.
    record("mot");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(tracker().changesSinceLastSave(), 0);
    EXPECT_TRUE(log.contains("💾 Saved 8 word encounters to disk"));

    tracker().save();  // the save at termination leaves the counter alone
    record("mot");
    EXPECT_EQ(tracker().changesSinceLastSave(), 1);
}

TEST_F(WordTrackerTest, SavedFileIsAPrettyPrintedArrayThatLoadsBack) {
    record("maison", Language::french, "La maison.");
    record("Haus", Language::german);
    tracker().save();
    const auto text = readFile(file).value();
    // A line break, two spaces and a brace show that array elements are indented by two.
    EXPECT_NE(text.find("\n  {"), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 2u);
    for (const auto& object : json) {
        EXPECT_EQ(object.size(), 8u);
        EXPECT_TRUE(object.at("firstSeen").is_number());
        // Parsing the id and writing it out again must give the same text, so the file holds ids
        // in the form Uuid itself writes.
        EXPECT_EQ(object.at("id").get<std::string>(), Uuid::parse(object.at("id").get<std::string>())->string());
    }

    // Taken by value, because the tracker it comes from is destroyed on the next line.
    const auto saved = tracker().encounteredWords();
    tracker_.reset();
    CapturingLog secondLog;
    WordTracker reloaded(queue, secondLog, file);
    EXPECT_EQ(reloaded.encounteredWords(), saved);
    EXPECT_TRUE(secondLog.contains("✅ Loaded 2 word encounters from disk"));
}

TEST_F(WordTrackerTest, LaterDuplicateInTheFileWins) {
    const WordEncounter first{Uuid::random(), "a", Language::french, Date(), Date(), 3, {}, false};
    // The copy has the same lemma and language and so the same key, fr:a. The count ends at 7, not
    // 3 or 10, while the log counts the two array elements read and not the one entry kept.
    WordEncounter second = first;
    second.encounterCount = 7;
    atomicWriteFile(file, nlohmann::json::array({first.toJson(), second.toJson()}).dump());
    EXPECT_EQ(entry("fr:a").encounterCount, 7);
    EXPECT_TRUE(log.contains("✅ Loaded 2 word encounters from disk"));
}

// A file that cannot be read must survive: it is moved aside, and the next
// save writes a new file next to it.
TEST_F(WordTrackerTest, UnreadableFileIsMovedAsideAndNeverOverwritten) {
    const WordEncounter good{Uuid::random(), "maison", Language::french, Date(), Date(), 3, {"x"}, false};
    auto missingKey = good.toJson();
    missingKey.erase("contexts");
    auto wrongType = good.toJson();
    wrongType["encounterCount"] = "3";
    auto unknownLanguage = good.toJson();
    unknownLanguage["language"] = "xx";
    const std::string full = nlohmann::json::array({good.toJson()}).dump();
    // One bad element is enough to refuse the whole file: the "missing key" case begins with a
    // valid entry, yet the tracker must come up empty. A partial load followed by a save would
    // lose the rest.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"truncated", full.substr(0, full.size() / 2)},
        {"missing key", nlohmann::json::array({good.toJson(), missingKey}).dump()},
        {"wrong type", nlohmann::json::array({wrongType}).dump()},
        {"unknown language", nlohmann::json::array({unknownLanguage}).dump()},
        {"not an array", good.toJson().dump()},
        {"empty", ""},
        {"not UTF-8 JSON", "\xff\xfe["},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        // A fresh folder for each case keeps the count of moved files at one.
        TempDir caseDir;
        const fs::path caseFile = caseDir / "word_encounters.json";
        atomicWriteFile(caseFile, content);
        CapturingLog caseLog;
        {
            // The inner scope ends this tracker before the file is opened again below. Recording
            // and saving inside it show that a new file can be written at the original path.
            WordTracker t(queue, caseLog, caseFile);
            EXPECT_TRUE(t.encounteredWords().empty());
            ASSERT_EQ(caseLog.linesStartingWith("⚠️ Failed to load encounters: ").size(), 1u);
            t.recordEncounter("chat", Language::french);
            queue.runPending();
            t.save();
        }
        const auto aside = setTrackerFileAside(caseFile);
        ASSERT_EQ(aside.size(), 1u);
        // The content must survive unchanged, whatever was wrong with it.
        EXPECT_EQ(readFile(aside[0]), content);
        EXPECT_TRUE(caseLog.contains("📦 Kept the unreadable encounters file as " + aside[0].string()));
        CapturingLog reloadLog;
        WordTracker reloaded(queue, reloadLog, caseFile);
        EXPECT_TRUE(reloaded.encounteredWords().contains("fr:chat"));
    }
}

// When the unreadable file cannot be moved aside, no save may replace it;
// once it can be moved, the next save moves it and writes the entries.
TEST_F(WordTrackerTest, UnreadableFileThatCannotBeMovedAsideIsNeverOverwritten) {
    const std::string content = "[{\"lemma\": \"cut off";
    atomicWriteFile(file, content);
    // Set before the first record(), because the attempt to move the file is made while the
    // tracker loads.
    faults.moveAsideFails = true;
    record("chat");
    EXPECT_TRUE(log.contains("⚠️ Could not move the unreadable encounters file aside; it will not be overwritten"));
    for (int i = 0; i < 2; ++i) {
        // Clearing the log makes each pass prove that its own save refused and said so.
        log.clear();
        tracker().save();
        EXPECT_EQ(readFile(file), content);
        EXPECT_TRUE(setTrackerFileAside(file).empty());
        EXPECT_TRUE(log.contains("⚠️ Failed to save encounters: the unreadable file at " + file.string() +
                                 " is kept as it is"));
        EXPECT_TRUE(log.linesStartingWith("💾 Saved").empty());
    }
    // With "chat" this makes 61 encounters, past the fifty at which a save starts by itself.
    for (int i = 0; i < 60; ++i) record("chien");  // the automatic save is held back too
    EXPECT_EQ(readFile(file), content);

    faults.moveAsideFails = false;
    // The entries stayed in memory through all the refused saves, so this one writes both chat and
    // chien.
    tracker().save();
    const auto aside = setTrackerFileAside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), content);
    CapturingLog reloadLog;
    WordTracker reloaded(queue, reloadLog, file);
    EXPECT_TRUE(reloaded.encounteredWords().contains("fr:chat"));
    EXPECT_TRUE(reloaded.encounteredWords().contains("fr:chien"));
}

TEST_F(WordTrackerTest, WriteThatFailsPartWayLeavesThePreviousFileReadable) {
    record("avant");
    tracker().save();
    const auto before = readFile(file).value();
    record("après");
    // Each pass stops the save at a different step of the atomic write. After each one the old
    // content must still be in place, as the new text reaches the real path only through the final
    // rename.
    for (AtomicWriteStep step :
         {AtomicWriteStep::createTemp, AtomicWriteStep::write, AtomicWriteStep::flush, AtomicWriteStep::rename}) {
        faults.failAt = step;
        tracker().save();
        EXPECT_EQ(readFile(file), before);
    }
    EXPECT_EQ(log.linesStartingWith("⚠️ Failed to save encounters: ").size(), 4u);
    // A default-constructed iterator marks the end of a listing, so this counts the folder's
    // entries: the encounters file alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);  // no temp left

    CapturingLog reloadLog;
    WordTracker reloaded(queue, reloadLog, file);
    EXPECT_EQ(reloaded.encounteredWords().size(), 1u);
    EXPECT_TRUE(reloaded.encounteredWords().contains("fr:avant"));

    faults.failAt.reset();  // the next save writes the whole state again
    tracker().save();
    WordTracker afterRetry(queue, reloadLog, file);
    EXPECT_EQ(afterRetry.encounteredWords().size(), 2u);
}

TEST_F(WordTrackerTest, AnEncountersFileKeptElsewhereThroughALinkIsWrittenThroughIt) {
    const fs::path real = dir / "synced" / "encounters.json";
    fs::create_directories(real.parent_path());
    fs::create_directories(file.parent_path());
    atomicWriteFile(real, "[]");
    // The target exists before the tracker starts, holding an empty array, so loading through the
    // link succeeds with no entries.
    fs::create_symlink(real, file);
    record("maison");
    tracker().save();
    // is_symlink does not follow the link. A rename onto this path would have replaced the link
    // with a regular file and left the target at "[]".
    EXPECT_TRUE(fs::is_symlink(file)) << "the link stays";
    const auto saved = nlohmann::json::parse(*readFile(real));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].at("lemma"), "maison");
}

TEST_F(WordTrackerTest, QueuedEncounterIsDroppedOnceTheTrackerIsGone) {
    // Called directly and not through record(), so that the update is still waiting when the
    // tracker goes away.
    tracker().recordEncounter("maison", Language::french);
    tracker_.reset();
    // The queued task still runs and is counted, so it has to notice by itself that its tracker no
    // longer exists.
    EXPECT_EQ(queue.runPending(), 1u);
}

TEST_F(WordTrackerTest, ObserversHearOfEveryChange) {
    int changes = 0;
    auto subscription = tracker().subscribe([&](const WordTracker::Encounters&) { ++changes; });
    record("a");
    record("a");
    // The second record only raises a count, and observers are told of that as well.
    EXPECT_EQ(changes, 2);
}

TEST_F(WordTrackerTest, ExportsMostMetFirstWithQuotedFieldsWhereNeeded) {
    // The large number is the seconds from 1 January 2001 to 1 January 2026 (9131 days of 86,400
    // seconds); the rest adds 14 hours and 7 minutes.
    queue.setWallNow(Date::fromReferenceSeconds(788'918'400 + 14 * 3600 + 7 * 60));  // 2026-01-01 14:07 UTC
    record("rare", Language::french);
    for (int i = 0; i < 3; ++i) record("often", Language::english);
    // Sets the flag by hand on a word met only once, which gives the "true" in the last column.
    tracker().markForAutoAdd("fr:rare");
    // Locale and time zone are passed in so the text does not depend on the machine. The few
    // seconds that record() adds do not show, as times are written to the minute.
    const std::string csv = tracker().exportCSV("fr_FR", "UTC");
    EXPECT_EQ(csv,
              "Language,Lemma,Encounter Count,First Seen,Last Seen,Auto Added\n"
              "English,often,3,01/01/2026 14:07,01/01/2026 14:07,false\n"
              "French,rare,1,01/01/2026 14:07,01/01/2026 14:07,true\n");

    // An English short date carries a comma: the date is quoted, the row
    // keeps its six columns.
    const std::string english = tracker().exportCSV("en_US", "UTC");
    // Skips the header and cuts out the first data row.
    const std::size_t start = english.find('\n') + 1;
    const std::string line = english.substr(start, english.find('\n', start) - start);
    EXPECT_EQ(line.rfind("English,often,3,\"", 0), 0u) << line;
    // The last seven characters are the closing quote, the comma and "false". The date text
    // between the quotes is not pinned down.
    EXPECT_EQ(line.substr(line.size() - 7), "\",false") << line;

    tracker_.reset();
    WordTracker empty(queue, log, dir / "other.json");
    EXPECT_EQ(empty.exportCSV(), "Language,Lemma,Encounter Count,First Seen,Last Seen,Auto Added\n");
}

}  // namespace
}  // namespace tessarine
