/*
 * Keeps the recorded sessions and their Q&A messages in memory on the main thread and mirrors them
 * to two JSON files in one folder. A background read starts in the constructor; until
 * takeInTheRead() has merged its result, changes are made in memory and their writes are only
 * noted. After that, each change to the saved sessions hands the whole list to a background
 * writer, while messages are written at once on the calling thread. sessions_ and encodedSessions_
 * are parallel lists: the same index must mean the same session in both, so every change touches
 * the two together. A file that can be neither read nor moved aside blocks writing to its name
 * until it is moved or gone.
 */
#include "learner/TranscriptionRepository.h"

#include "learner/SessionFileDecoder.h"

#include "model/JsonCoding.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

// Compares bytes, so both arguments must already have gone through the same lower-casing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Returns before the files are read: sessions from disk appear in sessions_ only once
// takeInTheRead() has run.
TranscriptionRepository::TranscriptionRepository(MainQueue& mainQueue, Log& log, fs::path folder,
                                                 const AtomicWriteFaults* writeFaults)
    : mainQueue_(mainQueue),
      clock_(mainQueue.clock()),
      log_(log),
      folder_(std::move(folder)),
      writeFaults_(writeFaults) {
    // The reader's task holds only the folder, the log and what it reads;
    // `this` goes no further than the hop back to the main queue.
    WeakAlive alive = alive_.weak();
    reader_.post([this, alive, folder = folder_, &log = log_, read = read_, &mainQueue = mainQueue_] {
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows in the read that follows
        // No write of this store begins before the read is taken in.
        removeLeftoverWrites(folder, log);
        loadSessions(folder, log, *read);
        loadQAMessages(folder, log, *read);
        // Taken in on the main thread, unless flush() or the end of the
        // store came first.
        mainQueue.post([this, alive] {
            // Does nothing when flush() has already taken the read in, since reading_ is then
            // false.
            if (alive) takeInTheRead();
        });
    });
}

// The flush comes first because it still works on the members. The handle is reset afterwards, so
// that a hop still waiting in the main queue finds the store gone and leaves it alone.
TranscriptionRepository::~TranscriptionRepository() {
    flush();
    alive_.reset();
}

fs::path TranscriptionRepository::folderURL() const {
    mainThread_.check();
    std::error_code ec;
    fs::create_directories(folder_, ec);  // a failure shows in the read or write that follows
    return folder_;
}

// ---- Recording ------------------------------------------------------------------

void TranscriptionRepository::startSession(std::string title, TranscriptionSource source, std::string language) {
    mainThread_.check();
    const Date now = clock_.wallNow();
    TranscriptionSession session;
    session.id = Uuid::random();
    session.title = std::move(title);
    session.source = source;
    session.language = std::move(language);
    session.createdAt = now;
    session.updatedAt = now;
    // Copied because the session is moved into currentSession_ before the log line is built.
    const std::string shownTitle = session.title;
    currentSession_.set(std::move(session));
    isRecording_.set(true);
    log_.line("📝 TranscriptionRepository: Started new session '" + shownTitle + "'");
}

void TranscriptionRepository::addSegment(TranscriptionSegment segment) {
    mainThread_.check();
    if (!currentSession_.get()) {
        log_.line("⚠️ TranscriptionRepository: No active session to add segment");
        return;
    }
    const Date now = clock_.wallNow();
    currentSession_.modify([&](std::optional<TranscriptionSession>& session) {
        // The duration is the furthest end time seen, not the last one: segments ending at 4, 9
        // and 7 leave it at 9. The segment is read here before it is moved into the list below.
        if (segment.endTime >= session->duration) session->duration = segment.endTime;
        session->updatedAt = now;
        session->segments.push_back(std::move(segment));
    });
}

