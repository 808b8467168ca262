#pragma once
// The virtual device "Tessarine Audio" on a PulseAudio server or on
// PipeWire's PulseAudio service: a null sink "tessarine_audio" and a source
// "tessarine_audio_input" remapped from its monitor, both described as
// "Tessarine Audio".
//
// Fragments, under $XDG_CONFIG_HOME (default ~/.config):
//  - PulseAudio reads one user script, pulse/default.pa, which replaces the
//    system's /etc/pulse/default.pa. The device's lines go to
//    pulse/default.pa.d/tessarine-audio.pa, and pulse/default.pa includes
//    that folder: when the file does not exist it is written to include the
//    system script first and then the folder; when it exists (the user's own)
//    the include is added at its end, once.
//  - PipeWire: the fragment is pipewire/pipewire.conf.d/tessarine-audio.conf,
//    read by the pipewire daemon at its start with the other fragments of
//    that folder: the null sink as one of its "context.objects" (the
//    null-audio-sink of the adapter factory) and the source as a loopback
//    from the sink's monitor in its "context.modules". PipeWire (0.3.65
//    included) applies these sections of every fragment one after the other,
//    so the learner's own fragments and ours all apply. The "pulse.cmd"
//    lists of pipewire-pulse.conf.d do not compose: 0.3.65 stops at the
//    first fragment whose list loaded a module. An older installation's
//    pulse.cmd fragment, pipewire/pipewire-pulse.conf.d/tessarine-audio.conf,
//    is removed when the new one is written.
// Every file is replaced atomically; a config folder whose path the servers
// could misread (white space, quotes, control characters) is refused.
//
// Restart: through `systemctl --user` when the server runs as a user unit,
// otherwise PulseAudio's own `pulseaudio --kill` and `pulseaudio --start`;
// on PipeWire the pipewire daemon (which reads the fragment; WirePlumber
// follows it) and pipewire-pulse. PipeWire outside systemd has no known
// restart.
//
// Calls block (round trips bounded by the connection's timeout, and a
// `systemctl is-active` of at most 10 s): never on the main thread; one
// caller at a time.

#include "platform/ProcessRunner.h"
#include "platform/VirtualAudioDriver.h"
#include "platform/pulse/PulseConnection.h"

namespace tessarine {

class PulseVirtualAudioDriver final : public VirtualAudioDriver {
public:
    // `systemPulseScript` is the system script the user script includes.
    PulseVirtualAudioDriver(ProcessRunner& processes, pulse::PulseConnectionOptions options = {},
                            std::filesystem::path systemPulseScript = "/etc/pulse/default.pa");

    std::optional<SoundServerKind> runningServer() override;
    std::filesystem::path fragmentPath(SoundServerKind kind) const override;
    void writeFragment(SoundServerKind kind) override;
    AudioStatus loadVirtualDevice() override;
    std::vector<std::vector<std::string>> restartCommands(SoundServerKind kind) override;
    std::optional<std::vector<std::string>> stillRunningCommand(SoundServerKind kind) override;

    // The module arguments of the device's two sides.
    static std::string sinkArguments();
    static std::string sourceArguments();
    // The fragment's text for a kind of server.
    static std::string fragmentText(SoundServerKind kind);
    // $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
    static std::filesystem::path configHome();
    // The user script of PulseAudio (pulse/default.pa).
    static std::filesystem::path pulseUserScript();
    // Where older installations wrote PipeWire's fragment.
    static std::filesystem::path olderPipeWireFragmentPath();

private:
    void writePulseUserScript();
    // The server runs as a systemd user unit (systemctl --user is-active).
    bool runsAsUserUnit(SoundServerKind kind);

    ProcessRunner& processes_;
    pulse::PulseConnection connection_;
    std::filesystem::path systemPulseScript_;
};

}  // namespace tessarine
