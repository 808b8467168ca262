/*
 * Produces the leftover of a write killed midway: a forked child writes under a file size limit
 * until a signal ends it, and the parent compares the folder's entries from before and after.
 */
#include "support/InterruptedWrite.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <system_error>

namespace tessarine::testsupport {

namespace {

std::set<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::set<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.insert(it->path());
    return entries;
}

}  // namespace

std::filesystem::path leaveInterruptedWrite(const std::filesystem::path& path) {
    const std::filesystem::path folder = writeTarget(path).parent_path();
    const std::set<std::filesystem::path> before = entriesOf(folder);
    // Made before the fork: the child only writes.
    const std::string bytes(1 << 20, 'x');
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        // SIGXFSZ dumps core by default, and a core file could appear as a new entry in the
        // folder.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The text is 1 MiB and the limit 64 KiB, so the file cannot be completed.
        const rlimit small{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Were the signal ignored, the write would fail with EFBIG and the child would live to
        // clean up.
        std::signal(SIGXFSZ, SIG_DFL);
        try {
            atomicWriteFile(path, bytes);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed mid-write";
    std::filesystem::path left;
    // With several new entries, the last in path order is returned.
    for (const std::filesystem::path& entry : entriesOf(folder))
        if (!before.count(entry)) left = entry;
    EXPECT_FALSE(left.empty()) << "the killed write left nothing in " << folder;
    return left;
}

}  // namespace tessarine::testsupport
