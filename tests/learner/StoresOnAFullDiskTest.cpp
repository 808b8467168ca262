// The learner's stores on a disk that fills up: a small tmpfs mounted over
// the data folder (or the configuration folder, or the companion's inbox) in
// a private mount namespace, as root (CI runs as root). Each store keeps its
// old file whole, tells the learner once, logs nothing as saved that was not,
// and writes what it kept once there is room again: at the next change or at
// quit; a vocabulary change whose deposit fails at quit is written at the
// next start.

#include "learner/SharedVocabularyFile.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"

#include "VocabularyFixtures.h"
#include "platform/Files.h"
#include "platform/JsonFileUserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/FullDisk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::FullDisk;
using testsupport::TempDir;

// 256 shifted left by 10 is 262,144 bytes, or 256 KiB: the files a test writes before the disk
// fills have to fit in this too.
constexpr std::size_t kDiskBytes = 256u << 10;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test itself. The preprocessor splits arguments at commas outside parentheses, and
// braces do not shield them, so a body holding a line like "Locations l{a, b};" would not compile;
// declare such things before the macro. An ASSERT that fails inside the body leaves just the
// lambda, not the test.
#define RUN_ON_A_SMALL_DISK(folder, body)                                                \
    do {                                                                                 \
        if (!testsupport::runWithSmallDisk(folder, kDiskBytes, body))                    \
            GTEST_SKIP() << "mounting a small file system needs root (CI runs as root)"; \
    } while (false)

// The deposits in the inbox (the filler aside).
std::vector<fs::path> deposits(const fs::path& inbox) {
    // The extension is what follows the last dot, so a temporary file named like
    // ".x.json.tmp-Ab12Cd" has the extension ".tmp-Ab12Cd" and is not counted as a deposit.
    std::vector<fs::path> found;
    for (const auto& file : testfixtures::inboxFiles(inbox))
        if (file.extension() == ".json") found.push_back(file);
    return found;
}

// The id is random, so two segments with the same text and times still differ.
TranscriptionSegment spokenSegment(std::string text, double start, double end) {
    return TranscriptionSegment{Uuid::random(), start, end, std::move(text), std::nullopt, 0.9f, "fr"};
}

// A file that cannot be read counts as 0 sessions, while one cut short makes parse throw and so
// fails the test instead of passing as a low count.
std::size_t sessionsOnDisk(const fs::path& file) {
    const auto text = readFile(file);
    if (!text) return 0;
    return nlohmann::json::parse(*text).size();
}

