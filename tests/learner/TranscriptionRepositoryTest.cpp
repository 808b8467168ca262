/*
 * Runs the transcription store against real files in a temporary folder, with a hand-driven main
 * queue, a captured log and injectable write failures. A typical test puts JSON on disk, opens the
 * store through the fixture, changes sessions, calls flush() and then compares memory, file and
 * log. The stored JSON has to be in place before the first store() call, because that call builds
 * the store and takes in what it read. Other tests cover damaged files, failed writes, changes
 * made while the read is still out, and calls from the wrong thread.
 */
#include "learner/TranscriptionRepository.h"

#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/ChildProcess.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <thread>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::TempDir;

// Finds what the store moved away: files in the same folder whose name is the original name
// followed by ".unreadable-" and a suffix left open here. The folder must exist, since
// directory_iterator throws otherwise. Its order is unspecified, so callers assert that there is
// exactly one result before they take the first.
std::vector<fs::path> setAside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            out.push_back(entry.path());
    return out;
}

// Each call draws a new id, so segments with equal text stay distinct. There is no translation
// unless the test sets one afterwards.
TranscriptionSegment segment(std::string text, double start, double end) {
    return TranscriptionSegment{Uuid::random(), start, end, std::move(text), std::nullopt, 0.9f, "fr"};
}

// The two sessions differ on purpose: only the first has a tag, only the second has notes and a
// translated text, and the favourite flags are opposite. Their durations add up to 7.9 + 65 =
// 72.9, and each has three words of original text. Tests depend on these values and on the order,
// so a change here reaches many expectations.
const char* kStoredSessions = R"([
  {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "title": "Bonjour tout le monde", "source": "live_capture",
   "language": "fr", "createdAt": "2025-03-14T09:26:53Z", "updatedAt": "2025-03-14T09:31:02Z", "duration": 7.9,
   "segments": [{"id": "0A6D2C8B-93B4-4F1B-9E55-1C2D3E4F5A6B", "startTime": 0, "endTime": 7.9,
                 "text": "il fait beau", "confidence": 0.9, "language": "fr"}],
   "isFavorite": false, "tags": ["météo"]},
  {"id": "1B7E3D9C-A4C5-401C-8F66-2D3E4F5A6B7C", "title": "Cours", "source": "srt_import", "language": "es",
   "createdAt": "2025-03-13T08:00:00Z", "updatedAt": "2025-03-13T08:10:00Z", "duration": 65,
   "segments": [{"id": "3D9F5FBE-C6E7-423E-A188-4F5A6B7C8D9E", "startTime": 0, "endTime": 65,
                 "text": "hola a todos", "translatedText": "bonjour à tous", "confidence": 0.8, "language": "es"}],
   "isFavorite": true, "tags": [], "notes": "à revoir"}
])";

class TranscriptionRepositoryTest : public ::testing::Test {
protected:
    // The store with its read at start taken in.
    TranscriptionRepository& store() {
        if (!store_) {
            // Built on first use so that a test can write its files beforehand. The flush that
            // follows waits for the background read; without it the sessions would still be
            // missing when the test looks at them.
            store_ = std::make_unique<TranscriptionRepository>(queue, log, folder, &faults);
            store_->flush();
        }
        return *store_;
    }
    // Destroys the old store before the new one reads, so whatever it still had to write is on
    // disk. The log is cleared in between, which leaves only the lines of the new start.
    void reopen() {
        store_.reset();
        log.clear();
        store();
    }
    // Does not pass the fixture's faults, so an injected failure hits the store's writes and not
    // the test's own setup.
    void write(const fs::path& file, const std::string& text) { atomicWriteFile(file, text); }
    // The file must exist, because the optional is dereferenced unchecked; text that is not JSON
    // throws and fails the test.
    json onDisk(const fs::path& file) { return json::parse(*readFile(file)); }

