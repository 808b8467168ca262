/*
 * Provides the virtual sink and the source fed from its monitor, both in the running server and at
 * its later starts. loadVirtualDevice() loads what is missing as modules over the connection,
 * while writeFragment() writes the configuration file for the given kind of server and, for
 * PulseAudio, first sees that the user script includes the fragment folder. The module arguments
 * come from the same two functions in both cases, so a loaded device and one made from the
 * PulseAudio fragment match. The restart commands are handed to the caller, not run here.
 */
#include "platform/pulse/PulseVirtualAudioDriver.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tessarine {

using namespace pulse;

namespace {

// The file stem for both kinds of server and for the older PipeWire fragment; with another stem,
// files already written would stay in force beside the new ones.
constexpr const char* kFragmentName = "tessarine-audio";
constexpr const char* kIncludeComment = "# Added by Tessarine AI: the fragments of default.pa.d.";

// Single quotes, because this text is placed inside the double quotes of sink_properties and
// source_properties; they keep a name holding a space in one piece.
std::string description() { return std::string("device.description='") + VirtualAudioDriver::kDeviceName + "'"; }

// A path the servers read back as written: no white space, quotes,
// backslashes or control characters.
void requireReadablePath(const std::filesystem::path& path) {
    const std::string text = path.string();
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would fail the
        // test against 0x20; as unsigned, 0xC3 passes.
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7f && c != '"' && c != '\'' && c != '\\';
    });
    if (!plain || !path.is_absolute())
        throw FileWriteError("Could not write " + text + ": the sound server cannot read a configuration path " +
                             "holding spaces, quotes or control characters");
}

std::string includeLine(const std::filesystem::path& folder) { return ".include " + folder.string(); }

bool holdsLine(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    std::string each;
    while (std::getline(in, each)) {
        while (!each.empty() && (each.back() == ' ' || each.back() == '\r' || each.back() == '\t')) each.pop_back();
        // Compares the whole line, so a commented-out or indented include does not count, while
        // one ending in a carriage return does.
        if (each == line) return true;
    }
    return false;
}

}  // namespace

PulseVirtualAudioDriver::PulseVirtualAudioDriver(ProcessRunner& processes, PulseConnectionOptions options,
                                                 std::filesystem::path systemPulseScript)
    : processes_(processes), connection_(std::move(options)), systemPulseScript_(std::move(systemPulseScript)) {}

std::filesystem::path PulseVirtualAudioDriver::configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one. With HOME unset or empty too, the
    // result is /.config.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
    return base / ".config";
}

std::filesystem::path PulseVirtualAudioDriver::pulseUserScript() { return configHome() / "pulse" / "default.pa"; }

std::string PulseVirtualAudioDriver::sinkArguments() {
    return std::string("sink_name=") + kSinkName + " sink_properties=\"" + description() + "\"";
}

std::string PulseVirtualAudioDriver::sourceArguments() {
    // The master is the sink's monitor, so the sink has to exist before this module loads; the
    // fragment and loadVirtualDevice() both keep that order.
    return std::string("source_name=") + kSourceName + " master=" + kSinkName + ".monitor source_properties=\"" +
           description() + "\"";
}

