#pragma once
// The completion record of a downloaded model folder: which repository,
// revision and commit it holds and every file with its size. A model
// download writes it last, in the staging folder, before the folder is moved
// into place; a folder counts as a complete download only when the record is
// there, readable, and every file it lists is present with its size.
//
// Pure file operations; thread-safe (no shared state).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

struct ModelSnapshot {
    // File name of the record inside the model folder.
    static constexpr const char* kFileName = ".download-complete.json";

    struct File {
        std::string path;  // relative to the model folder
        std::int64_t size = 0;
        std::string sha256;  // lower-case hex; empty when the hub gave none
        bool operator==(const File&) const = default;
    };

    std::string repository;
    std::string revision;
    std::string commit;
    std::vector<File> files;

    // Writes the record into `folder` through the atomic-replace helper.
    // Throws FileWriteError.
    void write(const std::filesystem::path& folder) const;
    // The record of `folder`; none when absent or not in the expected shape.
    static std::optional<ModelSnapshot> read(const std::filesystem::path& folder);
    // The record is readable and every file it lists is in `folder` (a
    // regular file, symbolic links not followed) with the listed size.
    static bool isComplete(const std::filesystem::path& folder);

    bool operator==(const ModelSnapshot&) const = default;
};

}  // namespace tessarine