    // Declaration order matters from here on. The paths are built from the members above them, and
    // store_ comes last so that it is destroyed first, while the queue, the log, the faults and
    // the folder it works with are still there.
    TempDir dir;
    fs::path folder = dir / "Tessarine";
    fs::path sessionsFile = folder / "transcription_sessions.json";
    fs::path messagesFile = folder / "transcription_qa_messages.json";
    ManualMainQueue queue;
    CapturingLog log;
    AtomicWriteFaults faults;
    std::unique_ptr<TranscriptionRepository> store_;
};

TEST_F(TranscriptionRepositoryTest, StartsEmptyWithoutFilesAndCreatesItsFolder) {
    store();
    // Compares the whole log, so a missing messages file must pass without a line of its own.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"📂 TranscriptionRepository: No existing sessions file"});
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(store().sessions().empty());
    EXPECT_TRUE(store().qaMessages().empty());
    EXPECT_FALSE(store().isRecording());
    EXPECT_EQ(store().totalDuration(), 0.0);
    EXPECT_EQ(store().totalWordCount(), 0);
}

TEST_F(TranscriptionRepositoryTest, ARecordingIsStoredFirstWithItsSegmentsInOrderAndTheGreatestEnd) {
    store();
    // 1741944413 is 2025-03-14T09:26:53Z, the creation time expected below. The clock is moved on
    // by 60 seconds before the last segment, which gives 09:27:53 for the update time.
    queue.setWallNow(Date::fromUnixSeconds(1741944413));
    store().startSession("Transcription du soir", TranscriptionSource::liveCapture, "fr");
    EXPECT_TRUE(store().isRecording());
    EXPECT_TRUE(store().sessions().empty()) << "not stored before it is saved";
    EXPECT_FALSE(fs::exists(sessionsFile)) << "nothing is written when a session starts";
    store().addSegment(segment("un", 0, 3.2));
    store().addSegment(segment("deux", 3.2, 7.9));
    queue.advance(seconds(60));
    // Ends at 5.0, before the 7.9 of the segment added earlier. The duration must stay at 7.9: it
    // is the greatest end so far, not the end of the last segment, and segments keep the order in
    // which they were added.
    store().addSegment(segment("trois", 4.0, 5.0));
    EXPECT_EQ(store().currentSession()->duration, 7.9);
    EXPECT_EQ(store().totalDuration(), 0.0) << "the session being recorded never counts";
    EXPECT_FALSE(fs::exists(sessionsFile));

    store().saveCurrentSession();
    store().flush();
    ASSERT_EQ(store().sessions().size(), 1u);
    // A reference into the stored list; it is used only while no further session is saved or
    // deleted.
    const auto& saved = store().sessions().front();
    EXPECT_EQ(saved.title, "Transcription du soir");
    EXPECT_EQ(saved.source, TranscriptionSource::liveCapture);
    EXPECT_EQ(saved.language, "fr");
    ASSERT_EQ(saved.segments.size(), 3u);
    EXPECT_EQ(saved.segments[0].text, "un");
    EXPECT_EQ(saved.segments[2].text, "trois");
    EXPECT_EQ(saved.duration, 7.9);
    EXPECT_EQ(saved.createdAt.iso8601(), "2025-03-14T09:26:53Z");
    EXPECT_EQ(saved.updatedAt.iso8601(), "2025-03-14T09:27:53Z");
    EXPECT_FALSE(store().isRecording());
    EXPECT_FALSE(store().currentSession());
    EXPECT_EQ(store().totalWordCount(), 3);
    EXPECT_TRUE(log.contains("📝 TranscriptionRepository: Started new session 'Transcription du soir'"));
    EXPECT_TRUE(log.contains("💾 TranscriptionRepository: Persisted 1 sessions"));
    EXPECT_TRUE(log.contains("💾 TranscriptionRepository: Saved session 'Transcription du soir' with 3 segments"));

    const auto file = onDisk(sessionsFile);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["id"], saved.id.string());
    EXPECT_EQ(file[0]["segments"].size(), 3u);
    // An indented dump would contain line breaks, so their absence shows the compact form.
    EXPECT_EQ(readFile(sessionsFile)->find('\n'), std::string::npos) << "compact";
}

