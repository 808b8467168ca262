#pragma once
// Running other programs of the system (the sound server's restart, the sound
// settings). A program is named by an argument list that reaches it as it is:
// no shell ever reads it, so no character in an argument has any meaning
// beyond the argument itself.
//
// Implementations: PosixProcessRunner (platform/linux/) and
// testing::FakeProcessRunner. Thread-safe.

#include "platform/Clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

struct ProcessResult {
    bool started = false;   // false when the program could not be started at all
    int exitCode = -1;      // -1 when it did not end by itself
    bool timedOut = false;  // killed at the time limit
    std::string output;     // standard output and error together, at most kMaxOutput bytes

    static constexpr std::size_t kMaxOutput = 64 * 1024;

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // The program's path through $PATH (or the name itself when it holds a
    // "/" and is executable); none when it is not installed.
    virtual std::optional<std::filesystem::path> findExecutable(const std::string& name) const = 0;
    // Runs argv (argv[0] looked up as findExecutable does) with the process's
    // environment and no input, and waits for its end, at most `timeLimit`;
    // a program still running then is killed. Blocks the caller.
    virtual ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) = 0;
    // Starts argv without waiting for it (a settings window), its output
    // discarded; false when it cannot be started.
    virtual bool launch(const std::vector<std::string>& argv) = 0;
    // Starts argv without waiting for it (a program that may run as long as
    // what it opens), with default signal handling and no blocked signal
    // whatever this process set up; its standard output goes where this
    // process's goes, its error output too and into the result's `output`.
    // `ended` is called with the result once it ends, on a thread of the
    // runner's; never when it cannot be started (false then). By default
    // nothing can (a runner made for one kind of program only).
    virtual bool launch(const std::vector<std::string>& /*argv*/, std::function<void(const ProcessResult&)> /*ended*/) {
        return false;
    }
};

}  // namespace tessarine
