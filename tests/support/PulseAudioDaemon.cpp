/*
 * Runs a pulseaudio process confined to a temporary folder, with a socket there as the address for
 * clients. The constructor makes the folders and sets the address once; launch() writes the start
 * script, spawns the process and polls until a client gets an answer. restart() and respawnEnded()
 * go through launch() again, so folders and address stay the same and an environment handed to a
 * client earlier remains valid.
 */
#include "support/PulseAudioDaemon.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace tessarine::testsupport {

namespace {

void makeFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    // create_directories leaves the mode to the umask, so the owner-only mode expected of a
    // runtime folder is set afterwards.
    chmod(path.c_str(), 0700);
}

}  // namespace

std::optional<std::filesystem::path> PulseAudioDaemon::binary() { return findExecutable("pulseaudio"); }

PulseAudioDaemon::PulseAudioDaemon() {
    if (!binary()) throw std::runtime_error(kMissingMessage);
    makeFolder(dir_ / "runtime");
    makeFolder(dir_ / "home");
    makeFolder(dir_ / "config");
    makeFolder(dir_ / "state");
    const std::filesystem::path socket = dir_ / "runtime" / "native";
    server_ = "unix:" + socket.string();
    launch();
}

void PulseAudioDaemon::launch() {
    const auto program = binary();
    if (!program) throw std::runtime_error(kMissingMessage);
    const std::filesystem::path socket = dir_ / "runtime" / "native";

    // Only the native protocol on our socket; no default script, no system
    // configuration, no D-Bus, no real-time scheduling.
    const std::filesystem::path script = dir_ / "daemon.pa";
    {
        // The inner block closes the stream, so the whole script is on disk before the daemon
        // reads it.
        std::ofstream out(script, std::ios::trunc);
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n";
    }

    // Staying in the foreground makes process_ the daemon itself, so its pid and exit status are
    // the real ones.
    const std::vector<std::string> argv = {
        program->string(),     "-n",
        "--daemonize=no",      "--exit-idle-time=-1",
        "--disable-shm=yes",   "--use-pid-file=no",
        "--realtime=no",       "--high-priority=no",
        "--no-cpu-limit=yes",  "--log-target=stderr",
        "--log-level=warning", "-F",
        script.string(),
    };
    // PulseAudio warns about running as root in user mode but runs.
    const Environment environment = {
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_STATE_HOME", (dir_ / "state").string()},
        {"PULSE_RUNTIME_PATH", (dir_ / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
    };
    process_ = std::make_unique<ChildProcess>(argv, environment, dir_ / "daemon.log");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // An early exit is tested first, so a failed start is reported at once. The socket file can
    // exist before the daemon answers, hence pactl as well. The deadline is read only between
    // tries: a pactl call begun at 59 s may run until 69 s.
    while (true) {
        if (!process_->isRunning()) throw std::runtime_error("pulseaudio ended at start:\n" + log());
        if (std::filesystem::exists(socket) && runClient({"pactl", "info"}, std::chrono::seconds(10)).succeeded())
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("pulseaudio did not answer within 60 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseAudioDaemon::~PulseAudioDaemon() { stop(); }

void PulseAudioDaemon::stop() {
    if (process_) process_->stop();
    process_.reset();
}

void PulseAudioDaemon::restart() {
    stop();
    std::error_code ignored;
    // A killed daemon can leave its socket file behind, which launch() would take for the new
    // one's.
    std::filesystem::remove(dir_ / "runtime" / "native", ignored);
    launch();
}

std::optional<PulseProtocolServer::Respawn> PulseAudioDaemon::respawnEnded() {
    // stop() leaves process_ null, so a daemon stopped on purpose is not started again.
    if (!process_ || process_->isRunning()) return std::nullopt;
    const auto outcome = process_->outcome();
    Respawn respawn{.what = "pulseaudio ended: " + (outcome ? outcome->describe() : std::string("unknown status"))};
    // Saved before restart() begins daemon.log anew. log() already starts with the earlier logs,
    // so assigning instead of appending keeps each one once.
    logsBeforeRespawn_ = log() + "=== " + respawn.what + "; started again ===\n";
    restart();
    return respawn;
}

Environment PulseAudioDaemon::clientEnvironment() const {
    return {
        {"PULSE_SERVER", server_},
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
    };
}

std::string PulseAudioDaemon::log() const {
    std::ifstream in(dir_ / "daemon.log");
    return logsBeforeRespawn_ + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tessarine::testsupport