// Moves the current session into the saved list and asks for a write. `writtenLine`, when not
// empty, is logged only once a write holding the session has succeeded.
void TranscriptionRepository::saveCurrentSession(std::string writtenLine) {
    mainThread_.check();
    if (!currentSession_.get()) {
        log_.line("⚠️ TranscriptionRepository: No active session to save");
        return;
    }
    TranscriptionSession session = *currentSession_.get();
    session.updatedAt = clock_.wallNow();
    isRecording_.set(false);
    const std::string title = session.title;
    const std::size_t segmentCount = session.segments.size();
    // Encoded before the session is moved away, and after updatedAt is set, so that the text
    // matches what the list will hold.
    auto encoded = std::make_shared<const EncodedSession>(session);
    sessions_.modify([&](std::vector<TranscriptionSession>& sessions) {
        const auto it = std::find(sessions.begin(), sessions.end(), session);
        if (it != sessions.end()) {
            // A session already in the list keeps its place, and its encoding is exchanged at the
            // same index.
            encodedSessions_[static_cast<std::size_t>(it - sessions.begin())] = std::move(encoded);
            *it = std::move(session);
        } else {
            // A new session goes to the front of both lists, which keeps the indexes paired.
            encodedSessions_.insert(encodedSessions_.begin(), std::move(encoded));
            sessions.insert(sessions.begin(), std::move(session));
        }
    });
    currentSession_.set(std::nullopt);
    std::vector<std::string> lines{"💾 TranscriptionRepository: Saved session '" + title + "' with " +
                                   std::to_string(segmentCount) + " segments"};
    if (!writtenLine.empty()) lines.push_back(std::move(writtenLine));
    persistSessions(std::move(lines));
}

// Takes in the read first, because a write asked for while reading_ is set would only be noted.
// The first writer flush lets running writes report their outcome, which the check for a failed
// write then relies on.
void TranscriptionRepository::flush() {
    mainThread_.check();
    takeInTheRead();
    writer_.flush();
    // A write that failed earlier is tried once more (at quit).
    if (unsavedWrite_.pending()) {
        // No lines are passed: those of earlier failed saves wait in unloggedSaves_ and are logged
        // if this write succeeds.
        persistSessions();
        writer_.flush();
    }
    if (qaMessagesUnwritten_) persistQAMessages();
}

// Merges what the reader found with what happened on the main thread meanwhile. It takes effect
// once, whichever caller comes first, and blocks until the reader has finished.
void TranscriptionRepository::takeInTheRead() {
    if (!reading_) return;
    reader_.sync([] {});  // the read has run
    // Cleared before the waiting writes below are started; otherwise persistSessions() and
    // persistQAMessages() would put them off again.
    reading_ = false;
    StartRead read = std::move(*read_);
    *read_ = StartRead{};
    sessionsFileKept_ = read.sessionsFileKept;
    qaMessagesFileKept_ = read.qaMessagesFileKept;
    // A session deleted during the read may still be in what was read from the file, so the
    // deletion is repeated on that result before merging.
    for (const Uuid& id : deletedWhileReading_) {
        // Counts down so that an erase moves only entries already visited. With three sessions i
        // takes 2, 1, 0; with none the body is not entered.
        for (std::size_t i = read.sessions.size(); i-- > 0;) {
            if (read.sessions[i].id != id) continue;
            read.sessions.erase(read.sessions.begin() + static_cast<std::ptrdiff_t>(i));
            read.encodedSessions.erase(read.encodedSessions.begin() + static_cast<std::ptrdiff_t>(i));
        }
        read.qaMessages.erase(id);
    }
    deletedWhileReading_.clear();

    // The sessions saved meanwhile, in the order of the list: each one
    // replaces a stored one with its id, or goes in front of them.
    std::vector<TranscriptionSession> front;
    std::vector<std::shared_ptr<const EncodedSession>> frontEncoded;
    const auto& saved = sessions_.get();
    // With C and a newer B saved meanwhile, and B, A in the file, C goes to the front and the
    // newer B takes the old one's place: the result is C, B, A.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const auto it = std::find(read.sessions.begin(), read.sessions.end(), saved[i]);
        if (it != read.sessions.end()) {
            read.encodedSessions[static_cast<std::size_t>(it - read.sessions.begin())] = encodedSessions_[i];
            *it = saved[i];
        } else {
            front.push_back(saved[i]);
            frontEncoded.push_back(encodedSessions_[i]);
        }
    }
    front.insert(front.end(), std::make_move_iterator(read.sessions.begin()),
                 std::make_move_iterator(read.sessions.end()));
    frontEncoded.insert(frontEncoded.end(), read.encodedSessions.begin(), read.encodedSessions.end());
    // Set before the list itself, so that the encodings already match when sessions_ changes.
    encodedSessions_ = std::move(frontEncoded);
    sessions_.set(std::move(front));
    // Messages have no producer but the file.
    qaMessages_.set(std::move(read.qaMessages));

    // Only now is the list complete; an earlier write would have replaced the file with just the
    // new sessions. Several saves made during the read end in this single write, with all their
    // lines.
    if (sessionsWriteWaiting_) {
        sessionsWriteWaiting_ = false;
        persistSessions(std::exchange(savedWhileReading_, {}));
    }
    if (qaMessagesWriteWaiting_) {
        qaMessagesWriteWaiting_ = false;
        persistQAMessages();
    }
}

