#pragma once
// Where stored files live and how they are written.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Replaces `path` with `bytes` so that a reader sees either the old file or
// the new one, never a mix: write a temporary file in the same folder, flush
// and fsync it, rename it over the target, fsync the folder. Creates missing
// parent folders. On any failure the temporary file is removed, the old file
// is left untouched and FileWriteError is thrown.
void atomicWriteFile(const std::filesystem::path& path, std::string_view bytes,
                     const AtomicWriteFaults* faults = nullptr);

// The whole file, or none when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Moves an unreadable file aside as "<name>.unreadable-<UTC timestamp>" so a
// later write does not destroy it; returns the new path, or none when the
// move failed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path,
                                               const AtomicWriteFaults* faults = nullptr);

}  // namespace tessarine