std::string PulseVirtualAudioDriver::fragmentText(SoundServerKind kind) {
    std::string text =
        "# Tessarine AI: the virtual device \"Tessarine Audio\" and its input side, made at every\n"
        "# start of the sound server. Delete this file to remove them from the next start on.\n";
    if (kind == SoundServerKind::pulseAudio) {
        // From here on a failing command does not stop the server's start, so a device that cannot
        // be made does not cost the user all sound.
        text += ".nofail\n";
        text += "load-module module-null-sink " + sinkArguments() + "\n";
        text += "load-module module-remap-source " + sourceArguments() + "\n";
        return text;
    }
    // PipeWire: a null sink in the pipewire daemon's own objects and a
    // loopback from its monitor to a source, as pipewire-pulse's
    // module-null-sink and module-remap-source make them. Every fragment's
    // context.objects and context.modules apply, whatever the learner's
    // other fragments hold.
    const std::string sink = kSinkName;
    const std::string source = kSourceName;
    const std::string name = kDeviceName;
    text +=
        "context.objects = [\n"
        "    {   factory = adapter\n"
        "        args = {\n"
        "            factory.name            = support.null-audio-sink\n"
        "            node.name               = \"" +
        sink +
        "\"\n"
        "            node.description        = \"" +
        name +
        "\"\n"
        "            media.class             = \"Audio/Sink\"\n"
        "            audio.position          = [ FL FR ]\n"
        "            monitor.channel-volumes = true\n"
        "        }\n"
        "        flags = [ nofail ]\n"
        "    }\n"
        "]\n";
    // The capture side targets the sink and, through stream.capture.sink, takes what is played
    // into it. The playback side has the class Audio/Source and is what programs record from, so
    // it carries the plain source name; the "input." prefix keeps the two node names apart.
    text +=
        "context.modules = [\n"
        "    {   name = libpipewire-module-loopback\n"
        "        args = {\n"
        "            node.description = \"" +
        name +
        "\"\n"
        "            audio.position   = [ FL FR ]\n"
        "            capture.props = {\n"
        "                node.name           = \"input." +
        source +
        "\"\n"
        "                stream.capture.sink = true\n"
        "                target.object       = \"" +
        sink +
        "\"\n"
        "                node.passive        = true\n"
        "            }\n"
        "            playback.props = {\n"
        "                node.name   = \"" +
        source +
        "\"\n"
        "                media.class = \"Audio/Source\"\n"
        "            }\n"
        "        }\n"
        "        flags = [ nofail ]\n"
        "    }\n"
        "]\n";
    return text;
}

std::optional<SoundServerKind> PulseVirtualAudioDriver::runningServer() {
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    const auto info = serverInfo(connection_);
    if (!info) return std::nullopt;
    // PipeWire's service also has "PulseAudio" in its name, as in "PulseAudio (on PipeWire
    // 0.3.65)", so only the word PipeWire tells the two apart.
    if (info->serverName.find("PipeWire") != std::string::npos) return SoundServerKind::pipeWire;
    return SoundServerKind::pulseAudio;
}

std::filesystem::path PulseVirtualAudioDriver::fragmentPath(SoundServerKind kind) const {
    // The extensions matter: PulseAudio takes only .pa files from an included folder, PipeWire
    // only .conf files from its conf.d folders.
    if (kind == SoundServerKind::pulseAudio)
        return configHome() / "pulse" / "default.pa.d" / (std::string(kFragmentName) + ".pa");
    return configHome() / "pipewire" / "pipewire.conf.d" / (std::string(kFragmentName) + ".conf");
}

std::filesystem::path PulseVirtualAudioDriver::olderPipeWireFragmentPath() {
    return configHome() / "pipewire" / "pipewire-pulse.conf.d" / (std::string(kFragmentName) + ".conf");
}

void PulseVirtualAudioDriver::writeFragment(SoundServerKind kind) {
    const auto path = fragmentPath(kind);
    requireReadablePath(path);
    // Goes first: if the user script cannot be written this throws, and no fragment is left that
    // nothing includes.
    if (kind == SoundServerKind::pulseAudio) writePulseUserScript();
    atomicWriteFile(path, fragmentText(kind));
    if (kind == SoundServerKind::pipeWire) {
        // An older installation's pulse.cmd fragment would make a second
        // device of the same names at the next start.
        const auto older = olderPipeWireFragmentPath();
        std::error_code ec;
        // A file that does not exist is no error here, so ec is set only when an existing one
        // could not be removed. The new fragment is already in place by then.
        std::filesystem::remove(older, ec);
        if (ec) throw FileWriteError("Could not remove " + older.string() + ": " + ec.message());
    }
}

void PulseVirtualAudioDriver::writePulseUserScript() {
    const auto script = pulseUserScript();
    const auto include = includeLine(script.parent_path() / "default.pa.d");
    std::error_code ec;
    if (std::filesystem::exists(script, ec)) {
        auto text = readFile(script);
        if (!text) throw FileWriteError("Could not read " + script.string());
        // Makes repeated calls harmless: the include is added once and the user's script is then
        // left untouched.
        if (holdsLine(*text, include)) return;
        // Without this, a last line lacking its newline would run together with the comment added
        // below it.
        if (!text->empty() && text->back() != '\n') *text += '\n';
        *text += std::string(kIncludeComment) + "\n.nofail\n" + include + "\n";
        atomicWriteFile(script, *text);
        return;
    }
    // Without a user script PulseAudio reads the system's; ours must read it
    // too, or the server would start with nothing but our device.
    requireReadablePath(systemPulseScript_);
    if (!std::filesystem::is_regular_file(systemPulseScript_, ec))
        throw FileWriteError("Could not write " + script.string() + ": the system script " +
                             systemPulseScript_.string() + " is missing");
    std::string text =
        "# Written by Tessarine AI: the system's script, then the fragments of default.pa.d.\n"
        "# Delete this file (and default.pa.d) to go back to the system's script alone.\n";
    text += ".include " + systemPulseScript_.string() + "\n";
    // Comes after the system's script, so that script is read under its own failure handling and
    // .nofail first applies to our include.
    text += ".nofail\n" + include + "\n";
    atomicWriteFile(script, text);
}

