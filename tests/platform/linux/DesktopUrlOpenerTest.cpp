#include "platform/linux/DesktopUrlOpener.h"

#include "platform/linux/PosixProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tessarine {
namespace {

// An `xdg-open` of the test's own first on $PATH while it lives.
class StandInXdgOpen {
public:
    explicit StandInXdgOpen(const std::string& body) {
        {
            std::ofstream script(bin_ / "xdg-open");
            script << "#!/bin/sh\n" << body << "\n";
        }
        std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (bin_.path().string() + ":" + oldPath_).c_str(), 1);
    }
    ~StandInXdgOpen() { ::setenv("PATH", oldPath_.c_str(), 1); }

private:
    testsupport::TempDir bin_;
    std::string oldPath_;
};

// The reason the opener gave on the main queue, once it came (at most a
// minute).
std::optional<std::string> failureOf(const std::string& url) {
    testing::ManualMainQueue queue;
    PosixProcessRunner processes;
    std::optional<std::string> reason;
    DesktopUrlOpener opener(processes, queue);
    opener.openUrl(url, [&](const std::string& why) { reason = why; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reason && std::chrono::steady_clock::now() < deadline) {
        queue.runPending();
        if (!reason) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reason;
}

// What `xdg-open` said when it failed, or its status when it said nothing:
// QDesktopServices would have told the console only.
TEST(DesktopUrlOpener, ReportsWhatXdgOpenSaidWhenItFails) {
    struct Case {
        const char* script;
        const char* reason;
    };
    const Case cases[] = {
        {"echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3",
         "xdg-open: no method available for opening 'https://example.org/player'"},
        {"echo out\nexit 4", "xdg-open a échoué (code 4)"},
    };
    for (const Case& c : cases) {
        StandInXdgOpen xdgOpen(c.script);
        const auto reason = failureOf("https://example.org/player");
        ASSERT_TRUE(reason.has_value()) << "the failure was not reported: " << c.script;
        EXPECT_EQ(*reason, c.reason);
    }
}

// The program ignores SIGPIPE; the opener and the browser it starts must
// not: `xdg-open` finds every signal at its default.
TEST(DesktopUrlOpener, XdgOpenStartsWithDefaultSignalHandling) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    {
        StandInXdgOpen xdgOpen("grep -E '^Sig(Ign|Blk):' /proc/$$/status >&2\nexit 1");
        const auto reason = failureOf("https://example.org/player");
        ASSERT_TRUE(reason.has_value()) << "no report";
        // The standard signals 1 to 31 (the C library leaves its own two
        // real-time ones ignored in a spawned child, which takes them back).
        const auto ignored = reason->find("SigIgn: ");
        ASSERT_NE(ignored, std::string::npos) << *reason;
        EXPECT_EQ(std::strtoull(reason->c_str() + ignored + 8, nullptr, 16) & 0x7FFFFFFFull, 0u) << *reason;
        const auto blocked = reason->find("SigBlk: ");
        ASSERT_NE(blocked, std::string::npos) << *reason;
        EXPECT_EQ(std::strtoull(reason->c_str() + blocked + 8, nullptr, 16) & 0x7FFFFFFFull, 0u) << *reason;
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(DesktopUrlOpener, WithoutXdgOpenNothingOpens) {
    const char* path = std::getenv("PATH");
    const std::string oldPath = path ? path : "/usr/bin:/bin";
    testsupport::TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    testing::ManualMainQueue queue;
    PosixProcessRunner processes;
    DesktopUrlOpener opener(processes, queue);
    EXPECT_FALSE(opener.openUrl("https://example.org/player"));
    std::optional<std::string> reason;
    opener.openUrl("https://example.org/player", [&](const std::string& why) { reason = why; });
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(reason, std::string()) << "told at once, without a reason";
}

}  // namespace
}  // namespace tessarine