TEST_F(TranscriptionRepositoryTest, StartingAgainDropsTheUnsavedSessionAndTheSavedOneGoesInFront) {
    write(sessionsFile, kStoredSessions);
    store();
    store().startSession("Oublié", TranscriptionSource::liveCapture, "fr");
    store().addSegment(segment("perdu", 0, 1));
    // Replaces the session in progress without saving it. The empty segment list checked below
    // shows that "perdu" did not carry over, and the count of 3 is the two stored sessions plus
    // this one.
    store().startSession("Gardé", TranscriptionSource::liveCapture, "fr");
    store().saveCurrentSession();
    store().flush();
    ASSERT_EQ(store().sessions().size(), 3u);
    EXPECT_EQ(store().sessions()[0].title, "Gardé");
    EXPECT_TRUE(store().sessions()[0].segments.empty());

    EXPECT_EQ(store().sessions()[1].title, "Bonjour tout le monde");
    EXPECT_EQ(onDisk(sessionsFile).size(), 3u);
}

TEST_F(TranscriptionRepositoryTest, WithoutACurrentSessionAddingAndSavingOnlyLog) {
    write(sessionsFile, kStoredSessions);
    store();
    // The raw bytes are kept, not parsed JSON, so even a rewrite with the same content but another
    // layout would show up.
    const auto before = readFile(sessionsFile);
    log.clear();
    store().addSegment(segment("seul", 0, 1));
    store().saveCurrentSession();
    store().flush();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"⚠️ TranscriptionRepository: No active session to add segment",
                                                     "⚠️ TranscriptionRepository: No active session to save"}));
    EXPECT_EQ(store().sessions().size(), 2u);
    EXPECT_FALSE(store().isRecording());
    EXPECT_EQ(readFile(sessionsFile), before);
    EXPECT_FALSE(fs::exists(messagesFile));
}

TEST_F(TranscriptionRepositoryTest, SearchMatchesTitleTextAndTagsInStoredOrder) {
    write(sessionsFile, kStoredSessions);
    store();
    // Collects titles in the order search() returns them, so the expectations check the order as
    // well as the matches.
    auto titles = [&](std::string_view query) {
        std::vector<std::string> out;
        for (const auto& s : store().search(query)) out.push_back(s.title);
        return out;
    };
    EXPECT_EQ(titles(""), (std::vector<std::string>{"Bonjour tout le monde", "Cours"}));
    // The second session has "bonjour à tous" as a translated text and is still not found:
    // translations are not searched. Case is ignored, as "HOLA" shows for segment text.
    EXPECT_EQ(titles("BONJOUR"), std::vector<std::string>{"Bonjour tout le monde"});
    EXPECT_EQ(titles("HOLA"), std::vector<std::string>{"Cours"});
    // Part of the tag "météo", so a tag matches on a substring and need not be given whole.
    EXPECT_EQ(titles("étéo"), std::vector<std::string>{"Bonjour tout le monde"});
    EXPECT_EQ(titles("meteo"), std::vector<std::string>{}) << "accents differ";
    EXPECT_EQ(titles(" "), (std::vector<std::string>{"Bonjour tout le monde", "Cours"}));
    EXPECT_EQ(titles("revoir"), std::vector<std::string>{}) << "notes are not searched";
    EXPECT_EQ(store().totalDuration(), 72.9);
    // Three words of original text in each session. Counting the translation too would give 9.
    EXPECT_EQ(store().totalWordCount(), 6);
}