// ---- The session list -----------------------------------------------------------

void TranscriptionRepository::deleteSession(const TranscriptionSession& session) {
    mainThread_.check();
    // sessions_ does not hold the file's sessions yet, so the identifier is kept for
    // takeInTheRead().
    if (reading_) deletedWhileReading_.push_back(session.id);
    sessions_.modify([&](std::vector<TranscriptionSession>& sessions) { std::erase(sessions, session); });
    // Removal here goes by identifier and above by operator==; the two must agree on which session
    // is meant, or the lists lose their pairing.
    std::erase_if(encodedSessions_, [&](const auto& encoded) { return encoded->id() == session.id; });
    if (qaMessages_->count(session.id)) qaMessages_.modify([&](QAMessages& messages) { messages.erase(session.id); });
    persistSessions();
    persistQAMessages();
    log_.line("🗑️ TranscriptionRepository: Deleted session '" + session.title + "'");
}

void TranscriptionRepository::toggleFavorite(const TranscriptionSession& session) {
    mainThread_.check();
    const auto& stored = sessions_.get();
    const auto it = std::find(stored.begin(), stored.end(), session);
    // A session not in the list changes nothing and causes no write. That includes one whose file
    // is still being read.
    if (it == stored.end()) return;
    const auto index = static_cast<std::size_t>(it - stored.begin());
    sessions_.modify(
        [&](std::vector<TranscriptionSession>& sessions) { sessions[index].isFavorite = !sessions[index].isFavorite; });
    // The old text still has the previous flag. A new object is put in place instead of changing
    // the shared one, which is const.
    encodedSessions_[index] = std::make_shared<const EncodedSession>(sessions_->at(index));
    persistSessions();
}

// Finds saved sessions whose title, full text or a tag contains the query, ignoring case, in list
// order. The session being recorded is not searched, and an empty query gives the whole list.
std::vector<TranscriptionSession> TranscriptionRepository::search(std::string_view query) const {
    mainThread_.check();
    if (query.empty()) return sessions_.get();
    const std::string needle = unicode::toLower(query);
    std::vector<TranscriptionSession> found;
    for (const auto& session : sessions_.get()) {
        bool matches =
            contains(unicode::toLower(session.title), needle) || contains(unicode::toLower(session.fullText()), needle);
        // Tags are looked at only when title and text did not match, and the loop ends at the
        // first hit, so a session is added once.
        for (std::size_t i = 0; !matches && i < session.tags.size(); ++i)
            matches = contains(unicode::toLower(session.tags[i]), needle);
        if (matches) found.push_back(session);
    }
    return found;
}

double TranscriptionRepository::totalDuration() const {
    mainThread_.check();
    double total = 0;
    // Saved sessions only; the one being recorded is not counted until it is saved.
    for (const auto& session : sessions_.get()) total += session.duration;
    return total;
}

