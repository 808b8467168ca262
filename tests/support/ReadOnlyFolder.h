#pragma once
// A folder that the code under test cannot write into, for the user the
// tests run as. Permissions do not bind root (CI runs as root), so there the
// case runs in a forked child that mounts the folder over itself read-only in
// a private mount namespace: writes below it fail with EROFS. Header only.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace tessarine::testsupport {

// Runs `body` while `folder` is read-only; `body` may call the function it
// is given to make the folder writable again. Under root the body runs in a
// child (its failures are reported there and make this fail; what it changes
// in memory stays there). False when the folder cannot be made read-only here
// (root without the right to mount): the caller skips.
inline bool runWithReadOnlyFolder(const std::filesystem::path& folder,
                                  const std::function<void(const std::function<void()>& makeWritable)>& body) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        body([&] { fs::permissions(folder, fs::perms::owner_all); });
        fs::permissions(folder, fs::perms::owner_all);
        return true;
    }
    constexpr int kCannotMount = 77;
    const ChildOutcome outcome = runInChild(
        [&] {
            if (!mountReadOnlyInPrivateNamespace(folder)) return kCannotMount;
            body([&] { ::umount2(folder.c_str(), MNT_DETACH); });
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        std::chrono::seconds(60));
    if (outcome.exitedWith(kCannotMount)) return false;
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe() << " (its failures are printed above)";
    return true;
}

}  // namespace tessarine::testsupport
