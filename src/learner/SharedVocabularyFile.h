#pragma once
// The learner's vocabulary as it is shared with the companion player, in a
// folder both programs reach (applicationSupportDirectory(), normally
// ~/.local/share/Tessarine):
//
//   vocabulary.json   the snapshot: the companion player's list, written by
//                     it alone; this program only reads it
//   inbox/            deposit files, one per change this program makes:
//                     "ai-<Unix seconds>-<UUID>.json"; never deleted here
//
// and the vocabulary file of older versions of this program,
// "Tessarine AI/vocabulary.json" beside that folder, carried over once into
// a deposit and then renamed "vocabulary.json.repris".
//
// Every file is compact UTF-8 JSON with ISO-8601 dates in UTC, whole seconds
// and "Z" (fractions of a second and numeric offsets are read too); keys a
// reader does not know are ignored. Each deposit is announced on the
// cross-application bus as "app.tessarine.vocabulary.inbox"; the companion
// player announces a changed snapshot as "app.tessarine.vocabulary.changed".
//
// A word is identified across all the files by its word key: the language
// code, ":" and the lemma lower-cased (Unicode default mapping) in canonical
// composition ("fr:maison" for Maison, maison and MAISON in French).
//
// Nothing read from the folder is trusted: only regular files are read (a
// symbolic link is not followed, a FIFO is never opened for a blocking
// read), names beginning with "." are left alone, and each kind of file has
// a size limit. A file passed over is logged once by name. Parsed files are
// kept by their file identity (device, inode, size, times), so a file that
// has not changed is not parsed again; the result is the same as reading
// every file anew.
//
// No operation throws. A change that cannot be deposited (disk full, a
// read-only folder) is never dropped: it is logged, kept as a pending deposit
// that every load merges after the inbox's, and written again, in order,
// before the next deposit, at every load and when writePendingDeposits() is
// called (at quit). The pending deposits are also kept in this program's own
// file "pending_vocabulary_changes.json" in the data folder (a JSON array of
// deposits, removed once the inbox has taken them all), so that a quit whose
// last try fails loses nothing: the next start reads them back and writes
// them into the inbox. An inbox that cannot be listed is logged and counts as
// holding no deposit for that load. Every other failure has a fixed
// fallback, given below.
//
// Main thread only (the vocabulary store is its caller).

