/*
 * Finds programs and starts them with posix_spawn in three ways: run() waits and collects, the
 * plain launch() only reaps, and the reporting launch() reads and reports from a detached thread.
 * All three resolve argv[0] through findExecutable() first, then build the spawn settings, start
 * the child and see to it that it is waited for, so no zombie stays behind. Where a pipe is used,
 * the parent must close its own write end after the spawn, or the end of the output would never be
 * seen. No state is kept between calls.
 */
#include "platform/linux/PosixProcessRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <utility>

// The process's environment, handed to the children unchanged.
extern char** environ;

namespace tessarine {

namespace {

// Directories usually carry the execute bit too, hence the test for a regular file. The error_code
// form makes a missing path give false instead of throwing.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// argv as posix_spawn takes it; the strings stay owned by `argv`.
std::vector<char*> cArguments(const std::vector<std::string>& argv) {
    // posix_spawn wants pointers to non-const char, hence the cast, and a null pointer as the end
    // mark. The vector must not outlive `argv` or see it changed.
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Closes a descriptor once.
struct Fd {
    // A value of -1 means nothing to close. A copy would close the same number a second time, so
    // ownership is passed on by taking the number out and leaving -1.
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Ties the spawn settings to a scope, so that the early returns after a failed spawn release them
// too.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Default signal handling and an empty mask in the child, whatever the
// parent's threads have set up.
void resetSignals(posix_spawnattr_t& attributes, short extraFlags) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The signal set and mask above take effect only with their flags. setflags replaces the whole
    // set, so extra flags have to be joined in this one call.
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
}

// Only a normal exit has a code; a program ended by a signal gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

}  // namespace

std::optional<std::filesystem::path> PosixProcessRunner::findExecutable(const std::string& name) const {
    if (name.empty()) return std::nullopt;
    // A name with a slash is a path already and PATH is not searched, as in a shell.
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // After a trailing colon `start` equals the size; substr then gives an empty entry, which is
    // skipped like other empty ones rather than taken as the current directory.
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const auto candidate = std::filesystem::path(dir) / name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult PosixProcessRunner::run(const std::vector<std::string>& argv, Duration timeLimit) {
    ProcessResult result;
    if (argv.empty()) return result;
    const auto program = findExecutable(argv[0]);
    if (!program) return result;

    int pipeFds[2];
    // Close-on-exec keeps children started by other threads from inheriting the write end and
    // holding the pipe open. The copies made by dup2 below do not carry the flag, so this child
    // keeps its output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDERR_FILENO);
    resetSignals(setup.attributes, 0);

    auto arguments = cArguments(argv);
    pid_t pid = -1;
    if (posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, arguments.data(), environ) != 0)
        return result;
    result.started = true;
    // With our write end gone, read() can report the end once the child and its heirs have closed
    // theirs.
    writeEnd.reset();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeLimit);

    // Reads what the pipe holds; false at its end (every write end gone).
    char buffer[4096];
    // Output past kMaxOutput is still read but dropped; left in the pipe, it would fill it and
    // block the program. With 10 bytes of room and 4096 read, 10 are appended.
    auto readSome = [&]() {
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;
        const std::size_t used = std::min(result.output.size(), ProcessResult::kMaxOutput);
        result.output.append(buffer, std::min(ProcessResult::kMaxOutput - used, static_cast<std::size_t>(n)));
        return true;
    };
    ::fcntl(readEnd.fd, F_SETFL, O_NONBLOCK);

