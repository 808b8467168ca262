/*
 * Replaces files atomically, cleans up after interrupted writes and reads files under a size
 * limit. A write goes to a temporary file beside the target, which is flushed and then renamed
 * over it, so a reader sees either the old content or the new. The cleanup recognises the
 * temporary names that the write makes, so both must agree on their form. Reads share one routine
 * that reports failure as a status, while writes throw FileWriteError.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

namespace tessarine {

namespace fs = std::filesystem;

// A relative XDG_DATA_HOME is ignored. Without HOME the path is built under the temporary folder.
// Nothing is created here.
fs::path applicationSupportDirectory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Tessarine";
    const char* home = std::getenv("HOME");
    fs::path base = (home && *home) ? fs::path(home) : fs::temp_directory_path();
    return base / ".local" / "share" / "Tessarine";
}

namespace {

// An `err` of 0 leaves the system's error text out of the message.
[[noreturn]] void fail(const fs::path& path, const std::string& what, int err) {
    throw FileWriteError("Could not write " + path.string() + ": " + what +
                         (err ? ": " + std::string(std::strerror(err)) : ""));
}

bool injected(const AtomicWriteFaults* faults, AtomicWriteStep step) {
    return faults && faults->failAt && *faults->failAt == step;
}

// The temporary file of a write of `target` is this prefix and six letters
// or digits (mkostemp's "XXXXXX").
std::string tempFilePrefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }
// Must equal the number of X's mkostemp fills in; removeLeftoverWriteFiles() cuts names apart by
// this length.
constexpr std::size_t kTempFileSuffixLength = 6;

// Closes and deletes the temporary file on every way out, exceptions included, unless the rename
// has succeeded. Set fd_ to -1 after closing it elsewhere, or the destructor closes a number that
// another thread may have been given meanwhile.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    int fd_ = -1;
    bool committed_ = false;
    std::string path_;
};

}  // namespace

// Follows links one at a time by hand, so that a link to a file that does not exist yet still
// yields the path to create. A path that lstat cannot examine is returned as it stands; an
// unreadable link or too long a chain throws.
fs::path writeTarget(const fs::path& path) {
    fs::path target = path;
    // As many links as the kernel follows in one path.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::error_code ec;
        const fs::path link = fs::read_symlink(target, ec);
        if (ec) fail(path, "cannot read the symbolic link " + target.string(), ec.value());
        // A relative link counts from the folder holding the link, not from the working directory:
        // /a/b pointing to ../c gives /a/../c.
        target = link.is_absolute() ? link : (target.has_parent_path() ? target.parent_path() : fs::path(".")) / link;
    }
    fail(path, "too many levels of symbolic links", ELOOP);
}

// Until the rename, a failure throws and leaves the target's old content as it was. Missing parent
// folders are created and stay even if a later step fails. `faults` makes a chosen step fail for
// tests; null means none.
void atomicWriteFile(const fs::path& given, std::string_view bytes, const AtomicWriteFaults* faults,
                     FilePermissions permissions) {
    // Through a symbolic link the file it names is replaced, in its own
    // folder; the link stays.
    const fs::path path = writeTarget(given);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail(path, "cannot create folder " + dir.string(), ec.value());

    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // For notes.json the template is .notes.json.tmp-XXXXXX.
    std::string tmpl = (dir / (tempFilePrefix(path) + std::string(kTempFileSuffixLength, 'X'))).string();
    if (injected(faults, AtomicWriteStep::createTemp)) fail(path, "cannot create temporary file", EIO);
    // mkostemp writes the chosen letters into tmpl itself, so from here on tmpl holds the real
    // name.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail(path, "cannot create temporary file", errno);
    TempFile temp(tmpl);
    temp.fd_ = fd;

    // Keep the permissions of the file being replaced (mkostemp made it 0600).
    struct stat st {};
    // fchmod is not subject to the umask, so a new file gets exactly 0644. ownerOnly wins over the
    // mode of an existing file.
    if (permissions == FilePermissions::ownerOnly)
        ::fchmod(fd, 0600);
    else if (::stat(path.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    else
        ::fchmod(fd, 0644);

    std::size_t written = 0;
    // write() may take fewer bytes than asked; the loop continues from where it stopped and
    // retries after a signal.
    while (written < bytes.size()) {
        std::size_t chunk = bytes.size() - written;
        if (injected(faults, AtomicWriteStep::write)) {
            // Half the data reaches the temporary file, then the disk "fills".
            ssize_t n = ::write(fd, bytes.data() + written, chunk / 2);
            (void)n;
            fail(path, "write failed", ENOSPC);
        }
        ssize_t n = ::write(fd, bytes.data() + written, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "write failed", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (injected(faults, AtomicWriteStep::flush)) fail(path, "flush failed", EIO);
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file whose content was never stored.
    if (::fsync(fd) != 0) fail(path, "flush failed", errno);
    if (::close(fd) != 0) {
        // Linux releases the descriptor even when close reports an error, so the destructor must
        // not close it again.
        temp.fd_ = -1;
        fail(path, "close failed", errno);
    }
    temp.fd_ = -1;

    if (injected(faults, AtomicWriteStep::rename)) fail(path, "rename failed", EIO);
    if (::rename(tmpl.c_str(), path.c_str()) != 0) fail(path, "rename failed", errno);
    temp.committed_ = true;

    // Flushing the folder makes the rename itself survive a crash. The new content is already in
    // place by now, so a failure here is not reported.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Returns the paths it deleted; an error while listing ends the scan and keeps what was removed so
// far. The temporary file of a write still in progress matches too, so run this only when no such
// write is under way.
std::vector<fs::path> removeLeftoverWriteFiles(const fs::path& folder,
                                               const std::function<bool(std::string_view name)>& isTarget) {
    // ".<target>.tmp-" and six letters or digits, as tempFilePrefix() makes them.
    static constexpr std::string_view kMiddle = ".tmp-";
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name needs a dot, at least one character of target, the middle part and the suffix:
        // more than 12 characters.
        if (name.size() <= 1 + kMiddle.size() + kTempFileSuffixLength || name.front() != '.') continue;
        const std::string_view suffix = std::string_view(name).substr(name.size() - kTempFileSuffixLength);
        if (!std::all_of(suffix.begin(), suffix.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            }))
            continue;
        // For .a.json.tmp-Ab12Cd, 18 characters long, this is 18 - 6 - 5 = 7: the middle part
        // starts there, and characters 1 to 6 are the target, a.json.
        const std::size_t targetEnd = name.size() - kTempFileSuffixLength - kMiddle.size();
        if (std::string_view(name).substr(targetEnd, kMiddle.size()) != kMiddle) continue;
        if (!isTarget(std::string_view(name).substr(1, targetEnd - 1))) continue;
        struct stat st {};
        // lstat does not follow links, so a link or folder that happens to bear such a name is
        // left alone.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
    }
    return removed;
}

std::vector<fs::path> removeLeftoverWriteFiles(const fs::path& given) {
    fs::path path;
    try {
        // Resolved as atomicWriteFile() does it, since the temporary files lie beside the file a
        // link names, not beside the link.
        path = writeTarget(given);
    } catch (const FileWriteError&) {
        return {};  // a link that leads nowhere: no write of it can have begun
    }
    const std::string target = path.filename().string();
    if (target.empty()) return {};
    return removeLeftoverWriteFiles(path.has_parent_path() ? path.parent_path() : fs::path("."),
                                    [&](std::string_view name) { return name == target; });
}

namespace {

// Whole seconds and the nanosecond part are merged into one count: 2 s and 5 ns give 2000000005.
// The change time also moves when only permissions or the name change.
FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.changedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

}  // namespace

namespace {

// The caller sees bytes and identity only with status ok. `maxBytes` must be below the largest
// size_t, because maxBytes + 1 is computed.
ForeignFile readRegularFile(const fs::path& path, std::size_t maxBytes, bool followLinks, std::size_t spareBytes = 0) {
    ForeignFile result;
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The type is then checked
    // on the open descriptor, so the file examined is the one read, even if the path is replaced
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // ELOOP comes from a link at the end of the path when links are not followed, or from a
        // chain that is too long.
        if (errno == ENOENT || errno == ENOTDIR)
            result.status = ForeignFileStatus::missing;
        else if (errno == ELOOP)
            result.status = ForeignFileStatus::notRegularFile;
        else
            result.status = ForeignFileStatus::unreadable;
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.status = ForeignFileStatus::unreadable;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = ForeignFileStatus::notRegularFile;
        return result;
    }
    // Refuses a file already over the limit before any memory is set aside for it.
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        result.status = ForeignFileStatus::tooLarge;
        return result;
    }
    // The file may grow while it is read: read one byte past the cap at most.
    // The first block has room for the file and one byte more, so that a
    // file that does not grow is read into it at once (a larger block for
    // the read that finds the end would move the whole text).
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::string bytes;
    // spareBytes only adds capacity, room for the caller to append; it never counts as content.
    bytes.reserve(size + 1 + spareBytes);
    bytes.resize(size + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > maxBytes) {
                result.status = ForeignFileStatus::tooLarge;
                return result;
            }
            // With a limit of 10000 and a file of 100 bytes that keeps growing, the buffer goes
            // 101, 4096, 8192, 10001. Filling the last proves the limit was passed.
            bytes.resize(std::min(maxBytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.status = ForeignFileStatus::unreadable;
            return result;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) {
        result.status = ForeignFileStatus::tooLarge;
        return result;
    }
    bytes.resize(got);
    result.status = ForeignFileStatus::ok;
    result.bytes = std::move(bytes);
    // Describes the file as it was before the read, so that a change made during the read can show
    // up against a later identity.
    result.identity = identityOf(st);
    return result;
}

}  // namespace

// A link as the last part of the path is refused here as notRegularFile, whereas readStoreFile()
// follows it.
ForeignFile readForeignFile(const fs::path& path, std::size_t maxBytes, std::size_t spareBytes) {
    return readRegularFile(path, maxBytes, false, spareBytes);
}

ForeignFile readStoreFile(const fs::path& path, std::size_t maxBytes) { return readRegularFile(path, maxBytes, true); }

std::string describeUnreadStore(ForeignFileStatus status) {
    switch (status) {
        case ForeignFileStatus::ok: return "the file was read";
        case ForeignFileStatus::missing: return "the file is gone";
        case ForeignFileStatus::notRegularFile: return "the file is not a regular file";
        case ForeignFileStatus::tooLarge: return "the file is larger than the limit";
        case ForeignFileStatus::unreadable: return "the file could not be read";
    }
    // Reached only by a value outside the enumerators handled above.
    return "the file could not be read";
}

std::optional<std::string> readFile(const fs::path& path) {
    // One below the maximum, as the reader adds 1 to the limit and would otherwise wrap to 0.
    // Every kind of failure becomes none.
    ForeignFile file = readRegularFile(path, std::numeric_limits<std::size_t>::max() - 1, true);
    if (file.status != ForeignFileStatus::ok) return std::nullopt;
    return std::move(file.bytes);
}

// A symbolic link gives none, even when it points to a regular file.
std::optional<FileIdentity> regularFileIdentity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityOf(st);
}

// Renames the file within its folder, for example to notes.json.unreadable-20240305T140709Z, and
// returns the new path. None means that the rename failed and the file is still under its old
// name, if it was there at all.
std::optional<fs::path> moveAside(const fs::path& path, const AtomicWriteFaults* faults) {
    if (faults && faults->moveAsideFails) return std::nullopt;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path target = path;
    target += std::string(".unreadable-") + stamp;
    // Two moves within one second would share a stamp, and rename replaces an existing file, so a
    // number is added. Each try starts again from `path` to keep the suffixes from piling up.
    for (int i = 1; fs::exists(target) && i < 1000; ++i) {
        target = path;
        target += std::string(".unreadable-") + stamp + "-" + std::to_string(i);
    }
    std::error_code ec;
    fs::rename(path, target, ec);
    if (ec) return std::nullopt;
    return target;
}

}  // namespace tessarine