TEST_F(TranscriptionRepositoryTest, DeletingRemovesTheSessionAndItsMessagesAndWritesBothFiles) {
    write(sessionsFile, kStoredSessions);
    // The first key is in lower case while the session's id is in upper case: keys are parsed as
    // ids, so the two still belong together. Of the three members two have a valid key, hence the
    // 2 expected after loading.
    write(messagesFile, R"({
        "e621e1f8-c36c-495a-93fc-0c247a3e6e5f": [{"id": "2C8F4EAD-B5D6-412D-9077-3E4F5A6B7C8D",
            "sessionId": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "role": "user", "content": "Pourquoi ?",
            "timestamp": "2025-03-14T09:40:00Z"}],
        "not-a-session": [],
        "1B7E3D9C-A4C5-401C-8F66-2D3E4F5A6B7C": []})");
    store();
    EXPECT_EQ(store().qaMessages().size(), 2u) << "a member whose key is not an id is dropped";

    // A copy, not a reference, so it stays valid while deleteSession() removes the original from
    // the list.
    const auto first = store().sessions()[0];
    store().deleteSession(first);
    store().flush();
    ASSERT_EQ(store().sessions().size(), 1u);
    EXPECT_EQ(store().sessions()[0].title, "Cours");
    EXPECT_EQ(store().qaMessages().size(), 1u);
    EXPECT_TRUE(log.contains("🗑️ TranscriptionRepository: Deleted session 'Bonjour tout le monde'"));
    EXPECT_EQ(onDisk(sessionsFile).size(), 1u);
    // The deleted session's messages are gone, and so is the member with the bad key, because the
    // file is written from what is in memory. A session with an empty message list keeps its key.
    EXPECT_EQ(onDisk(messagesFile), json::parse(R"({"1B7E3D9C-A4C5-401C-8F66-2D3E4F5A6B7C": []})"));

    // A session that is not stored: both files are still written.
    fs::remove(messagesFile);
    TranscriptionSession stranger;
    stranger.id = Uuid::random();
    stranger.title = "Inconnue";
    // The messages file was removed just before, so its return proves a write took place. The
    // deletion is logged even though no session had this id.
    store().deleteSession(stranger);
    store().flush();
    EXPECT_TRUE(fs::exists(messagesFile));
    EXPECT_TRUE(log.contains("🗑️ TranscriptionRepository: Deleted session 'Inconnue'"));
}

// The files are read on a thread of the store's: a recording saved and a
// session deleted before what it read is in are kept, and the files are
// written once, with everything, whether the read comes in on the main
// queue or through flush().
TEST_F(TranscriptionRepositoryTest, WhatChangesWhileTheFilesAreReadIsKeptAndWrittenWithThem) {
    // Each round writes both files again and opens its own store, which is destroyed at the end of
    // the round, before the files are replaced for the next one.
    for (const bool onTheMainQueue : {true, false}) {
        SCOPED_TRACE(onTheMainQueue ? "taken in on the main queue" : "taken in by flush");
        write(sessionsFile, kStoredSessions);
        write(messagesFile, R"({"E621E1F8-C36C-495A-93FC-0C247A3E6E5F": [],
                                "1B7E3D9C-A4C5-401C-8F66-2D3E4F5A6B7C": []})");
        log.clear();
        TranscriptionRepository opened(queue, log, folder, &faults);
        opened.startSession("Pendant la lecture", TranscriptionSource::liveCapture, "fr");
        opened.addSegment(segment("bonsoir", 0, 1.5));
        opened.saveCurrentSession();
        // Only the id and the title are filled in. The stored session is still unread here, so the
        // deletion has to be remembered by id and applied once the read arrives.
        TranscriptionSession course;
        course.id = *Uuid::parse("1B7E3D9C-A4C5-401C-8F66-2D3E4F5A6B7C");
        course.title = "Cours";
        opened.deleteSession(course);
        // Holds however fast the reading thread is, because its result waits on the manual queue
        // until runPending() or flush() takes it in.
        ASSERT_EQ(opened.sessions().size(), 1u) << "what was read is not in yet";
        EXPECT_EQ(onDisk(sessionsFile), json::parse(kStoredSessions)) << "nothing written before the read is in";

        // Spins until the reader has posted its result, then runs it as the main loop would. No
        // flush() has happened yet, so the merged list checked here comes from the queued work
        // alone: the new recording in front, then the stored session that was not deleted.
        if (onTheMainQueue) {
            while (queue.pendingCount() == 0) std::this_thread::yield();
            queue.runPending();
            std::vector<std::string> titles;
            for (const auto& session : opened.sessions()) titles.push_back(session.title);
            EXPECT_EQ(titles, (std::vector<std::string>{"Pendant la lecture", "Bonjour tout le monde"}));
        }
        // In the first round this waits for the write; in the second it has to take in the read as
        // well.
        opened.flush();
        std::vector<std::string> titles;
        for (const auto& session : opened.sessions()) titles.push_back(session.title);
        EXPECT_EQ(titles, (std::vector<std::string>{"Pendant la lecture", "Bonjour tout le monde"}));
        EXPECT_EQ(opened.qaMessages().size(), 1u);
        const json written = onDisk(sessionsFile);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0]["title"], "Pendant la lecture");
        EXPECT_EQ(written[0]["segments"][0]["text"], "bonsoir");
        EXPECT_EQ(written[1]["title"], "Bonjour tout le monde");
        EXPECT_EQ(onDisk(messagesFile), json::parse(R"({"E621E1F8-C36C-495A-93FC-0C247A3E6E5F": []})"));
        // The save and the deletion were both held back until the read was in, so they share one
        // write instead of causing one each.
        EXPECT_EQ(log.linesStartingWith("💾 TranscriptionRepository: Persisted").size(), 1u) << "written once";
        EXPECT_TRUE(log.contains("💾 TranscriptionRepository: Saved session 'Pendant la lecture' with 1 segments"));
    }
}