    // Until the program ends; a program that leaves a child holding the pipe
    // (a daemon starting itself) does not keep us waiting for that child.
    bool pipeOpen = true;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // The program may have written just before it ended, so what is waiting is taken
            // without blocking; poll() giving 0 means nothing more is there now.
            while (pipeOpen) {
                pollfd p{readEnd.fd, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) break;
                pipeOpen = readSome();
            }
            result.exitCode = exitCodeOf(status);
            return result;
        }
        // The child can no longer be waited for, so the result goes back as started, with its exit
        // code left at the default.
        if (done < 0 && errno != EINTR) return result;
        if (Clock::now() >= deadline) break;
        if (pipeOpen) {
            pollfd p{readEnd.fd, POLLIN, 0};
            // The wait of 10 ms wakes early for output and otherwise sets how often the exit and
            // the deadline are checked.
            if (::poll(&p, 1, 10) > 0) pipeOpen = readSome();
        } else {
            // A program can close its output and run on. Polling the ended pipe would return at
            // once and spin, so this sleeps instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.timedOut = true;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this wait is for the reaping; output read before the limit
    // stays in the result.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// True means that the program was started; how it ends is not told.
bool PosixProcessRunner::launch(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const auto program = findExecutable(argv[0]);
    if (!program) return false;

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own separates the program from our terminal, so the terminal's hangup or
    // Ctrl+C does not go to it.
    resetSignals(setup.attributes, POSIX_SPAWN_SETSID);

    auto arguments = cArguments(argv);
    pid_t pid = -1;
    if (posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, arguments.data(), environ) != 0)
        return false;
    // Takes the pid by value because this call returns while the thread is still waiting.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// `ended` runs on the detached thread, not the caller's, and not at all when this returns false.
// What it captures must therefore stay valid after the call.
bool PosixProcessRunner::launch(const std::vector<std::string>& argv, std::function<void(const ProcessResult&)> ended) {
    if (argv.empty()) return false;
    const auto program = findExecutable(argv[0]);
    if (!program) return false;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Only the error output goes into the pipe; standard output stays the one inherited from this
    // process.
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDERR_FILENO);
    resetSignals(setup.attributes, POSIX_SPAWN_SETSID);

    auto arguments = cArguments(argv);
    pid_t pid = -1;
    if (posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, arguments.data(), environ) != 0)
        return false;
    writeEnd.reset();
    // The result goes out as soon as the program ends; what it left running
    // with its error output (a browser started by an opener) writes on into
    // the pipe, passed on, until the last of them closes it.
    std::thread([pid, fd = std::exchange(readEnd.fd, -1), ended = std::move(ended)] {
        // The thread now owns the read end. The exchange in the capture left -1 behind, so the
        // caller's Fd does not close it.
        Fd input{fd};
        ProcessResult result;
        result.started = true;
        bool reaped = false;
        bool open = true;
        char buffer[4096];
        // Reads what the pipe holds, waiting at most `waitMs`; false at its end.
        const auto readSome = [&](int waitMs) {
            // Unlike in run(), the descriptor is blocking, so poll() must come first for the time
            // limit to hold.
            pollfd p{input.fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready < 0) return errno == EINTR;
            if (ready == 0) return true;
            const ssize_t n = ::read(input.fd, buffer, sizeof buffer);
            if (n < 0) return errno == EINTR || errno == EAGAIN;
            if (n == 0) return false;
            if (::write(STDERR_FILENO, buffer, static_cast<std::size_t>(n)) < 0) {
                // This process's console is gone: the result keeps it.
            }
            // After the report the result has been handed out; later output is passed on but no
            // longer stored.
            if (!reaped) {
                const std::size_t used = std::min(result.output.size(), ProcessResult::kMaxOutput);
                result.output.append(buffer, std::min(ProcessResult::kMaxOutput - used, static_cast<std::size_t>(n)));
            }
            return true;
        };
        const auto report = [&](int status) {
            // What it wrote before it ended belongs to it.
            pollfd p{input.fd, POLLIN, 0};
            while (open && ::poll(&p, 1, 0) > 0) open = readSome(0);
            // Set after the draining above, because readSome() stores output only while this is
            // false.
            reaped = true;
            result.exitCode = exitCodeOf(status);
            if (ended) ended(result);
        };
        while (open) {
            if (!reaped) {
                int status = 0;
                const pid_t done = ::waitpid(pid, &status, WNOHANG);
                if (done == pid) {
                    report(status);
                    // The draining may have reached the pipe's end, so `open` is tested again
                    // before another read.
                    continue;
                }
            }
            // Before the reaping, 50 ms bounds the delay until the next waitpid(); afterwards only
            // the pipe matters and the wait has no limit.
            open = readSome(reaped ? -1 : 50);
        }
        // The pipe ended before the program did, so a blocking wait is enough and the report
        // follows it.
        if (!reaped) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            report(status);
        }
    }).detach();
    return true;
}

}  // namespace tessarine
