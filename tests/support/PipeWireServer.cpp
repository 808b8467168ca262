/*
 * Runs pipewire, wireplumber and pipewire-pulse as child processes in a temporary folder tree, so
 * a test can talk to a PulseAudio service that shares nothing with the user's own. The constructor
 * makes the folders and the session bus, then launches the programs in dependency order and polls
 * until real client commands succeed. Socket files under runtime/ are the signal between the
 * steps, so stale ones have to be gone before a program is started again. The process pointers
 * carry the state: all set while the server is up, all null after stop(), which is how
 * respawnEnded() tells a deliberate stop from a crash.
 */
#include "support/PipeWireServer.h"

#include "support/PrivateSessionBus.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace tessarine::testsupport {

namespace {

void makePrivateFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    // The mode is set separately because create_directories follows the umask and leaves the mode
    // of an existing folder alone. A configHome passed in by the caller therefore becomes 0700 as
    // well.
    chmod(path.c_str(), 0700);
}

std::string logFileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool isSocketFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload makes a path that does not exist yet count as false; the throwing
    // one could end a polling loop with an exception.
    return std::filesystem::is_socket(path, ec);
}

}  // namespace

std::optional<std::string> PipeWireServer::missingProgram() {
    for (const char* program : {"pipewire", "pipewire-pulse", "pw-metadata"})
        if (!findExecutable(program))
            return std::string(program) + " is not installed; scripts/setup installs it (packages pipewire, " +
                   "pipewire-pulse)";
    if (!findExecutable("wireplumber"))
        return std::string("wireplumber is not installed; scripts/setup installs it (package wireplumber)");
    if (!findExecutable("pactl"))
        return std::string("pactl is not installed; scripts/setup installs it (package pulseaudio-utils)");
    if (auto bus = PrivateSessionBus::missingProgram()) return bus;
    return std::nullopt;
}

// The order matters: serverEnvironment() reads configHome_ and dereferences bus_, so both must be
// set before launch() starts the first program.
PipeWireServer::PipeWireServer(Options options) {
    if (auto missing = missingProgram()) throw std::runtime_error(*missing);
    makePrivateFolder(dir_ / "runtime");
    makePrivateFolder(dir_ / "home");
    makePrivateFolder(dir_ / "data");
    makePrivateFolder(dir_ / "state");
    configHome_ = options.configHome.empty() ? dir_ / "config" : options.configHome;
    makePrivateFolder(configHome_);
    // Must name the same file as PULSE_RUNTIME_PATH in serverEnvironment() plus "native", since
    // clients connect here and waitUntilReady() looks for the socket there.
    server_ = "unix:" + (dir_ / "runtime" / "pulse" / "native").string();
    bus_ = std::make_unique<PrivateSessionBus>();
    launch();
}

// The programs are clients of the bus, so they are stopped while it still exists.
PipeWireServer::~PipeWireServer() {
    stop();
    bus_.reset();
}