TEST_F(TranscriptionRepositoryTest, TogglingTheFavouriteWritesOnlyForAStoredSession) {
    write(sessionsFile, kStoredSessions);
    store();
    // This copy keeps isFavorite == false for the whole test and is passed to both toggles. The
    // second toggle still ends at false, so the stored flag is flipped and the caller's value is
    // not used.
    const auto first = store().sessions()[0];
    log.clear();
    store().toggleFavorite(first);
    store().flush();
    EXPECT_TRUE(store().sessions()[0].isFavorite);
    EXPECT_EQ(onDisk(sessionsFile)[0]["isFavorite"], true);
    store().toggleFavorite(first);
    store().flush();
    EXPECT_FALSE(store().sessions()[0].isFavorite);
    // Marking a favourite does not count as an update of the session.
    EXPECT_EQ(store().sessions()[0].updatedAt, first.updatedAt);
    EXPECT_EQ(log.linesStartingWith("💾 TranscriptionRepository: Persisted").size(), 2u);

    log.clear();
    TranscriptionSession stranger;
    stranger.id = Uuid::random();
    store().toggleFavorite(stranger);
    store().flush();
    // An unknown id causes neither a write nor a log line, unlike deleteSession(), which writes
    // and logs for one.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TranscriptionRepositoryTest, ACorruptSessionsFileIsKeptAsideAndNeverOverwritten) {
    json broken = json::parse(kStoredSessions);
    // Only the second session is damaged, yet the whole file is refused: the first, readable
    // session is not loaded on its own, as that would lose the other at the next write.
    broken[1].erase("isFavorite");
    write(sessionsFile, broken.dump());
    store();
    EXPECT_TRUE(store().sessions().empty());
    ASSERT_EQ(log.linesStartingWith("❌ TranscriptionRepository: Failed to load sessions: ").size(), 1u);
    EXPECT_FALSE(fs::exists(sessionsFile));
    const auto aside = setAside(sessionsFile);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(json::parse(*readFile(aside[0])), broken);

    // The next save writes a new file; the learner's old one stays aside.
    store().startSession("Nouveau", TranscriptionSource::liveCapture, "fr");
    store().saveCurrentSession();
    store().flush();
    EXPECT_EQ(onDisk(sessionsFile).size(), 1u);
    // Still the path found earlier, so the new save neither replaced the file set aside nor moved
    // it again.
    EXPECT_EQ(json::parse(*readFile(aside[0])), broken);
}

