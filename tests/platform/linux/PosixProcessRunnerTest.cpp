#include "platform/linux/PosixProcessRunner.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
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

}  // namespace
}  // namespace tessarine