#include "learner/VocabularyItem.h"
#include "model/RawValueEnum.h"
#include "platform/Clock.h"
#include "platform/CrossAppBus.h"
#include "platform/Date.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class SharedVocabularyFile {
public:
    static constexpr const char* kInboxNotification = "app.tessarine.vocabulary.inbox";
    static constexpr const char* kChangedNotification = "app.tessarine.vocabulary.changed";
    static constexpr const char* kSource = "Tessarine AI";
    // Set once the legacy file has been carried over, so that it never is
    // twice.
    static constexpr const char* kLegacyMigratedKey = "sharedVocabularyLegacyFileMigrated";

    // The companion player's state of one snapshot entry.
    enum class SyncState { synced, pendingUpload, pendingDelete };

    struct Entry {
        VocabularyItem item;
        SyncState syncState = SyncState::synced;
        Date updatedAt;  // read, not used

        bool operator==(const Entry&) const = default;
    };

    struct Snapshot {
        std::optional<std::string> ownerUserId;  // read, not used
        std::vector<Entry> entries;

        bool operator==(const Snapshot&) const = default;
    };

    struct Deposit {
        enum class Kind { upsert, delete_ };

        std::int64_t version = 1;      // not checked when read
        std::string source = kSource;  // not checked when read
        Kind kind = Kind::upsert;
        Date createdAt;
        std::vector<VocabularyItem> items;  // a delete needs only their word keys

        bool operator==(const Deposit&) const = default;
    };

    static constexpr const char* kPendingFileName = "pending_vocabulary_changes.json";

    struct Locations {
        std::filesystem::path sharedFolder;
        std::filesystem::path legacyFile;

        // applicationSupportDirectory() and "Tessarine AI/vocabulary.json"
        // in the folder above it.
        static Locations standard();
    };

    // The most bytes read of each kind of file.
    struct Limits {
        std::size_t snapshotBytes;
        std::size_t depositBytes;
        std::size_t legacyFileBytes;
    };
    // The legacy file may be as large as a snapshot: its words are deposited
    // in as many deposits as the deposit limit needs.
    static constexpr Limits kDefaultLimits{256u << 20, 64u << 20, 256u << 20};

    struct LoadResult {
        std::vector<VocabularyItem> items;
        // The word key of each item, in the same order.
        std::vector<std::string> keys;
        // The snapshot is there but could not be read or decoded: `items`
        // then holds only what the deposits bring.
        bool snapshotUnreadable = false;
    };

    // Coding of the files. decode* throw DecodingError (model/JsonCoding.h)
    // for anything but a complete record; one bad entry or item makes the
    // whole file undecodable.
    static Snapshot decodeSnapshot(std::string_view json);
    static std::string encodeSnapshot(const Snapshot& snapshot);
    static Deposit decodeDeposit(std::string_view json);
    static std::string encodeDeposit(const Deposit& deposit);
    static std::vector<VocabularyItem> decodeLegacyFile(std::string_view json);
    // The legacy file item by item: the items that decode, in file order;
    // `undecodable` counts the others. Throws DecodingError when the text is
    // not a JSON array.
    static std::vector<VocabularyItem> decodeLegacyItems(std::string_view json, std::size_t& undecodable);

    static std::string wordKey(const VocabularyItem& item);
    // "ai-" + createdAt as whole Unix seconds (rounded) + "-" + the UUID in
    // upper case + ".json".
    static std::string depositFileName(Date createdAt, const Uuid& uuid);

    // `writeFaults`, when given, is handed to every deposit write (tests make
    // writes fail through it); it must outlive this object.
    SharedVocabularyFile(CrossAppBus& bus, const Clock& clock, UserDefaults& defaults, Log& log,
                         Locations locations = Locations::standard(), Limits limits = kDefaultLimits,
                         const AtomicWriteFaults* writeFaults = nullptr);
    SharedVocabularyFile(const SharedVocabularyFile&) = delete;
    SharedVocabularyFile& operator=(const SharedVocabularyFile&) = delete;
    ~SharedVocabularyFile();

    // The folders, created (with missing parents) when missing; a failure to
    // create one is ignored and the path returned all the same.
    std::filesystem::path sharedFolder() const;
    std::filesystem::path inboxFolder() const;

    // Carries the legacy file over, then merges the snapshot (its entries in
    // order, the last entry of a word giving its value at the place of its
    // first, pendingDelete entries left out) with every deposit of the inbox
    // in name order (an upsert sets a word, adding it at the end when new; a
    // delete removes it). A missing snapshot counts as empty.
    LoadResult load();
    // When the legacy file is there and has not been carried over yet: writes
    // its words as upsert deposits (one, unless the deposit limit asks for
    // more), records that in the settings, then
    // renames the file "vocabulary.json.repris" (or the first free
    // "vocabulary.json-<n>.repris"). Words are carried over one by one: an
    // item that does not decode is left out and logged, the others go, and
    // the renamed file still holds it. A file that cannot be read, is not a
    // JSON array, or holds no word, is recorded and renamed without a
    // deposit. When the
    // deposit cannot be written nothing is recorded or renamed, so that the
    // next load tries again; when only the rename fails the file stays, but
    // is not carried over again.
    void migrateLegacyFile();
    // The decodable deposits of the inbox, in name order: regular files whose
    // name ends in ".json" (case-sensitive) and does not begin with ".".
    std::vector<Deposit> readDeposits();
    // Writes the pending deposits, then this one, into the inbox atomically
    // under a new name (the UUID time-ordered, so that deposits of the same
    // second keep their order), posting "app.tessarine.vocabulary.inbox"
    // after each. False when this deposit could not be written now: the
    // failure is logged and the deposit kept pending (behind any earlier
    // pending one, so that the order of the changes holds).
    bool writeDeposit(const Deposit& deposit);
    // Deposits, as one upsert, those of `items` that the merged vocabulary
    // does not hold with exactly the same value; nothing when there is none.
    // False when that deposit is left pending.
    bool depositChanges(const std::vector<VocabularyItem>& items);
    // Deposits `item` as one upsert without looking for it in the shared
    // files: for a word just made here under a fresh random identifier,
    // which they cannot hold yet (depositChanges would find it changed).
    // False when that deposit is left pending.
    bool depositNew(const VocabularyItem& item);
    // Writes the pending deposits, oldest first, stopping at the first that
    // fails. True when none is left; otherwise those left are kept in the
    // pending file for the next start.
    bool writePendingDeposits();
    std::size_t pendingDepositCount() const {
        mainThread_.check();
        return pending_.size();
    }
    // Why the last write failed ("" when none has).
    const std::string& lastWriteFailure() const {
        mainThread_.check();
        return lastWriteFailure_;
    }

