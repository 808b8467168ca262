/*
 * Starts dbus-run-session with a small shell script inside it and waits for that script to report
 * through files in a temporary folder. The script writes the bus address first and the ready file
 * last, so the constructor may read the address as soon as the ready file exists. The child leads
 * its own process group, which stop() uses to end everything in the session with one signal.
 */
#include "support/PrivateSessionBus.h"

#include "support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace tessarine::testsupport {

namespace {

// The session's shell: publish the bus address, run what the caller asked
// for, say that the session is ready, then keep it alive.
std::string script(const std::string& insideSession) {
    // $1 is the address file and $2 the ready file. The address is written under another name and
    // then renamed, so it never appears half written. The caller's commands run in braces, and if
    // the last of them fails the script exits before the ready file is made. The final sleep keeps
    // the session alive, for ten minutes at most.
    return "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1.part\" && mv \"$1.part\" \"$1\" || exit 1\n" +
           (insideSession.empty() ? std::string() : "{\n" + insideSession + "\n} || exit 1\n") +
           ": > \"$2\"\n"
           "exec sleep 600\n";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> PrivateSessionBus::missingProgram() {
    if (!findExecutable("dbus-run-session"))
        return std::string("dbus-run-session is not installed; scripts/setup installs it (package dbus)");
    return std::nullopt;
}

PrivateSessionBus::PrivateSessionBus(const std::string& insideSession) {
    namespace fs = std::filesystem;
    // Works this early because home() needs only dir_, which is built before the constructor's
    // body runs.
    const fs::path home = this->home();
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".config");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    const fs::path addressFile = dir_.path() / "bus-address";
    const fs::path readyFile = dir_.path() / "session-ready";
    const fs::path logFile = dir_.path() / "session.log";

    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The bus and display of the developer's desktop must not reach the session; dbus-run-session
    // sets the address of its new bus itself.
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = home.string();
    env["XDG_RUNTIME_DIR"] = runtime.string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into envStrings, so they are taken only after the last push_back; a
    // growing vector would move the strings and leave them dangling.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {
        "dbus-run-session", "--", "sh", "-c", script(insideSession), "sh", addressFile.string(), readyFile.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a program in the session cannot wait for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, stopped as one
    // Zero makes the child's own pid the group id, which is why stop() can signal -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawnError = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) throw std::runtime_error("cannot start dbus-run-session");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(readyFile)) {
        int status = 0;
        const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
        // The child has been reaped, so its number may be reused; -1 keeps stop() from signalling
        // a stranger.
        if (ended) pid_ = -1;
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            const std::string output = readFile(logFile);
            // Needed here because the destructor does not run when a constructor throws. The log
            // is read before that, as its folder goes during unwinding.
            stop();
            throw std::runtime_error("the private session bus did not start:\n" + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    address_ = readFile(addressFile);
    // Set only once the address is known, so a failed start leaves this process's environment
    // unchanged.
    busEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() { stop(); }

void PrivateSessionBus::stop() {
    // Restored first, so this process no longer points at a bus that is about to go.
    busEnv_.reset();
    if (pid_ <= 0) return;
    // The minus sign addresses the whole group: the shell, its sleep and the bus daemon as well as
    // dbus-run-session.
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Polls for up to 5 s so the session can end in order, then kills the group. The blocking
    // waitpid after SIGKILL reaps the child so that no zombie stays.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

}  // namespace tessarine::testsupport
