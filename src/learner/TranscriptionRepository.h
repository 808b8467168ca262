#pragma once
// The store of transcription sessions: records live transcripts as sessions,
// keeps the stored ones and the question-and-answer messages attached to
// them, and writes both to JSON files in the application's data folder:
// "transcription_sessions.json" (one array of sessions, newest saved first)
// and "transcription_qa_messages.json" (one object from upper-case session
// id to its list of messages). Both are compact JSON with ISO-8601 dates.
//
// Recording: startSession opens the current session, addSegment grows it and
// saveCurrentSession moves it into `sessions` and writes the sessions file.
// Nothing else records; delete, favourite, search and the totals serve a
// list of sessions.
//
// Files: every write replaces the whole file atomically (the old file stays
// whole when a write fails). Both files are read once, when the store is
// made. A file that cannot be read or decoded is moved aside
// ("<name>.unreadable-<time>") and that collection starts empty, so the next
// write cannot destroy what the learner had; when it cannot be moved, the
// store does not write that file at all. Neither file is ever written larger
// than kMaxFileBytes, the most that is read back.
//
// A write that fails (a full disk) leaves the old file whole; what it held
// stays in memory, is written again with the next change and at flush() (at
// quit), and the failure is told once through unsavedWrite(). The line that
// says a session was saved is logged only once the file holds it.
//
// Main thread only. The two files are read on a serial queue of the
// store's own, from when it is made (tens of megabytes of sessions after a few hundred
// recordings); what it read is taken in on the main queue, or by flush(),
// whichever comes first. Until then the collections hold only what changed
// since the start, and no file is written: a session saved meanwhile goes in
// front of the stored ones (or in the place of a stored one with its id), a
// deletion removes the stored session too, and the files are written once,
// with everything, when the read is in. A favourite change finds only the
// sessions already there.
//
// The sessions file is written on the writer's queue (SessionFileWriter), in
// the order of the changes, its log lines written from there once the write
// has ended. flush() takes the read in and waits for the writes asked so far
// (at quit; the destructor does it too). The messages file is written on the
// calling thread.

#include "learner/SessionFileWriter.h"
#include "learner/TranscriptionSession.h"
#include "platform/AliveToken.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"
#include "platform/UnsavedWrite.h"
#include "platform/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine {

class TranscriptionRepository {
public:
    static constexpr const char* kSessionsFileName = "transcription_sessions.json";
    static constexpr const char* kQAMessagesFileName = "transcription_qa_messages.json";
    // A larger file is set aside unread.
    static constexpr std::size_t kMaxFileBytes = 256u << 20;

    using QAMessages = std::map<Uuid, std::vector<TranscriptionQAMessage>>;

    // Starts reading both files from `folder` (the application's data folder
    // by default). `writeFaults`, when given, is handed to every write (tests
    // make writes fail through it); it must outlive the store.
    TranscriptionRepository(MainQueue& mainQueue, Log& log,
                            std::filesystem::path folder = applicationSupportDirectory(),
                            const AtomicWriteFaults* writeFaults = nullptr);
    ~TranscriptionRepository();
    TranscriptionRepository(const TranscriptionRepository&) = delete;
    TranscriptionRepository& operator=(const TranscriptionRepository&) = delete;

    // Removes, with a console line each, what writes of the two files in
    // `folder`, killed half-way in an earlier run, left beside them
    // (removeLeftoverWriteFiles). The store does it as it starts reading;
    // the program's start does it too, the store being made only with the
    // live subtitles. Not while a store of the folder writes.
    static void removeLeftoverWrites(const std::filesystem::path& folder, Log& log);