private:
    struct ParsedSnapshot;
    struct ParsedDeposit;
    struct Merge;
    // A file as last parsed, by its identity; `parsed` is empty when it did
    // not decode.
    template <class T>
    struct Cached {
        FileIdentity identity;
        std::shared_ptr<const T> parsed;
    };

    // The snapshot; none when it is missing or unreadable (`unreadable` then
    // set).
    std::shared_ptr<const ParsedSnapshot> readSnapshot(bool& unreadable);
    std::vector<std::shared_ptr<const ParsedDeposit>> readParsedDeposits();
    Merge merge(bool& snapshotUnreadable);
    // Those of a few `items` that the merged vocabulary does not hold with
    // exactly the same value, without merging every word.
    static constexpr std::size_t kFewChangedWords = 16;
    std::vector<VocabularyItem> changedAmongFew(const std::vector<VocabularyItem>& items);
    void skip(const std::string& name, const std::string& reason);
    // Writes one deposit file and posts the notification; false (the reason
    // in lastWriteFailure_) when it could not be written.
    bool writeDepositFile(const Deposit& deposit);
    void keepPending(Deposit deposit);
    // kPendingFileName in the shared folder, the program's data folder.
    std::filesystem::path pendingFile() const;
    // Takes in the pending file (once, at the first use).
    void readPendingFile();
    // Writes pending_ to the pending file, or removes it when empty.
    void savePendingFile();

    CrossAppBus& bus_;
    const Clock& clock_;
    UserDefaults& defaults_;
    Log& log_;
    const Locations locations_;
    const Limits limits_;
    const AtomicWriteFaults* writeFaults_;
    TimeOrderedUuidGenerator uuids_;

    std::optional<Cached<ParsedSnapshot>> snapshotCache_;
    std::map<std::string, Cached<ParsedDeposit>> depositCache_;
    std::set<std::string> loggedSkips_;
    // Deposits not yet written, oldest first.
    std::vector<std::shared_ptr<const ParsedDeposit>> pending_;
    bool pendingFileRead_ = false;
    // The pending file holds pending_ as it is.
    bool pendingFileCurrent_ = true;
    std::string lastWriteFailure_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

constexpr std::string_view rawValue(SharedVocabularyFile::SyncState state) {
    switch (state) {
        case SharedVocabularyFile::SyncState::synced: return "synced";
        case SharedVocabularyFile::SyncState::pendingUpload: return "pendingUpload";
        case SharedVocabularyFile::SyncState::pendingDelete: return "pendingDelete";
    }
    return {};
}

template <>
struct EnumTraits<SharedVocabularyFile::SyncState> {
    static constexpr std::string_view typeName = "SyncState";
    static constexpr std::array cases{SharedVocabularyFile::SyncState::synced,
                                      SharedVocabularyFile::SyncState::pendingUpload,
                                      SharedVocabularyFile::SyncState::pendingDelete};
};

constexpr std::string_view rawValue(SharedVocabularyFile::Deposit::Kind kind) {
    switch (kind) {
        case SharedVocabularyFile::Deposit::Kind::upsert: return "upsert";
        case SharedVocabularyFile::Deposit::Kind::delete_: return "delete";
    }
    return {};
}

template <>
struct EnumTraits<SharedVocabularyFile::Deposit::Kind> {
    static constexpr std::string_view typeName = "Kind";
    static constexpr std::array cases{SharedVocabularyFile::Deposit::Kind::upsert,
                                      SharedVocabularyFile::Deposit::Kind::delete_};
};

}  // namespace tessarine
