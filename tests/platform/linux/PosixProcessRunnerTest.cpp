#include "platform/linux/PosixProcessRunner.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace tessarine {
namespace {

// A time limit the tests do not mean to reach: room for any program here on a
// loaded machine.
constexpr Duration kAmpleLimit = seconds(120);

TEST(PosixProcessRunner, RunsAProgramWithItsArgumentsAsTheyAre) {
    PosixProcessRunner runner;
    // Every character reaches the program unread by any shell.
    const std::string tricky = "a b; echo injected $(id) `id` > /tmp/x && 'q' \"d\" *";
    const auto result = runner.run({"printf", "%s|%s", tricky, ""}, kAmpleLimit);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, tricky + "|");
}

TEST(PosixProcessRunner, ReportsTheExitCodeAndBothOutputs) {
    PosixProcessRunner runner;
    const auto result = runner.run({"sh", "-c", "echo out; echo err >&2; exit 3"}, kAmpleLimit);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "out\nerr\n");
}

TEST(PosixProcessRunner, AProgramThatIsMissingNeverStarts) {
    PosixProcessRunner runner;
    EXPECT_FALSE(runner.findExecutable("tessarine-no-such-program"));
    EXPECT_FALSE(runner.run({"tessarine-no-such-program"}, seconds(1)).started);
    EXPECT_FALSE(runner.run({}, seconds(1)).started);
    EXPECT_FALSE(runner.launch({"tessarine-no-such-program"}));
    EXPECT_TRUE(runner.findExecutable("sh"));
    EXPECT_EQ(runner.findExecutable("/bin/sh"), std::filesystem::path("/bin/sh"));
}

TEST(PosixProcessRunner, AProgramOutlivingItsTimeLimitIsKilled) {
    PosixProcessRunner runner;
    const auto result = runner.run({"sleep", "30"}, seconds(0.2));
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
}

TEST(PosixProcessRunner, AChildKeepingThePipeOpenDoesNotHoldTheRunBack) {
    PosixProcessRunner runner;
    // Like a daemon that starts itself: the program ends, its child lives on
    // (far past the limit) with the output pipe open.
    const auto result = runner.run({"sh", "-c", "sleep 3600 & echo $!"}, kAmpleLimit);
    const pid_t child = static_cast<pid_t>(std::atoi(result.output.c_str()));
    if (child > 0) ::kill(child, SIGKILL);
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(result.timedOut);
    EXPECT_GT(child, 0) << result.output;
}

TEST(PosixProcessRunner, OutputIsBounded) {
    PosixProcessRunner runner;
    const auto result = runner.run({"head", "-c", "200000", "/dev/zero"}, kAmpleLimit);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output.size(), ProcessResult::kMaxOutput);
}

TEST(PosixProcessRunner, LaunchedProgramsRunOnTheirOwn) {
    PosixProcessRunner runner;
    testsupport::TempDir dir;
    const auto marker = dir / "launched";
    ASSERT_TRUE(runner.launch({"touch", marker.string()}));
    // A real program on its own: wait for its mark (at most a minute).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// What a launch with a report tells, once it came (at most a minute).
struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ProcessResult> result;

    std::function<void(const ProcessResult&)> handler() {
        return [this](const ProcessResult& r) {
            const std::lock_guard lock(mutex);
            result = r;
            changed.notify_all();
        };
    }
    std::optional<ProcessResult> wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); });
        return result;
    }
};

TEST(PosixProcessRunner, ALaunchReportsTheExitStatusAndTheErrorOutput) {
    PosixProcessRunner runner;
    Ended ended;
    ASSERT_TRUE(runner.launch({"sh", "-c", "echo out; echo 'no browser' >&2; exit 4"}, ended.handler()));
    const auto result = ended.wait();
    ASSERT_TRUE(result) << "no report";
    EXPECT_TRUE(result->started);
    EXPECT_EQ(result->exitCode, 4);
    EXPECT_EQ(result->output, "no browser\n") << "the error output alone";
    EXPECT_FALSE(runner.launch({"tessarine-no-such-program"}, ended.handler()));
}

// A program left running with the error output (a browser an opener
// started) does not hold the report back.
TEST(PosixProcessRunner, ALaunchReportsWhenTheProgramEndsNotWhatItLeftRunning) {
    PosixProcessRunner runner;
    Ended ended;
    ASSERT_TRUE(runner.launch({"sh", "-c", "sleep 3600 & echo $! >&2; exit 0"}, ended.handler()));
    const auto result = ended.wait();
    ASSERT_TRUE(result) << "the report waited for the program's child";
    const pid_t child = static_cast<pid_t>(std::atoi(result->output.c_str()));
    if (child > 0) ::kill(child, SIGKILL);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_GT(child, 0) << result->output;
}

// "SigBlk: <mask> SigIgn: <mask>" of a /proc/<pid>/status text, each mask
// (hexadecimal) kept to the standard signals 1 to 31: the C library leaves
// its own two real-time signals (32 and 33) ignored in a spawned child,
// which takes them back when it is a program of its own.
std::string standardSignals(const std::string& status) {
    std::string out;
    for (const char* name : {"SigBlk:", "SigIgn:"}) {
        const auto at = status.find(name);
        if (at == std::string::npos) continue;
        const unsigned long long mask = std::strtoull(status.c_str() + at + std::strlen(name), nullptr, 16);
        if (!out.empty()) out += ' ';
        out += std::string(name) + " " + std::to_string(mask & 0x7FFFFFFFull);
    }
    return out;
}

// Whatever this process ignores or blocks (the program ignores SIGPIPE),
// every child starts with default dispositions and an empty mask: its
// SigIgn and SigBlk in /proc/<pid>/status are zero.
TEST(PosixProcessRunner, ChildrenStartWithDefaultSignalHandling) {
    struct Case {
        const char* how;
        std::function<bool(PosixProcessRunner&, const std::vector<std::string>&)> start;
    };
    const std::vector<Case> cases{
        {"run", [](PosixProcessRunner& r,
                   const std::vector<std::string>& argv) { return r.run(argv, kAmpleLimit).succeeded(); }},
        {"launch", [](PosixProcessRunner& r, const std::vector<std::string>& argv) { return r.launch(argv); }},
        {"launch with a report",
         [](PosixProcessRunner& r, const std::vector<std::string>& argv) {
             return r.launch(argv, [](const ProcessResult&) {});
         }},
    };
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

    PosixProcessRunner runner;
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const auto status = dir / (std::string(c.how) + ".status");
        const auto written = dir / (std::string(c.how) + ".done");
        // The shell's own status, written whole before the mark.
        EXPECT_TRUE(c.start(runner, {"sh", "-c", "grep -E '^Sig(Ign|Blk):' /proc/$$/status > \"$1\" && touch \"$2\"",
                                     "sh", status.string(), written.string()}))
            << c.how;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(written) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(status);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(standardSignals(text.str()), "SigBlk: 0 SigIgn: 0") << c.how << ": " << text.str();
    }

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace tessarine
