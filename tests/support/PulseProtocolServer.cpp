/*
 * Controls a sound server by running command-line clients such as pactl and paplay against it, so
 * one set of calls serves both kinds. Requests go through runClient(), which takes the environment
 * from the derived class; the calls built on it turn a failed result into std::runtime_error.
 * start() and missingProgram() pick the concrete class by kind. Nothing about the server is cached
 * here: each list of names is asked for anew.
 */
#include "support/PulseProtocolServer.h"

#include "support/PipeWireServer.h"
#include "support/PulseAudioDaemon.h"

#include "platform/Text.h"

#include <ostream>
#include <sstream>
#include <stdexcept>

namespace tessarine::testsupport {

namespace {

std::string trimmedClientOutput(const std::string& text) { return std::string(text::trimmedEnd(text, "\n ")); }

// What pactl said, or that it did not answer in time.
std::string clientFailure(const ProcessResult& result) {
    // The timeout comes first because partial output would hide it. The exit code is used only
    // when the client wrote nothing.
    if (result.timedOut) return "no answer in time (ended)";
    return result.output.empty() ? "exit code " + std::to_string(result.exitCode) : result.output;
}

}  // namespace

const char* PulseProtocolServer::name(Kind kind) { return kind == Kind::pulseAudio ? "PulseAudio" : "PipeWire"; }

std::optional<std::string> PulseProtocolServer::missingProgram(Kind kind) {
    if (kind == Kind::pulseAudio) {
        if (!PulseAudioDaemon::binary()) return std::string(PulseAudioDaemon::kMissingMessage);
        return std::nullopt;
    }
    return PipeWireServer::missingProgram();
}

// The constructors throw when the server does not come up, so missingProgram() is the way to find
// out beforehand.
std::unique_ptr<PulseProtocolServer> PulseProtocolServer::start(Kind kind) {
    if (kind == Kind::pulseAudio) return std::make_unique<PulseAudioDaemon>();
    return std::make_unique<PipeWireServer>();
}

// A failure stays in the result instead of being thrown, which lets a caller that polls try again.
ProcessResult PulseProtocolServer::runClient(std::vector<std::string> argv, std::chrono::milliseconds timeLimit) const {
    return runProcess(argv, clientEnvironment(), timeLimit);
}

std::uint32_t PulseProtocolServer::loadModule(const std::string& name, const std::string& arguments) const {
    const auto result = runClient({"pactl", "load-module", name, arguments});
    if (!result.succeeded())
        throw std::runtime_error("pactl load-module " + name + " " + arguments + " failed: " + clientFailure(result) +
                                 "\n" + log());
    // pactl prints the new module's index: "23\n" is trimmed and returned as 23, the number
    // unloadModule() takes. Output that does not begin with a number makes stoul throw.
    return static_cast<std::uint32_t>(std::stoul(trimmedClientOutput(result.output)));
}

void PulseProtocolServer::unloadModule(std::uint32_t index) const {
    const auto result = runClient({"pactl", "unload-module", std::to_string(index)});
    if (!result.succeeded()) throw std::runtime_error("pactl unload-module failed: " + clientFailure(result));
}

void PulseProtocolServer::setDefaultSink(const std::string& name) const {
    const auto result = runClient({"pactl", "set-default-sink", name});
    if (!result.succeeded()) throw std::runtime_error("pactl set-default-sink failed: " + clientFailure(result));
}

void PulseProtocolServer::setDefaultSource(const std::string& name) const {
    const auto result = runClient({"pactl", "set-default-source", name});
    if (!result.succeeded()) throw std::runtime_error("pactl set-default-source failed: " + clientFailure(result));
}

namespace {

// Each line holds an index, a name and further fields, split at whitespace: "1 speakers
// module-null-sink.c ..." gives "speakers". Lines with fewer than two fields are skipped, so an
// empty list gives an empty vector.
std::vector<std::string> namesColumn(const ProcessResult& result, const std::string& what) {
    if (!result.succeeded()) throw std::runtime_error("pactl list short " + what + " failed: " + clientFailure(result));
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names.push_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> PulseProtocolServer::sinkNames() const {
    return namesColumn(runClient({"pactl", "list", "short", "sinks"}), "sinks");
}

std::vector<std::string> PulseProtocolServer::sourceNames() const {
    return namesColumn(runClient({"pactl", "list", "short", "sources"}), "sources");
}

void PulseProtocolServer::loadTessarineDevices(int rate, int channels) const {
    // The leading space lets this be appended to the other arguments; the defaults give "
    // rate=48000 channels=2".
    const std::string format = " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels);
    loadModule("module-null-sink", std::string("sink_name=") + kVirtualSink +
                                       " sink_properties=\"device.description='Tessarine Audio'\"" + format);
    // Loaded after the virtual sink because its master, tessarine_audio.monitor, exists only once
    // that sink does. The double quotes hold the property list together, and the single quotes
    // keep the space inside the description.
    loadModule("module-remap-source", std::string("source_name=") + kVirtualSource + " master=" + kVirtualSink +
                                          ".monitor source_properties=\"device.description='Tessarine Audio'\"" +
                                          format);
    loadModule("module-null-sink", std::string("sink_name=") + kSpeakersSink +
                                       " sink_properties=\"device.description='Speakers'\"" + format);
    // Defaults are set last, when both names are known to the server.
    setDefaultSource(kVirtualSource);
    setDefaultSink(kSpeakersSink);
}

void PulseProtocolServer::loadMicrophone(const std::string& name, const std::string& description) const {
    if (kind() == Kind::pulseAudio) {
        loadModule("module-null-source", "source_name=" + name + " description='" + description + "'");
        return;
    }
    // The media.class argument turns the null sink into a source here, so the microphone is listed
    // by sourceNames() although its name is passed as sink_name. In both branches the description
    // stands in single quotes, so an apostrophe in it would end the value early.
    loadModule("module-null-sink", "sink_name=" + name + " media.class=Audio/Source/Virtual sink_properties=\"" +
                                       "device.description='" + description + "'\"");
}

void PulseProtocolServer::play(const std::filesystem::path& file, const std::string& sink,
                               std::chrono::milliseconds timeLimit) const {
    // paplay returns when the sound has ended, so timeLimit must exceed its length: a 40 s file
    // under the default 30 s throws with "no answer in time (ended)".
    const auto result = runClient({"paplay", "--device=" + sink, file.string()}, timeLimit);
    if (!result.succeeded()) throw std::runtime_error("paplay failed: " + clientFailure(result));
}

// GoogleTest finds this through the enum's namespace and prints the server's name for a parameter
// instead of a raw value.
void PrintTo(PulseProtocolServer::Kind kind, std::ostream* out) { *out << PulseProtocolServer::name(kind); }

}  // namespace tessarine::testsupport
