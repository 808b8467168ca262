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
    chmod(path.c_str(), 0700);
}

std::string trimmedOutput(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::optional<std::filesystem::path> PulseAudioDaemon::binary() { return findExecutable("pulseaudio"); }

PulseAudioDaemon::PulseAudioDaemon() {
    const auto program = binary();
    if (!program) throw std::runtime_error(kMissingMessage);

    makeFolder(dir_ / "runtime");
    makeFolder(dir_ / "home");
    makeFolder(dir_ / "config");
    makeFolder(dir_ / "state");
    const std::filesystem::path socket = dir_ / "runtime" / "native";
    server_ = "unix:" + socket.string();

    // Only the native protocol on our socket; no default script, no system
    // configuration, no D-Bus, no real-time scheduling.
    const std::filesystem::path script = dir_ / "daemon.pa";
    {
        std::ofstream out(script);
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n";
    }

    const std::vector<std::string> argv = {
        program->string(),
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--use-pid-file=no",
        "--realtime=no",
        "--high-priority=no",
        "--no-cpu-limit=yes",
        "--log-target=stderr",
        "--log-level=warning",
        "-F",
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

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        if (!process_->isRunning()) throw std::runtime_error("pulseaudio ended at start:\n" + log());
        if (std::filesystem::exists(socket) && runClient({"pactl", "info"}, std::chrono::seconds(2)).succeeded())
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("pulseaudio did not answer within 10 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseAudioDaemon::~PulseAudioDaemon() {
    if (process_) process_->stop();
}

Environment PulseAudioDaemon::clientEnvironment() const {
    return {
        {"PULSE_SERVER", server_},
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
    };
}

ProcessResult PulseAudioDaemon::runClient(std::vector<std::string> argv, std::chrono::milliseconds timeLimit) const {
    return runProcess(argv, clientEnvironment(), timeLimit);
}

std::uint32_t PulseAudioDaemon::loadModule(const std::string& name, const std::string& arguments) const {
    const auto result = runClient({"pactl", "load-module", name, arguments});
    if (!result.succeeded())
        throw std::runtime_error("pactl load-module " + name + " " + arguments + " failed: " + result.output +
                                 "\n" + log());
    return static_cast<std::uint32_t>(std::stoul(trimmedOutput(result.output)));
}

void PulseAudioDaemon::unloadModule(std::uint32_t index) const {
    const auto result = runClient({"pactl", "unload-module", std::to_string(index)});
    if (!result.succeeded()) throw std::runtime_error("pactl unload-module failed: " + result.output);
}

void PulseAudioDaemon::setDefaultSink(const std::string& name) const {
    const auto result = runClient({"pactl", "set-default-sink", name});
    if (!result.succeeded()) throw std::runtime_error("pactl set-default-sink failed: " + result.output);
}

void PulseAudioDaemon::setDefaultSource(const std::string& name) const {
    const auto result = runClient({"pactl", "set-default-source", name});
    if (!result.succeeded()) throw std::runtime_error("pactl set-default-source failed: " + result.output);
}

void PulseAudioDaemon::loadTessarineDevices(int rate, int channels) const {
    const std::string format = " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels);
    loadModule("module-null-sink", std::string("sink_name=") + kVirtualSink +
                                       " sink_properties=\"device.description='Tessarine Audio'\"" + format);
    loadModule("module-remap-source", std::string("source_name=") + kVirtualSource + " master=" + kVirtualSink +
                                          ".monitor source_properties=\"device.description='Tessarine Audio'\"" +
                                          format);
    loadModule("module-null-sink",
               std::string("sink_name=") + kSpeakersSink + " sink_properties=\"device.description='Speakers'\"" + format);
    setDefaultSource(kVirtualSource);
    setDefaultSink(kSpeakersSink);
}

void PulseAudioDaemon::play(const std::filesystem::path& file, const std::string& sink,
                            std::chrono::milliseconds timeLimit) const {
    const auto result = runClient({"paplay", "--device=" + sink, file.string()}, timeLimit);
    if (!result.succeeded()) throw std::runtime_error("paplay failed: " + result.output);
}

std::string PulseAudioDaemon::log() const {
    std::ifstream in(dir_ / "daemon.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tessarine::testsupport