TEST_F(TranscriptionRepositoryTest, AnUnreadableFileThatCannotBeMovedIsNotWritten) {
    // Valid JSON, but the id is a number, so it is decoding that fails and not parsing.
    write(sessionsFile, "[{\"id\": 3}]");
    // A folder that refuses renames: moving aside fails.
    const bool ran = testsupport::runWithReadOnlyFolder(folder, [&](const auto& makeWritable) {
        // The store must be opened first inside this callback, while the folder is still
        // read-only, or the move would succeed at once. makeWritable() then lifts the block for
        // the second half.
        store();
        makeWritable();
        EXPECT_TRUE(setAside(sessionsFile).empty());
        EXPECT_TRUE(
            log.contains("⚠️ TranscriptionRepository: Could not move the unreadable sessions file aside; it "
                         "will not be overwritten"));

        // Later the file can be moved: the first write moves it before writing.
        store().startSession("Nouveau", TranscriptionSource::liveCapture, "fr");
        store().saveCurrentSession();
        store().flush();
        // An ASSERT that fails here leaves only the lambda, not the test body.
        ASSERT_EQ(setAside(sessionsFile).size(), 1u);
        EXPECT_EQ(*readFile(setAside(sessionsFile)[0]), "[{\"id\": 3}]");
        EXPECT_EQ(onDisk(sessionsFile).size(), 1u);
    });
    if (!ran) GTEST_SKIP() << "root cannot mount a read-only folder here";
}

TEST_F(TranscriptionRepositoryTest, ACorruptMessagesFileIsKeptAsideAndTheSessionsStillLoad) {
    write(sessionsFile, kStoredSessions);
    // The message has a role but lacks its other keys. The two files are decoded separately, so a
    // failure in this one leaves the sessions alone.
    write(messagesFile, "{\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\": [{\"role\": \"user\"}]}");
    store();
    EXPECT_EQ(store().sessions().size(), 2u);
    EXPECT_TRUE(store().qaMessages().empty());
    EXPECT_EQ(log.linesStartingWith("❌ TranscriptionRepository: Failed to load Q&A messages: ").size(), 1u);
    EXPECT_EQ(setAside(messagesFile).size(), 1u);
    EXPECT_TRUE(log.contains("📂 TranscriptionRepository: Loaded 2 sessions"));
}

TEST_F(TranscriptionRepositoryTest, AFailedWriteKeepsTheOldFileAndTheChangeInMemory) {
    write(sessionsFile, kStoredSessions);
    store();
    const auto before = readFile(sessionsFile);
    // Goes through the points at which an atomic write can break. Each round adds one recording in
    // memory while the file keeps its first content, so the list grows from 2 to 6 over the four
    // rounds.
    for (const auto step :
         {AtomicWriteStep::createTemp, AtomicWriteStep::write, AtomicWriteStep::flush, AtomicWriteStep::rename}) {
        // Stays set for the whole round, so the write after the save and the retry in flush() both
        // fail; that makes the two error lines.
        faults.failAt = step;
        log.clear();
        store().startSession("Pendant la panne", TranscriptionSource::liveCapture, "fr");
        store().saveCurrentSession();
        store().flush();
        EXPECT_EQ(readFile(sessionsFile), before);
        EXPECT_EQ(log.linesStartingWith("❌ TranscriptionRepository: Failed to persist sessions: ").size(), 2u)
            << "the save, then the flush's try";
        EXPECT_TRUE(log.linesStartingWith("💾 TranscriptionRepository: Saved session").empty()) << "not saved";
        // The recording has left the current slot although its write failed; it now waits in the
        // stored list.
        EXPECT_FALSE(store().isRecording());
    }
    EXPECT_EQ(store().sessions().size(), 6u);
    EXPECT_EQ(fs::directory_iterator(folder)->path(), sessionsFile) << "no temporary file is left";

    // The next write writes the whole state again.
    faults.failAt.reset();
    log.clear();
    // A single change is enough to write all six sessions. The log was cleared just before, so the
    // four "Saved" lines come from this write: they were held back until the data was really on
    // disk.
    store().toggleFavorite(store().sessions()[0]);
    store().flush();
    EXPECT_EQ(onDisk(sessionsFile).size(), 6u);
    EXPECT_EQ(log.linesStartingWith("💾 TranscriptionRepository: Saved session 'Pendant la panne'").size(), 4u)
        << "each recording is announced once the file holds it";
}

