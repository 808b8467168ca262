#pragma once
// Where stored files live and how they are written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// $XDG_DATA_HOME/Tessarine, default ~/.local/share/Tessarine. Not created.
std::filesystem::path applicationSupportDirectory();

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Points where a write can be made to fail, for tests of the failure path.
enum class AtomicWriteStep { createTemp, write, flush, rename };
struct AtomicWriteFaults {
    std::optional<AtomicWriteStep> failAt;
    // moveAside() fails as a refused rename does, leaving the file in place.
    bool moveAsideFails = false;
};

// Who may read a written file: `keep` keeps the mode of the file replaced
// (0644 for a new one); `ownerOnly` (the learner's own stores) makes it 0600.
enum class FilePermissions { keep, ownerOnly };

// Replaces `path` with `bytes` so that a reader sees either the old file or
// the new one, never a mix: write a temporary file in the same folder, flush
// and fsync it, rename it over the target, fsync the folder. Creates missing
// parent folders. On any failure the temporary file is removed, the old file
// is left untouched and FileWriteError is thrown. When `path` is a symbolic
// link (a store the learner keeps elsewhere), the file it leads to is
// replaced the same way in that file's own folder and the link stays.
void atomicWriteFile(const std::filesystem::path& path, std::string_view bytes,
                     const AtomicWriteFaults* faults = nullptr, FilePermissions permissions = FilePermissions::keep);

// Removes what writes of `path` left behind when the program ended in the
// middle of one (killed, or the machine stopped): the temporary files of
// atomicWriteFile() for that file, ".<name>.tmp-" and six letters or digits,
// beside the file a write replaces (through a symbolic link, in the folder
// of the file it leads to). Only regular files of exactly that name are
// removed, never the file itself, another file's temporary files, a folder or
// a symbolic link. For a store to call before its first write in a run (the
// instance lock keeps any other writer of the file away); returns the paths
// removed. Never throws: what cannot be removed stays.
std::vector<std::filesystem::path> removeLeftoverWriteFiles(const std::filesystem::path& path);
// The same for the files of `folder` itself (no link followed) whose names
// `isTarget` accepts, for files whose names are not known in advance (one
// file per change).
std::vector<std::filesystem::path> removeLeftoverWriteFiles(const std::filesystem::path& folder,
                                                            const std::function<bool(std::string_view name)>& isTarget);

// The file that a write of `path` replaces: `path` itself, or, when it is a
// symbolic link, what the chain of links leads to (which need not exist).
// Throws FileWriteError for a link that cannot be read or a loop.
std::filesystem::path writeTarget(const std::filesystem::path& path);

// The whole file, or none when it does not exist, cannot be read or is not
// a regular file (opening never waits: a FIFO is refused, not read). A
// symbolic link to a regular file is followed.
std::optional<std::string> readFile(const std::filesystem::path& path);

// What the file system says of one file's current content: a file replaced
// by a rename, or rewritten in place, gets another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

enum class ForeignFileStatus {
    ok,
    missing,         // nothing at the path
    notRegularFile,  // a folder, a FIFO, a device, a socket or a symbolic link
    tooLarge,        // more than the given number of bytes
    unreadable,      // it could not be opened or read
};

struct ForeignFile {
    ForeignFileStatus status = ForeignFileStatus::missing;
    std::string bytes;      // the content when `ok`
    FileIdentity identity;  // when `ok`
};

// Reads a file that another program may have put in a shared folder,
// trusting nothing about it: the entry at `path` must itself be a regular
// file (a symbolic link is not followed), opening it never waits (a FIFO is
// refused, not read), and no more than `maxBytes` are ever read.
// `spareBytes`: room the text keeps after its content (a parser that reads
// in blocks may look past the end), so that the caller need not copy it.
ForeignFile readForeignFile(const std::filesystem::path& path, std::size_t maxBytes, std::size_t spareBytes = 0);

// Reads one of the learner's own stores (settings, encounters, sessions) the
// same way, except that a symbolic link to a regular file is followed (the
// learner may keep the file elsewhere). Anything else (a FIFO, a folder, a
// device, a file over `maxBytes`) comes back as not ok, for the store to set
// aside as it does an unreadable file.
ForeignFile readStoreFile(const std::filesystem::path& path, std::size_t maxBytes);
// Why a store was not read, for its log line: "the file is not a regular
// file", "the file is larger than the limit", "the file could not be read".
std::string describeUnreadStore(ForeignFileStatus status);

// The identity of the regular file at `path`, the entry itself (a symbolic
// link is not followed); none for anything else.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);

// Moves an unreadable file aside as "<name>.unreadable-<UTC timestamp>" so a
// later write does not destroy it; returns the new path, or none when the
// move failed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path,
                                               const AtomicWriteFaults* faults = nullptr);

}  // namespace tessarine