std::int64_t TranscriptionRepository::totalWordCount() const {
    mainThread_.check();
    std::int64_t total = 0;
    for (const auto& session : sessions_.get()) total += session.wordCount();
    return total;
}

// ---- Files ----------------------------------------------------------------------

bool TranscriptionRepository::setAside(const fs::path& file, std::string_view what, Log& log) {
    // True means the name is free for a new file. On false the callers set or leave their "kept"
    // flag, which stops later writes from replacing the file.
    if (const auto aside = moveAside(file)) {
        log.line("📦 TranscriptionRepository: Kept the unreadable " + std::string(what) + " file as " + aside->string());
        return true;
    }
    log.line("⚠️ TranscriptionRepository: Could not move the unreadable " + std::string(what) +
             " file aside; it will not be overwritten");
    return false;
}

void TranscriptionRepository::removeLeftoverWrites(const fs::path& folder, Log& log) {
    for (const char* name : {kSessionsFileName, kQAMessagesFileName})
        for (const fs::path& leftover : removeLeftoverWriteFiles(folder / name))
            log.line("🧹 TranscriptionRepository: Removed " + leftover.string() + ", left by an interrupted write");
}

// Runs on the reader, so it reports through `read` and touches no member. On failure
// `read.sessions` stays empty, as nothing is moved there before the whole file has decoded.
void TranscriptionRepository::loadSessions(const fs::path& folder, Log& log, StartRead& read) {
    const fs::path file = folder / kSessionsFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        log.line("📂 TranscriptionRepository: No existing sessions file");
        return;
    }
    std::vector<TranscriptionSession> decoded;
    try {
        const ForeignFile bytes = readStoreFile(file, kMaxFileBytes);
        // Thrown so that an unreadable file takes the same path as an undecodable one: logged,
        // then set aside.
        if (bytes.status != ForeignFileStatus::ok) throw std::runtime_error(describeUnreadStore(bytes.status));
        // The quick decoder may give no result; the general parser then decides, and throws if the
        // text really is bad.
        if (auto quick = decodeSessionsQuickly(bytes.bytes))
            decoded = std::move(*quick);
        else
            decoded = coding::parse<std::vector<TranscriptionSession>>(bytes.bytes);
    } catch (const std::exception& error) {
        log.line(std::string("❌ TranscriptionRepository: Failed to load sessions: ") + error.what());
        read.sessionsFileKept = !setAside(file, "sessions", log);
        return;
    }
    const std::size_t count = decoded.size();
    read.encodedSessions.reserve(count);
    // Built in list order, before `decoded` is moved from, to start the index pairing. It also
    // spares the first write from encoding every session.
    for (const auto& session : decoded) read.encodedSessions.push_back(std::make_shared<const EncodedSession>(session));
    read.sessions = std::move(decoded);
    log.line("📂 TranscriptionRepository: Loaded " + std::to_string(count) + " sessions");
}

void TranscriptionRepository::loadQAMessages(const fs::path& folder, Log& log, StartRead& read) {
    const fs::path file = folder / kQAMessagesFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    QAMessages messages;
    try {
        const ForeignFile bytes = readStoreFile(file, kMaxFileBytes);
        if (bytes.status != ForeignFileStatus::ok) throw std::runtime_error(describeUnreadStore(bytes.status));
        // Parsed with plain string keys, so that a key that is no identifier costs only its own
        // entry. A malformed message list, by contrast, throws and the whole file is set aside.
        const auto byKey = coding::parse<std::map<std::string, std::vector<TranscriptionQAMessage>>>(bytes.bytes);
        for (const auto& [key, list] : byKey) {
            // Members whose key names no session identifier are dropped.
            if (const auto id = Uuid::parse(key)) messages.insert_or_assign(*id, list);
        }
    } catch (const std::exception& error) {
        log.line(std::string("❌ TranscriptionRepository: Failed to load Q&A messages: ") + error.what());
        read.qaMessagesFileKept = !setAside(file, "Q&A messages", log);
        return;
    }
    read.qaMessages = std::move(messages);
}

