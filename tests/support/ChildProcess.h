#pragma once
// Running helper programs from tests (sound servers, speech synthesis):
// once to the end with a time limit, or in the background until stopped.
// The child gets the test's environment plus the given entries; its standard
// output and error go to one file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tessarine::testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The program's path through $PATH; none when it is not installed.
std::optional<std::filesystem::path> findExecutable(const std::string& name);

struct ProcessResult {
    int exitCode = -1;      // -1 when it did not end by itself
    bool timedOut = false;  // killed at the time limit
    std::string output;     // standard output and error together

    bool succeeded() const { return exitCode == 0 && !timedOut; }
};

ProcessResult runProcess(const std::vector<std::string>& argv, const Environment& environment = {},
                         std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

// How a forked child ended.
struct ChildOutcome {
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it (SIGALRM: the time limit)

    bool exitedWith(int code) const { return signal == 0 && exitCode == code; }
    std::string describe() const;
};

// Runs `body` in a forked copy of this process and returns how it ended: the
// child exits with what `body` returns, and SIGALRM ends it at `timeLimit`
// (a call that blocks shows as a signal, never as a hung test). The child
// must not start threads that the test relies on; its standard output is
// flushed before it exits, so a test failure it prints is seen.
ChildOutcome runInChild(const std::function<int()>& body, std::chrono::seconds timeLimit);

// In a child of runInChild only: moves the child into a private mount
// namespace and mounts `folder` over itself read-only, so that writes below
// it fail for root too (EROFS). False when the system refuses (no
// CAP_SYS_ADMIN).
bool mountReadOnlyInPrivateNamespace(const std::filesystem::path& folder);

// Ends the processes that carry the session bus `address` in their
// environment (SIGTERM): the services a bus started for a desktop's window
// manager (xfconfd, KWin's kglobalaccel5, which leave their parent), which
// would outlive it. This process is left alone.
void stopProcessesOnSessionBus(const std::string& address);
// The processes, this one left out, that carry the session bus `address` in
// their environment.
std::vector<pid_t> processesOnSessionBus(const std::string& address);
// Every process of the machine (its /proc folders), and a process's parent
// (none when it has gone).
std::vector<pid_t> runningProcesses();
std::optional<pid_t> parentOf(pid_t pid);

class ChildProcess {
public:
    // Starts argv with the output going to `outputFile`; throws
    // std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                 const std::filesystem::path& outputFile);
    // Stops it as stop() does.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning();
    // SIGTERM, then SIGKILL after `grace`; waits for it. Its exit status, or
    // -1 when it was killed or already reaped.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // How it ended, once isRunning() or stop() has seen it end; none before.
    std::optional<ChildOutcome> outcome() const { return outcome_; }

private:
    void reaped(int waitStatus);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::optional<ChildOutcome> outcome_;
};

}  // namespace tessarine::testsupport