TEST_F(TranscriptionRepositoryTest, ANonFiniteValueIsWrittenAsZeroSoTheFileStillReads) {
    store();
    store().startSession("NaN", TranscriptionSource::liveCapture, "fr");
    // JSON has no NaN, and the library writes one as null, which would not read back as a number.
    // A single such segment would make the whole file unreadable at the next start.
    auto bad = segment("bruit", std::nan(""), std::nan(""));
    bad.confidence = std::nanf("");
    store().addSegment(bad);
    store().addSegment(segment("net", 1.0, 2.0));
    store().saveCurrentSession();
    store().flush();

    // Reads from disk again, as the values in memory would not show what was written.
    reopen();
    ASSERT_EQ(store().sessions().size(), 1u);
    const auto& back = store().sessions()[0];
    ASSERT_EQ(back.segments.size(), 2u);
    EXPECT_EQ(back.segments[0].startTime, 0.0);
    EXPECT_EQ(back.segments[0].confidence, 0.0f);
    // The NaN end does not spoil the running maximum: the later segment's end of 2.0 still wins.
    EXPECT_EQ(back.duration, 2.0);
    EXPECT_TRUE(log.contains("📂 TranscriptionRepository: Loaded 1 sessions"));
}

TEST_F(TranscriptionRepositoryTest, TheWorkersFileIsTheWholeStateAfterEveryKindOfChange) {
    write(sessionsFile, kStoredSessions);
    store();
    store().startSession("Nouvelle", TranscriptionSource::liveCapture, "fr");
    store().addSegment(segment("un", 0, 1));
    store().saveCurrentSession();
    // The new session went in front, so index 1 is "Bonjour tout le monde" and index 2, deleted
    // next, is "Cours". The final order is "Encore", "Nouvelle", "Bonjour tout le monde".
    store().toggleFavorite(store().sessions()[1]);
    store().deleteSession(store().sessions()[2]);
    store().startSession("Encore", TranscriptionSource::liveCapture, "fr");
    store().saveCurrentSession();
    store().flush();
    EXPECT_EQ(*readFile(sessionsFile), coding::encode(store().sessions()).dump());
    // Two saves, one toggle and one deletion give four writes. Starting a session or adding a
    // segment writes nothing.
    EXPECT_EQ(log.linesStartingWith("💾 TranscriptionRepository: Persisted").size(), 4u);
}

TEST_F(TranscriptionRepositoryTest, ASaveIsOnDiskOnceTheStoreIsGone) {
    store();
    store().startSession("Avant de quitter", TranscriptionSource::liveCapture, "fr");
    store().addSegment(segment("fin", 0, 1));
    store().saveCurrentSession();
    // No flush() before this: the destructor itself has to finish the pending write.
    store_.reset();
    const auto file = onDisk(sessionsFile);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["title"], "Avant de quitter");
}

// A dictionary pack or an engine may hand over a text that is not valid
// UTF-8: it must not make this save, and every later one, fail.
TEST_F(TranscriptionRepositoryTest, TextThatIsNotUtf8IsWrittenWithReplacementsAndLaterSavesGoOn) {
    // A lone 0xE9 byte opens a three-byte UTF-8 sequence that never follows. By default the JSON
    // library throws when it dumps such a string, and since the whole list is written each time,
    // one bad title would block later saves too.
    store().startSession("Le chat\xE9", TranscriptionSource::liveCapture, "fr");
    auto glossed = segment("the cat", 0.0, 1.0);
    glossed.translatedText = "cat\xE9";
    store().addSegment(glossed);
    store().saveCurrentSession();
    store().flush();
    EXPECT_TRUE(log.linesStartingWith("❌ TranscriptionRepository").empty());
    EXPECT_EQ(log.linesStartingWith("💾 TranscriptionRepository: Saved session").size(), 1u);
    store().startSession("Propre", TranscriptionSource::liveCapture, "fr");
    store().addSegment(segment("clean", 0.0, 1.0));
    store().saveCurrentSession();
    store().flush();

    EXPECT_EQ(fs::status(sessionsFile).permissions() & fs::perms::mask, fs::perms(0600)) << "the learner's own";
    reopen();
    ASSERT_EQ(store().sessions().size(), 2u);
    EXPECT_EQ(store().sessions()[0].title, "Propre");
    // Each broken byte comes back as U+FFFD while the text around it is kept. This session is
    // second because the later one was put in front.
    EXPECT_EQ(store().sessions()[1].title, "Le chat\uFFFD");
    EXPECT_EQ(store().sessions()[1].segments.at(0).translatedText, "cat\uFFFD");
}