// `saved` holds log lines that may appear only after the sessions are on disk; on failure they
// pass to unloggedSaves_ for a later write.
void TranscriptionRepository::persistSessions(std::vector<std::string> saved) {
    if (reading_) {
        sessionsWriteWaiting_ = true;
        savedWhileReading_.insert(savedWhileReading_.end(), saved.begin(), saved.end());
        return;
    }
    const fs::path file = folderURL() / kSessionsFileName;
    try {
        // The start could not move the unreadable file, so it is tried again before each write.
        // The flag is cleared once the file has been moved or no longer exists.
        if (sessionsFileKept_) {
            std::error_code ec;
            if (fs::exists(file, ec) && !setAside(file, "sessions", log_))
                throw std::runtime_error("the unreadable file " + file.string() + " is kept as it is");
            sessionsFileKept_ = false;
        }
    } catch (const std::exception& error) {
        log_.line(std::string("❌ TranscriptionRepository: Failed to persist sessions: ") + error.what());
        unloggedSaves_->add(saved);
        unsavedWrite_.failed(error.what());
        return;
    }
    // Encoding and writing megabytes happen on the worker; the sessions
    // that did not change since the last write keep their text.
    Log* log = &log_;
    // The callback gets pointers to just the members it needs, and the count is taken now because
    // the list may change before the write ends.
    UnsavedWrite* unsaved = &unsavedWrite_;
    const std::size_t count = encodedSessions_.size();
    // The writer runs one write at a time, so these callbacks never overlap.
    writer_.write(
        file, encodedSessions_, writeFaults_,
        [log, unsaved, count, saved = std::move(saved),
         unlogged = unloggedSaves_](const std::optional<std::string>& failure) {
            if (failure) {
                log->line("❌ TranscriptionRepository: Failed to persist sessions: " + *failure);
                // The sessions stay in memory and go with the next write.
                unlogged->add(saved);
                unsaved->failed(*failure);
                return;
            }
            log->line("💾 TranscriptionRepository: Persisted " + std::to_string(count) + " sessions");
            // Older lines first, to keep the order of the saves: if saving A fails and saving B
            // succeeds, A's line is logged before B's.
            for (const std::string& line : unlogged->take()) log->line(line);
            for (const std::string& line : saved) log->line(line);
            unsaved->written();
        },
        kMaxFileBytes);
}

// Unlike the sessions, the messages are encoded and written before this returns, so the outcome is
// known at once and kept in qaMessagesUnwritten_ for flush().
void TranscriptionRepository::persistQAMessages() {
    if (reading_) {
        qaMessagesWriteWaiting_ = true;
        return;
    }
    const fs::path file = folderURL() / kQAMessagesFileName;
    try {
        if (qaMessagesFileKept_) {
            std::error_code ec;
            if (fs::exists(file, ec) && !setAside(file, "Q&A messages", log_))
                throw std::runtime_error("the unreadable file " + file.string() + " is kept as it is");
            qaMessagesFileKept_ = false;
        }
        auto object = nlohmann::json::object();
        for (const auto& [id, list] : qaMessages_.get()) object[id.string()] = coding::encode(list);
        // Compact output. Invalid UTF-8 in a message is written as the replacement character; the
        // default handler would throw and the whole file would go unwritten.
        const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The same limit applies when loading, so a larger file would be refused and set aside at
        // the next start. Throwing here leaves the previous file in place.
        if (text.size() > kMaxFileBytes)
            throw FileWriteError("Could not write " + file.string() + ": it would take " + std::to_string(text.size()) +
                                 " bytes, more than the " + std::to_string(kMaxFileBytes) + " that are read back");
        atomicWriteFile(file, text, writeFaults_, FilePermissions::ownerOnly);
        qaMessagesUnwritten_ = false;
    } catch (const std::exception& error) {
        log_.line(std::string("❌ TranscriptionRepository: Failed to persist Q&A messages: ") + error.what());
        // Makes flush() try again; the messages themselves remain in memory.
        qaMessagesUnwritten_ = true;
        unsavedWrite_.failed(error.what());
    }
}

}  // namespace tessarine