// Both passes use the same folder, and the count of 1 after the first save holds in the second
// pass because nothing of the first pass's disk is left there. The passes differ in what brings on
// the successful write: a bare flush, or another change followed by one.
TEST(StoresOnAFullDisk, ARecordedSessionIsKeptToldAndWrittenOnceThereIsRoom) {
    TempDir dir;
    const fs::path folder = dir / "Tessarine";
    for (const bool atQuit : {false, true}) {
        SCOPED_TRACE(atQuit ? "room again before the quit" : "room again before the next recording");
        RUN_ON_A_SMALL_DISK(folder, [&](const FullDisk& disk) {
            ManualMainQueue queue;
            CapturingLog log;
            TranscriptionRepository store(queue, log, folder);
            std::optional<std::string> told;
            int tellings = 0;
            // Counts calls that carry a reason, so a call that clears the message does not add to
            // the tellings. The subscription is declared after the variables its callback writes
            // to, and is therefore destroyed before them.
            auto watch = store.unsavedWrite().subscribe([&](const std::optional<std::string>& reason) {
                told = reason;
                if (reason) ++tellings;
            });
            store.startSession("Première", TranscriptionSource::liveCapture, "fr");
            store.addSegment(spokenSegment("bonjour", 0, 1));
            store.saveCurrentSession("💾 Saved transcription recording with 1 segments");
            store.flush();
            ASSERT_EQ(sessionsOnDisk(folder / "transcription_sessions.json"), 1u);
            // Drops the lines of the first, successful save; the check below that no 💾 line
            // appears would otherwise find them.
            log.clear();

            // Filled after one good save, so that there is an old file whose survival can be
            // checked.
            disk.fill();
            store.startSession("Deuxième", TranscriptionSource::liveCapture, "fr");
            store.addSegment(spokenSegment("au revoir", 0, 2));
            store.saveCurrentSession("💾 Saved transcription recording with 1 segments");
            store.flush();
            EXPECT_EQ(sessionsOnDisk(folder / "transcription_sessions.json"), 1u) << "the old file stays whole";
            EXPECT_EQ(store.sessions().size(), 2u) << "the session is kept";
            ASSERT_TRUE(told) << "the learner is told";
            EXPECT_NE(told->find("No space left on device"), std::string::npos) << *told;
            EXPECT_TRUE(log.linesStartingWith("💾").empty()) << "nothing is logged as saved";
            EXPECT_EQ(log.linesStartingWith("❌ TranscriptionRepository: Failed to persist sessions: ").size(), 2u)
                << "the save and the quit's try";

            // Still full: another change fails again, told no more.
            store.toggleFavorite(store.sessions().front());
            store.flush();
            // The failed writes after the first leave the reason standing rather than announcing
            // it again.
            EXPECT_EQ(tellings, 1);

            disk.makeRoom();
            if (atQuit) {
                // No change comes before this flush: the store has to remember by itself that
                // sessions are still unwritten.
                store.flush();
            } else {
                store.toggleFavorite(store.sessions().front());
                store.flush();
            }
            EXPECT_EQ(sessionsOnDisk(folder / "transcription_sessions.json"), 2u);
            EXPECT_FALSE(told) << "written: the message goes";
            // The success lines are held back through the failed tries and come out once, not once
            // for every try.
            EXPECT_EQ(
                log.linesStartingWith("💾 TranscriptionRepository: Saved session 'Deuxième' with 1 segments").size(),
                1u);
            EXPECT_EQ(log.linesStartingWith("💾 Saved transcription recording with 1 segments").size(), 1u)
                << "logged once it is saved";
        });
    }
}

TEST(StoresOnAFullDisk, WordEncountersAreKeptToldAndWrittenAtTheNextEncounterOrAtQuit) {
    TempDir dir;
    const fs::path folder = dir / "Tessarine";
    for (const bool atQuit : {false, true}) {
        SCOPED_TRACE(atQuit ? "written at quit" : "written at the next encounter");
        RUN_ON_A_SMALL_DISK(folder, [&](const FullDisk& disk) {
            ManualMainQueue queue;
            CapturingLog log;
            const fs::path file = folder / "word_encounters.json";
            WordTracker tracker(queue, log, file);
            std::optional<std::string> told;
            auto watch = tracker.unsavedWrite().subscribe([&](const std::optional<std::string>& r) { told = r; });
            // Runs the queue after the encounters, so that work they posted is done before the
            // test looks at the file or the log.
            const auto meet = [&](int times, const std::string& lemma) {
                for (int i = 0; i < times; ++i) tracker.recordEncounter(lemma, Language::french);
                queue.runPending();
            };
            meet(WordTracker::kAutoSaveThreshold, "maison");
            const std::string saved = *readFile(file);

            disk.fill();
            // A full batch reaches the threshold and brings on a single failed save.
            meet(WordTracker::kAutoSaveThreshold, "chat");
            EXPECT_EQ(readFile(file), saved) << "the old file stays whole";
            ASSERT_TRUE(told);
            EXPECT_EQ(log.linesStartingWith("⚠️ Failed to save encounters: ").size(), 1u);
            // Three encounters add three failures to the one before, 1 + 3 = 4: after a failed
            // save the tracker no longer waits for a full batch.
            meet(3, "chien");
            EXPECT_EQ(log.linesStartingWith("⚠️ Failed to save encounters: ").size(), 4u)
                << "tried at every change";

            disk.makeRoom();
            // One encounter is enough on the other branch, for the same reason: the failed save is
            // still owed.
            if (atQuit)
                tracker.save();
            else
                meet(1, "oiseau");
            EXPECT_FALSE(told);
            // A second tracker reads the file afresh, which shows that both the batch and the
            // three later encounters reached the disk and not just the first tracker's memory.
            WordTracker reread(queue, log, file);
            EXPECT_EQ(reread.encounteredWords().count("fr:chat"), 1u);
            EXPECT_EQ(reread.encounteredWords().count("fr:chien"), 1u);
        });
    }
}