TEST_F(TranscriptionRepositoryTest, AStoreThatIsNotARegularFileIsSetAsideWithoutWaiting) {
    for (const fs::path& file : {sessionsFile, messagesFile}) {
        SCOPED_TRACE(file.filename().string());
        fs::create_directories(folder);
        // Opening a FIFO for reading normally blocks until a writer appears, so a store that
        // simply opened the path would hang.
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        // Opening and closing the store in a child process with a time limit turns such a hang
        // into a failed expectation instead of a stuck test run.
        const testsupport::ChildOutcome outcome = testsupport::runInChild(
            [&] {
                TranscriptionRepository opened(queue, log, folder);
                return 0;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
        // Here too: the FIFO goes aside, so the next write cannot reach it.
        reopen();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(setAside(file).size(), 1u);
        // Clears the folder for the second file, so that nothing set aside in this round is left
        // in it.
        fs::remove_all(folder);
        store_.reset();
    }
}

// The store lives on the main thread while its files are read and written on
// queues of its own: its members called from a worker fail the thread check
// (counted here; by default the program aborts), naming the member, and its
// own reader and writer never trip it.
std::atomic<int> storeCheckFailures{0};
std::string storeCheckFunction;
void countStoreCheckFailure(const SourceLocation& where) {
    // The member called first: it may call others.
    if (storeCheckFailures++ == 0) storeCheckFunction = where.function_name();
}

TEST_F(TranscriptionRepositoryTest, ItsMembersCalledOffTheMainThreadFailTheThreadCheck) {
    write(sessionsFile, kStoredSessions);
    ScopedThreadCheckHandler handler(&countStoreCheckFailure);
    storeCheckFailures = 0;
    // The same kind of calls on the right thread come first, as a control. Background reading and
    // writing happen here too, so a count of 0 covers the store's own threads.
    store().startSession("Sur le fil principal", TranscriptionSource::liveCapture, "fr");
    store().addSegment(segment("rien à signaler", 0, 1));
    store().saveCurrentSession();
    store().flush();
    queue.runPending();
    ASSERT_EQ(storeCheckFailures.load(), 0) << storeCheckFunction;
    ASSERT_EQ(store().sessions().size(), 3u);

    struct Case {
        const char* member;
        std::function<void(TranscriptionRepository&)> call;
    };
    const Case cases[] = {
        {"sessions", [](TranscriptionRepository& s) { (void)s.sessions(); }},
        {"isRecording", [](TranscriptionRepository& s) { (void)s.isRecording(); }},
        {"startSession",
         [](TranscriptionRepository& s) { s.startSession("Ailleurs", TranscriptionSource::liveCapture, "fr"); }},
        {"saveCurrentSession", [](TranscriptionRepository& s) { s.saveCurrentSession(); }},
        {"search", [](TranscriptionRepository& s) { (void)s.search("cours"); }},
        {"totalWordCount", [](TranscriptionRepository& s) { (void)s.totalWordCount(); }},
        {"flush", [](TranscriptionRepository& s) { s.flush(); }},
    };
    SerialQueue worker("store-check-test");
    for (const auto& c : cases) {
        storeCheckFailures = 0;
        storeCheckFunction.clear();
        // The store already exists, so the fixture's store() only returns it here and does not
        // build or flush it on the worker. sync() blocks the main thread meanwhile, so the two
        // never use the store at once.
        worker.sync([&] { c.call(store()); });
        // At least one, not exactly one, because a member may call others that make the same
        // check.
        EXPECT_GE(storeCheckFailures.load(), 1) << c.member;
        // function_name() may hold a full signature, so the member's name is searched for inside
        // it.
        EXPECT_NE(storeCheckFunction.find(c.member), std::string::npos) << c.member << ": " << storeCheckFunction;
    }
}

}  // namespace
}  // namespace tessarine
