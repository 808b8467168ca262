#pragma once
// The virtual audio device "Tessarine Audio" as the user's sound server makes
// it: a null sink of that name with an input side of the same name (a source
// remapped from the sink's monitor), so that what is played to it comes back
// as an input.
//
// "Installed" means two things: a user-level configuration fragment that
// makes the server create the device at every start, and the device created
// in the running server at once. PulseAudio and PipeWire (through its
// PulseAudio service) keep such fragments in different folders under
// $XDG_CONFIG_HOME; which one applies is decided by the server that answers.
// Nothing here needs administrator rights.
//
// Implementations: PulseVirtualAudioDriver (platform/pulse/) and
// testing::FakeVirtualAudioDriver. Calls block for round trips to the server,
// the disk or another program (restartCommands asks systemd), so they are
// made off the main thread (the audio manager makes them on its operation
// queue's worker); one caller at a time.

#include "platform/AudioSystem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

enum class SoundServerKind { pulseAudio, pipeWire };

// "PulseAudio" or "PipeWire".
std::string soundServerName(SoundServerKind kind);

class VirtualAudioDriver {
public:
    // Server object names of the device's two sides.
    static constexpr const char* kSinkName = "tessarine_audio";
    static constexpr const char* kSourceName = "tessarine_audio_input";
    // The name both sides show.
    static constexpr const char* kDeviceName = "Tessarine Audio";

    virtual ~VirtualAudioDriver() = default;

    // The kind of server that answers now; none when none answers.
    virtual std::optional<SoundServerKind> runningServer() = 0;
    // Where the fragment for that kind of server lives.
    virtual std::filesystem::path fragmentPath(SoundServerKind kind) const = 0;
    // Writes the fragment, and whatever makes the server read it, each file
    // replaced atomically. Throws FileWriteError (platform/Files.h).
    virtual void writeFragment(SoundServerKind kind) = 0;
    // Creates in the running server whichever side of the device is missing;
    // kAudioStatusOK, or the server's error code.
    virtual AudioStatus loadVirtualDevice() = 0;
    // Argument lists that restart that kind of server, run in order; empty
    // when there is no known way to restart it.
    virtual std::vector<std::vector<std::string>> restartCommands(SoundServerKind kind) = 0;
    // When the last of those commands starts the server that the earlier
    // ones only told to end (`pulseaudio --kill`, then `--start`): a command
    // that exits with status 0 while the old server still runs, so that the
    // start waits for its end. None when the commands wait for it
    // themselves (a service manager's restart).
    virtual std::optional<std::vector<std::string>> stillRunningCommand(SoundServerKind) { return std::nullopt; }
};

}  // namespace tessarine