TEST(StoresOnAFullDisk, SettingsInAFullConfigurationFolderAreKeptToldAndWrittenWithTheNextChange) {
    TempDir dir;
    const fs::path folder = dir / "config" / "tessarine";
    RUN_ON_A_SMALL_DISK(folder, [&](const FullDisk& disk) {
        CapturingLog log;
        const fs::path file = folder / "settings.json";
        JsonFileUserDefaults settings(file, log);
        std::optional<std::string> told;
        auto watch = settings.unsavedWrite()->subscribe([&](const std::optional<std::string>& r) { told = r; });
        ASSERT_TRUE(settings.setString("streamingPlatform", "youtube"));
        const std::string saved = *readFile(file);

        disk.fill();
        // The setter writes at once and returns whether the write succeeded; false does not mean
        // the value was refused, as the read below shows.
        EXPECT_FALSE(settings.setBool("hasCompletedOnboarding", true));
        EXPECT_EQ(readFile(file), saved) << "the old file stays whole";
        EXPECT_EQ(settings.boolValue("hasCompletedOnboarding"), true) << "kept in memory";
        ASSERT_TRUE(told);

        disk.makeRoom();
        // Setting one key writes the whole set, so the flag that failed earlier goes to disk along
        // with it.
        ASSERT_TRUE(settings.setString("playbackLayout", "side"));
        EXPECT_FALSE(told);
        JsonFileUserDefaults reread(file, log);
        EXPECT_EQ(reread.boolValue("hasCompletedOnboarding"), true);
        EXPECT_EQ(reread.stringValue("streamingPlatform"), "youtube");
        EXPECT_EQ(reread.stringValue("playbackLayout"), "side");
    });
}

// The quit's last try fails too: the change waits in this program's own
// data folder and reaches the inbox at the next start.
TEST(StoresOnAFullDisk, AVocabularyChangeThatCannotBeDepositedAtQuitIsWrittenAtTheNextStart) {
    TempDir dir;
    // The small disk covers the inbox alone. The folder above it keeps its room, which is why the
    // pending file can be written while the deposit fails.
    const fs::path shared = dir / "Tessarine";
    const fs::path inbox = shared / "inbox";
    const SharedVocabularyFile::Locations locations{shared, dir / "Tessarine AI" / "vocabulary.json"};
    RUN_ON_A_SMALL_DISK(inbox, [&](const FullDisk& disk) {
        ManualMainQueue queue;
        CapturingLog log;
        MemoryUserDefaults defaults;
        testing::FakeCrossAppBus bus;
        queue.setWallNow(Date::fromUnixSeconds(1740837909));
        disk.fill();
        {
            // The inner block ends the first run: this object is gone before the next one opens
            // the same locations.
            SharedVocabularyFile running(bus, queue, defaults, log, locations);
            // False says that no deposit was written, yet the change is kept for the later tries.
            EXPECT_FALSE(running.depositNew(testfixtures::word("maison", 1)));
            EXPECT_FALSE(running.writePendingDeposits()) << "the quit's try";
        }
        EXPECT_TRUE(deposits(inbox).empty());
        EXPECT_TRUE(fs::exists(shared / SharedVocabularyFile::kPendingFileName));

        disk.makeRoom();
        SharedVocabularyFile next(bus, queue, defaults, log, locations);
        // The load has to come before the checks on the inbox, since it is what the next start
        // does to bring the waiting change back.
        EXPECT_EQ(testfixtures::lemmasAndTranslations(next.load().items), std::vector<std::string>{"maison=t"});
        // Stops here if the inbox is empty, because the next line takes the first deposit.
        ASSERT_EQ(deposits(inbox).size(), 1u);
        EXPECT_EQ(SharedVocabularyFile::decodeDeposit(*readFile(deposits(inbox)[0])).items.at(0).lemma, "maison");
        EXPECT_FALSE(fs::exists(shared / SharedVocabularyFile::kPendingFileName)) << "taken by the inbox";
        // Both runs share this bus, so a count of 1 also shows that the failed tries announced
        // nothing.
        EXPECT_EQ(bus.postedCount("app.tessarine.vocabulary.inbox"), 1u);
    });
}

}  // namespace
}  // namespace tessarine
