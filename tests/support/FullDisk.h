#pragma once
// A folder on a small file system that the test fills to the last byte, for
// the cases of a full disk. Under root (CI runs as root) the case runs in a
// forked child that mounts a tmpfs of `bytes` over the folder in a private
// mount namespace; another user cannot mount one, and the caller skips.
// Root that cannot mount is a failure, not a skip: the case must run in CI.
// Header only.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class FullDisk {
public:
    explicit FullDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Writes a filler file until the file system has no byte left.
    void fill() const {
        const std::string path = (folder_ / ".filler").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // What is left is smaller than a block.
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    // Frees the space again.
    void makeRoom() const {
        std::error_code ec;
        std::filesystem::remove(folder_ / ".filler", ec);
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// Runs `body` with `folder` (created when missing, hidden under the mount)
// on a tmpfs of `bytes`. Its failures are reported in the child and make
// this fail. False when not run as root (the caller skips).
inline bool runWithSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
                             const std::function<void(const FullDisk&)>& body,
                             std::chrono::seconds timeLimit = std::chrono::seconds(60)) {
    if (::geteuid() != 0) return false;
    std::filesystem::create_directories(folder);
    constexpr int kCannotMount = 77;
    const ChildOutcome outcome = runInChild(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return kCannotMount;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannotMount;
            const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return kCannotMount;
            body(FullDisk(folder));
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        timeLimit);
    EXPECT_FALSE(outcome.exitedWith(kCannotMount)) << "root could not mount a tmpfs in a private mount namespace";
    if (outcome.exitedWith(kCannotMount)) return true;
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe() << " (its failures are printed above)";
    return true;
}

}  // namespace tessarine::testsupport