AudioStatus PulseVirtualAudioDriver::loadVirtualDevice() {
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return PA_ERR_CONNECTIONREFUSED;
    // A side counts as there when it is listed or when a module that makes
    // it is loaded: pipewire-pulse lists a module's device a moment after
    // the load returns.
    const auto modules = listModules(connection_).value_or(std::vector<PulseModule>{});
    auto loadedModuleMakes = [&](const std::string& module, const std::string& key, const std::string& value) {
        return std::any_of(modules.begin(), modules.end(), [&](const PulseModule& m) {
            // Module name and device name must both match: another program's module-null-sink with
            // a different sink_name does not count, nor does one without the key.
            return m.name == module && moduleArgument(m.argument, key) == value;
        });
    };
    if (!sinkByName(connection_, kSinkName) && !loadedModuleMakes("module-null-sink", "sink_name", kSinkName)) {
        const auto loaded = loadModule(connection_, "module-null-sink", sinkArguments());
        if (loaded.error != 0) return loaded.error;
    }
    if (!sourceByName(connection_, kSourceName) &&
        !loadedModuleMakes("module-remap-source", "source_name", kSourceName)) {
        const auto loaded = loadModule(connection_, "module-remap-source", sourceArguments());
        // The sink stays loaded when the source fails; a later call finds it and loads only the
        // source.
        if (loaded.error != 0) return loaded.error;
    }
    // The result is not used: OK means that both sides were listed or their modules loaded, even
    // if the server has not listed them within settleLimit.
    connection_.askUntil([&] { return sinkByName(connection_, kSinkName) && sourceByName(connection_, kSourceName); });
    return kAudioStatusOK;
}

bool PulseVirtualAudioDriver::runsAsUserUnit(SoundServerKind kind) {
    const std::string unit = kind == SoundServerKind::pulseAudio ? "pulseaudio.service" : "pipewire-pulse.service";
    if (!processes_.findExecutable("systemctl")) return false;
    // is-active exits with 0 only for an active unit, so a server started by other means gives
    // false, as does a system without systemctl.
    return processes_.run({"systemctl", "--user", "--quiet", "is-active", unit}, seconds(10)).succeeded();
}

std::vector<std::vector<std::string>> PulseVirtualAudioDriver::restartCommands(SoundServerKind kind) {
    if (runsAsUserUnit(kind)) {
        if (kind == SoundServerKind::pulseAudio) return {{"systemctl", "--user", "restart", "pulseaudio.service"}};
        // Both units, because the fragment is read by the pipewire daemon, while pipewire-pulse is
        // the service that programs and this connection talk to.
        return {{"systemctl", "--user", "restart", "pipewire.service", "pipewire-pulse.service"}};
    }
    if (kind == SoundServerKind::pulseAudio && processes_.findExecutable("pulseaudio"))
        return {{"pulseaudio", "--kill"}, {"pulseaudio", "--start"}};
    // Empty when no way to restart is known: PipeWire outside a user unit, or PulseAudio without
    // its executable on hand.
    return {};
}

// Gives a command only in the case where restartCommands() answers with --kill and --start, so
// that the caller can wait for the old daemon to end between the two. The conditions of both
// functions must change together.
std::optional<std::vector<std::string>> PulseVirtualAudioDriver::stillRunningCommand(SoundServerKind kind) {
    // `pulseaudio --kill` only asks the daemon to end; `--check` answers 0
    // while it runs (its process named in the runtime folder's pid file).
    if (kind != SoundServerKind::pulseAudio || runsAsUserUnit(kind) || !processes_.findExecutable("pulseaudio"))
        return std::nullopt;
    return std::vector<std::string>{"pulseaudio", "--check"};
}

}  // namespace tessarine
