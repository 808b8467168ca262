#pragma once
// Writes the session store's files on a serial queue of its own, so that saving a
// recording never waits for the disk (nor for encoding megabytes of JSON) on
// the main thread.
//
// A write is the whole new content of one file: a JSON array given as its
// elements, each an EncodedSession, which the worker encodes the first time
// any write needs it and then keeps (a session that did not change is not
// encoded again). Writes run one at a time in the order they were asked;
// a write asked while an earlier one of the same file still waits replaces
// it (only the newest content matters; the older one's `done` then gets the
// newer write's outcome). Each write replaces the file atomically (atomicWriteFile).
//
// flush() returns once every write asked before it has ended; the
// destructor flushes, then stops the queue. `done` runs on the queue's
// thread. Thread-safe.

#include "learner/TranscriptionSession.h"
#include "platform/Files.h"
#include "platform/SerialQueue.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// One session as it stands, and its compact JSON text once made.
class EncodedSession {
public:
    explicit EncodedSession(TranscriptionSession session) : id_(session.id), session_(std::move(session)) {}
    const Uuid& id() const { return id_; }
    // The session's compact JSON (invalid UTF-8 replaced), made once.
    const std::string& text() const;

private:
    const Uuid id_;
    mutable std::once_flag once_;
    mutable TranscriptionSession session_;  // emptied once encoded
    mutable std::string text_;
};

class SessionFileWriter {
public:
    using Elements = std::vector<std::shared_ptr<const EncodedSession>>;
    // Empty on success, else why the write failed.
    using Done = std::function<void(const std::optional<std::string>& failure)>;

    SessionFileWriter();
    ~SessionFileWriter();
    SessionFileWriter(const SessionFileWriter&) = delete;
    SessionFileWriter& operator=(const SessionFileWriter&) = delete;

    // `faults`, when given, must outlive the write. A content larger than
    // `maxBytes` is not written: the write fails and the file stays.
    void write(std::filesystem::path file, Elements elements, const AtomicWriteFaults* faults, Done done,
               std::size_t maxBytes = static_cast<std::size_t>(-1));
    void flush();

    // "[" + the elements' texts joined by "," + "]".
    static std::string joined(const Elements& elements);
    // The same into `text`, in the memory it already has when that is large
    // enough.
    static void join(const Elements& elements, std::string& text);

private:
    struct Job {
        std::filesystem::path file;
        Elements elements;
        const AtomicWriteFaults* faults = nullptr;
        std::vector<Done> dones;
        std::size_t maxBytes = static_cast<std::size_t>(-1);
    };
    // On the queue: writes the oldest waiting job.
    void writeNext();

    std::mutex mutex_;
    // The writes asked and not yet begun, oldest first; each has one task on
    // the queue.
    std::deque<Job> jobs_;
    // The queue's text of the file, kept from one write to the next: the
    // next write of a file of tens of megabytes then fills memory already
    // in place rather than new pages.
    std::string text_;
    SerialQueue queue_{"session writer"};  // last: its tasks use the rest
};

}  // namespace tessarine