Environment PipeWireServer::serverEnvironment() const {
    const auto runtime = dir_ / "runtime";
    return {
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
        {"PIPEWIRE_REMOTE", "pipewire-0"},
        {"PULSE_RUNTIME_PATH", (runtime / "pulse").string()},
        {"XDG_CONFIG_HOME", configHome_.string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_STATE_HOME", (dir_ / "state").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };
}

Environment PipeWireServer::clientEnvironment() const {
    const auto runtime = dir_ / "runtime";
    return {
        {"PULSE_SERVER", server_},
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
        {"PIPEWIRE_REMOTE", "pipewire-0"},
    };
}

// Gives -1 after stop(), when there is no process to name.
pid_t PipeWireServer::pid() const { return pulse_ ? pulse_->pid() : -1; }

// WirePlumber and pipewire-pulse both connect to pipewire's socket, so startPipeWire() returns
// only once that socket exists. The other two start without waiting on each other;
// waitUntilReady() covers both.
void PipeWireServer::launch() {
    startPipeWire();
    startWirePlumber();
    startPulseService();
    waitUntilReady();
}

// Puts the logs into the message itself, because the log files go away with the temporary folder
// when the constructor throws.
std::runtime_error PipeWireServer::failure(const std::string& what) const {
    return std::runtime_error(what + ":\n" + log());
}

void PipeWireServer::startPipeWire() {
    const auto runtime = dir_ / "runtime";
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, serverEnvironment(),
                                               dir_ / "pipewire.log");
    const auto socketDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A socket file left by an earlier run would end this loop at once, before the new pipewire
    // listens; restart() removes it for that reason.
    while (!isSocketFile(runtime / "pipewire-0")) {
        if (!pipewire_->isRunning()) throw failure("pipewire ended at start");
        if (std::chrono::steady_clock::now() >= socketDeadline) throw failure("pipewire made no socket within 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PipeWireServer::startWirePlumber() {
    wireplumber_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"}, serverEnvironment(),
                                                  dir_ / "wireplumber.log");
}

void PipeWireServer::startPulseService() {
    pulse_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire-pulse"}, serverEnvironment(),
                                            dir_ / "pipewire-pulse.log");
}

void PipeWireServer::waitUntilReady() {
    // Ready when the PulseAudio service answers and WirePlumber has made the
    // "default" metadata, through which the default devices are read and set.
    const auto runtime = dir_ / "runtime";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        // Dereferences all three pointers, so this may run only after each program has been
        // started.
        for (auto* process : {pipewire_.get(), wireplumber_.get(), pulse_.get()})
            if (!process->isRunning()) throw failure("a PipeWire program ended at start");
        // The file test comes first and is cheap; pactl is run only once there is something to
        // connect to. The deadline is looked at after a whole round, so a round begun at 59 s may
        // still finish and succeed.
        if (isSocketFile(runtime / "pulse" / "native") &&
            runClient({"pactl", "info"}, std::chrono::seconds(10)).succeeded()) {
            const auto metadata = runClient({"pw-metadata", "-n", "default"}, std::chrono::seconds(10));
            // A successful exit is not enough: the quoted name must be in the output, which shows
            // that the metadata object itself was found.
            if (metadata.succeeded() && metadata.output.find("\"default\"") != std::string::npos) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) throw failure("PipeWire was not ready within 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Leaves all three pointers null, so a second call does nothing.
void PipeWireServer::stop() {
    // The clients of pipewire first, then pipewire.
    for (auto* process : {&pulse_, &wireplumber_, &pipewire_}) {
        if (*process) (*process)->stop();
        process->reset();
    }
}

// With ofPipeWire false, pipewire's own socket and lock stay, because pipewire is still running
// and using them.
void PipeWireServer::removeLeftovers(bool ofPipeWire) {
    // What a killed program may leave behind.
    std::error_code ignored;
    const auto runtime = dir_ / "runtime";
    for (const auto& leftover : {runtime / "pulse" / "native", runtime / "pulse" / "pid"})
        std::filesystem::remove(leftover, ignored);
    if (ofPipeWire)
        for (const auto& leftover : {runtime / "pipewire-0", runtime / "pipewire-0.lock"})
            std::filesystem::remove(leftover, ignored);
}

// The folders and the bus stay as they are, which is what lets saved state carry over. Leftovers
// are removed between stop() and launch(), when no program owns those files.
void PipeWireServer::restart() {
    stop();
    removeLeftovers(true);
    launch();
}

// Collects the ended programs first, then restarts as little as possible. If only WirePlumber
// died, it alone is started and devicesLost is false; if pipewire-pulse died, devicesLost is true,
// since what was loaded into it went with it.
std::optional<PulseProtocolServer::Respawn> PipeWireServer::respawnEnded() {
    if (!pipewire_ || !wireplumber_ || !pulse_) return std::nullopt;  // stopped on purpose
    auto ended = [](ChildProcess& process, const char* name) -> std::optional<std::string> {
        if (process.isRunning()) return std::nullopt;
        const auto outcome = process.outcome();
        return std::string(name) + " ended: " + (outcome ? outcome->describe() : std::string("unknown status"));
    };
    std::string what;
    for (auto [process, name] : {std::pair{pipewire_.get(), "pipewire"}, std::pair{wireplumber_.get(), "wireplumber"},
                                 std::pair{pulse_.get(), "pipewire-pulse"}})
        if (auto line = ended(*process, name)) what += (what.empty() ? "" : "; ") + *line;
    if (what.empty()) return std::nullopt;
    // Saved before anything starts again, because a new process overwrites its log file. log()
    // already begins with the text saved earlier, so repeated respawns add up.
    logsBeforeRespawn_ = log() + "=== " + what + "; started again ===\n";
    if (!pipewire_->isRunning()) {
        restart();
        return Respawn{.what = what, .devicesLost = true};
    }
    // Taken now because after the restart below pulse_ is running again and could no longer answer
    // for the return value.
    const bool pulseEnded = !pulse_->isRunning();
    if (!wireplumber_->isRunning()) startWirePlumber();
    if (pulseEnded) {
        removeLeftovers(false);
        startPulseService();
    }
    waitUntilReady();
    return Respawn{.what = what, .devicesLost = pulseEnded};
}

std::string PipeWireServer::log() const {
    std::string text = logsBeforeRespawn_;
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"})
        text += std::string("--- ") + name + "\n" + logFileText(dir_ / (std::string(name) + ".log"));
    return text;
}

}  // namespace tessarine::testsupport