    // Published state.
    const std::vector<TranscriptionSession>& sessions() const {
        mainThread_.check();
        return sessions_.get();
    }
    const std::optional<TranscriptionSession>& currentSession() const {
        mainThread_.check();
        return currentSession_.get();
    }
    bool isRecording() const {
        mainThread_.check();
        return isRecording_.get();
    }
    const QAMessages& qaMessages() const {
        mainThread_.check();
        return qaMessages_.get();
    }
    [[nodiscard]] Subscription subscribeSessions(Observable<std::vector<TranscriptionSession>>::Handler handler) {
        mainThread_.check();
        return sessions_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeCurrentSession(
        Observable<std::optional<TranscriptionSession>>::Handler handler) {
        mainThread_.check();
        return currentSession_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeIsRecording(Observable<bool>::Handler handler) {
        mainThread_.check();
        return isRecording_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeQAMessages(Observable<QAMessages>::Handler handler) {
        mainThread_.check();
        return qaMessages_.subscribe(std::move(handler));
    }

    // The folder of both files; created on every read and write when missing.
    std::filesystem::path folderURL() const;
    std::filesystem::path sessionsFile() const {
        mainThread_.check();
        return folder_ / kSessionsFileName;
    }
    std::filesystem::path qaMessagesFile() const {
        mainThread_.check();
        return folder_ / kQAMessagesFileName;
    }

    // Opens a new current session (dropping one that was not saved).
    void startSession(std::string title, TranscriptionSource source, std::string language);
    // Appends to the current session; the duration becomes the greatest end
    // time seen. Without a current session only logs.
    void addSegment(TranscriptionSegment segment);
    // Stores the current session (in its place when its id is stored, else
    // first) and writes the sessions file. Without one only logs.
    // `writtenLine`, when not empty, is logged too once the file holds the
    // session (never when the write failed).
    void saveCurrentSession(std::string writtenLine = {});
    // Removes the stored session with that id and its messages; writes both
    // files (also when nothing had that id).
    void deleteSession(const TranscriptionSession& session);
    // Flips the favourite mark of the stored session with that id and writes
    // the sessions file; nothing when none has it.
    void toggleFavorite(const TranscriptionSession& session);
    // Every stored session when the query is empty; else those whose title,
    // full text or one of whose tags contains the lower-cased query
    // (lower-cased too), in stored order.
    std::vector<TranscriptionSession> search(std::string_view query) const;
    // Takes in the files read at start (waiting for the read), writes again
    // a file whose last write failed, then returns once every write of the
    // sessions file asked so far has ended.
    void flush();
    // The failed write to tell the learner of.
    UnsavedWrite& unsavedWrite() {
        mainThread_.check();
        return unsavedWrite_;
    }
    // Over the stored sessions; the one being recorded does not count.
    double totalDuration() const;
    std::int64_t totalWordCount() const;

private:
    // What the read at start found.
    struct StartRead {
        std::vector<TranscriptionSession> sessions;
        std::vector<std::shared_ptr<const EncodedSession>> encodedSessions;
        bool sessionsFileKept = false;
        QAMessages qaMessages;
        bool qaMessagesFileKept = false;
    };
    // On the reader: they touch only what they are given.
    static void loadSessions(const std::filesystem::path& folder, Log& log, StartRead& read);
    static void loadQAMessages(const std::filesystem::path& folder, Log& log, StartRead& read);
    // On the main thread: waits for the read, then merges it with the
    // changes made meanwhile and writes what they asked to write.
    void takeInTheRead();
    // `saved`: the log lines for saved recordings, written after the
    // write's own once it has succeeded.
    void persistSessions(std::vector<std::string> saved = {});
    void persistQAMessages();
    // Moves an unreadable file out of the way; false when it stays in place.
    static bool setAside(const std::filesystem::path& file, std::string_view what, Log& log);

    MainQueue& mainQueue_;
    const Clock& clock_;
    Log& log_;
    const std::filesystem::path folder_;
    const AtomicWriteFaults* writeFaults_;

    Observable<std::vector<TranscriptionSession>> sessions_;
    Observable<std::optional<TranscriptionSession>> currentSession_;
    Observable<bool> isRecording_{false};
    Observable<QAMessages> qaMessages_;

    // An unreadable file that could not be moved aside: never overwritten.
    bool sessionsFileKept_ = false;
    bool qaMessagesFileKept_ = false;

    // Parallel to sessions_: each session as the worker writes it.
    std::vector<std::shared_ptr<const EncodedSession>> encodedSessions_;

    // The read at start, until it is taken in.
    bool reading_ = true;
    // Written by the reader's task, read once it has run.
    const std::shared_ptr<StartRead> read_ = std::make_shared<StartRead>();
    SerialQueue reader_{"session reader"};
    // Asked while reading: deletions to apply to what is read, the writes to
    // make once it is in.
    std::vector<Uuid> deletedWhileReading_;
    bool sessionsWriteWaiting_ = false;
    std::vector<std::string> savedWhileReading_;
    bool qaMessagesWriteWaiting_ = false;
    // The last write of the messages file failed (the sessions file's
    // state is unsavedWrite_'s).
    bool qaMessagesUnwritten_ = false;
    // Session lines whose write failed: logged once a later write holds
    // them. Shared with the writer's callbacks, which run on its queue while
    // the main thread may add to it.
    struct UnloggedSaves {
        void add(const std::vector<std::string>& lines) {
            std::lock_guard lock(mutex);
            waiting.insert(waiting.end(), lines.begin(), lines.end());
        }
        std::vector<std::string> take() {
            std::lock_guard lock(mutex);
            return std::exchange(waiting, {});
        }
        std::mutex mutex;
        std::vector<std::string> waiting;  // guarded by mutex
    };
    const std::shared_ptr<UnloggedSaves> unloggedSaves_ = std::make_shared<UnloggedSaves>();
    UnsavedWrite unsavedWrite_;
    AliveToken alive_;
    // Last, so that its pending writes end before the rest goes.
    SessionFileWriter writer_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
