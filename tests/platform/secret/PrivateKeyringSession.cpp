#include "platform/secret/PrivateKeyringSession.h"

#include "support/ChildProcess.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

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

// The session's shell: publish the bus address, let the keyring daemon
// create and unlock the login keyring with an empty password (a single line
// break on its standard input), say so, then keep the session alive.
constexpr const char* kScript =
    "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1.part\" && mv \"$1.part\" \"$1\" || exit 1\n"
    "echo '' | gnome-keyring-daemon --unlock --components=secrets > \"$2.part\" 2>&1 || exit 1\n"
    "mv \"$2.part\" \"$2\"\n"
    "exec sleep 600\n";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> PrivateKeyringSession::missingProgram() {
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon"})
        if (!findExecutable(program))
            return std::string(program) + " is not installed; scripts/setup installs it (packages dbus, gnome-keyring)";
    return std::nullopt;
}

PrivateKeyringSession::PrivateKeyringSession() {
    namespace fs = std::filesystem;
    const fs::path home = this->home();
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".config");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    const fs::path addressFile = dir_.path() / "bus-address";
    const fs::path readyFile = dir_.path() / "keyring-ready";
    const fs::path logFile = dir_.path() / "session.log";

    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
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
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", kScript, "sh",
                                     addressFile.string(), readyFile.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, stopped as one
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawnError = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) throw std::runtime_error("cannot start dbus-run-session");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(readyFile)) {
        int status = 0;
        const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (ended) pid_ = -1;
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            const std::string output = readFile(logFile) + readFile(fs::path(readyFile.string() + ".part"));
            stop();
            throw std::runtime_error("the private keyring did not start:\n" + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    busAddress_ = readFile(addressFile);
    busEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", busAddress_);

    // The process keeps its session-bus connection; when this private bus
    // goes away at the end, that must not end the process.
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    } else {
        const std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        stop();
        throw std::runtime_error("cannot reach the private session bus: " + message);
    }
}

PrivateKeyringSession::~PrivateKeyringSession() {
    secret_service_disconnect();
    stop();
}

void PrivateKeyringSession::stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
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
