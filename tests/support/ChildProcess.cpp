/*
 * Runs programs and forked copies of the test process under a time limit, and looks up processes
 * through /proc. runProcess and ChildProcess both start their program with spawn and poll for its
 * end with waitUntil. Once waitpid has returned a pid, the system may give that number to another
 * process, so ChildProcess records the end in reaped_ and leaves the pid alone from then on.
 * runInChild forks without starting a program, so its body works on a copy of the caller's memory.
 */
#include "support/ChildProcess.h"
#include "support/FileText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessarine::testsupport {

namespace {

// The map keeps one value per name: with PATH=/bin inherited and PATH=/x given, the child sees
// only PATH=/x. Of a name given twice the later value stays.
std::vector<std::string> mergedEnvironment(const Environment& extra) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        // The first '=' splits, so a value may hold more of them: "A=b=c" gives the name A and the
        // value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) values[name] = value;
    std::vector<std::string> merged;
    for (const auto& [name, value] : values) merged.push_back(name + "=" + value);
    return merged;
}

// The result points into `strings`, which must outlive it unchanged. The closing null marks the
// end of the list for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::vector<std::string>& argv, const Environment& environment,
            const std::filesystem::path& outputFile) {
    if (argv.empty()) throw std::runtime_error("no program to run");
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(environment);
    auto argp = pointers(args);
    auto envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added, so standard output is already the file here.
    // Both streams then share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int error = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Waits for the child until the deadline; true when it ended.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        // An error such as ECHILD would come back on each further call, so it ends the wait; only
        // an interrupted call is tried again.
        if (done < 0 && errno != EINTR) return true;
        // Checked after waitpid, so a child that has already ended is seen even with a deadline in
        // the past.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// WEXITSTATUS gives 0 to 255, so -1 cannot be mistaken for a real exit code.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::optional<std::filesystem::path> findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" the first turn takes "/a" and moves start to 3; the second finds no colon,
    // takes "/b" and breaks.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const Environment& environment,
                         std::chrono::milliseconds timeLimit) {
    char outputTemplate[] = "/tmp/tessarine-process-XXXXXX";
    // mkstemp replaces the X's in the array and creates the file. Only the name is needed, as the
    // child opens it by path.
    const int fd = mkstemp(outputTemplate);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    const std::filesystem::path output = outputTemplate;

    ProcessResult result;
    const pid_t pid = spawn(argv, environment, output);
    int status = 0;
    if (waitUntil(pid, std::chrono::steady_clock::now() + timeLimit, status)) {
        result.exitCode = exitCodeOf(status);
    } else {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait needs no limit. It also clears the zombie;
        // exitCode keeps its -1.
        waitpid(pid, &status, 0);
        result.timedOut = true;
    }
    result.output = readAll(output);
    std::filesystem::remove(output);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           const std::filesystem::path& outputFile)
    : pid_(spawn(argv, environment, outputFile)) {}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::isRunning() {
    if (reaped_) return false;
    int status = 0;
    // With WNOHANG the answer is 0 while the child runs and its pid just once after it ended, so
    // that status must be stored at once.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        reaped(status);
        return false;
    }
    return done == 0;
}

void ChildProcess::reaped(int waitStatus) {
    reaped_ = true;
    status_ = exitCodeOf(waitStatus);
    // An exit with 3 gives exitCode 3 and signal 0; an end by signal 15 gives -1 and 15.
    outcome_ = ChildOutcome{.exitCode = status_, .signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0};
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    // A second call, such as the destructor's after an explicit stop, returns the stored status
    // and sends no signal.
    if (reaped_ || pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!waitUntil(pid_, std::chrono::steady_clock::now() + grace, status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reaped(status);
        // Covers a child that exited by itself between the deadline and the SIGKILL; outcome_
        // still tells how it really ended.
        status_ = -1;
    } else {
        reaped(status);
    }
    return status_;
}

std::string ChildOutcome::describe() const {
    if (signal != 0)
        return "the child was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")" +
               (signal == SIGALRM ? " (time limit)" : "");
    return "the child exited with " + std::to_string(exitCode);
}

ChildOutcome runInChild(const std::function<int()>& body, std::chrono::seconds timeLimit) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The alarm needs the default action of SIGALRM to end the child. The limit is raised to at
    // least 1 because alarm(0) sets none.
    if (pid == 0) {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, timeLimit.count())));
        int code = 100;
        try {
            code = body();
        } catch (...) {
            // An exception that left this block would unwind into the copied caller, and the child
            // would carry on as a second test run.
            code = 101;
        }
        // _exit skips the flushing of stdio buffers, along with exit handlers and static
        // destructors.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildOutcome outcome;
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

bool mountReadOnlyInPrivateNamespace(const std::filesystem::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Without private propagation, the mounts below could spread back to the namespace the child
    // came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    // A plain bind mount ignores MS_RDONLY, so a second call, a remount, sets it.
    return ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

std::vector<pid_t> runningProcesses() {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

std::optional<pid_t> parentOf(pid_t pid) {
    // "<pid> (<name>) <state> <ppid> ..."; the name may hold spaces.
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is sought because the name may hold one too: "12 (a) b) S 1" still gives state
    // S and parent 1. A process that has gone reads as empty text and ends here.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

std::vector<pid_t> processesOnSessionBus(const std::string& address) {
    const std::string entry = "DBUS_SESSION_BUS_ADDRESS=" + address;
    std::vector<pid_t> found;
    for (const pid_t pid : runningProcesses()) {
        if (pid == ::getpid()) continue;
        std::istringstream environment(readAll("/proc/" + std::to_string(pid) + "/environ"));
        for (std::string variable; std::getline(environment, variable, '\0');) {
            // Tests only the start of the variable, so an address followed by more, such as
            // ",guid=1", matches.
            if (variable.rfind(entry, 0) == 0) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

void stopProcessesOnSessionBus(const std::string& address) {
    // Does not wait: the processes need not be children of this one and may still run on return.
    for (const pid_t pid : processesOnSessionBus(address)) ::kill(pid, SIGTERM);
}

}  // namespace tessarine::testsupport
