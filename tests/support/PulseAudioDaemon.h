#pragma once
// A private PulseAudio daemon for tests: its own runtime folder, home and
// socket, no system configuration, never exiting on idle, stopped (and its
// folders removed) when the object goes. Clients reach it through
// serverAddress(); the test's own environment is left alone.
//
//   if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
//   PulseAudioDaemon daemon;
//   daemon.loadTessarineDevices();

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class PulseAudioDaemon {
public:
    static constexpr const char* kMissingMessage =
        "pulseaudio is not installed; scripts/setup installs it (package pulseaudio)";

    // The objects loadTessarineDevices() makes.
    static constexpr const char* kVirtualSink = "tessarine_audio";          // "Tessarine Audio"
    static constexpr const char* kVirtualSource = "tessarine_audio_input";  // "Tessarine Audio", from its monitor
    static constexpr const char* kSpeakersSink = "speakers";                // "Speakers"

    // The daemon program, or none when it is not installed.
    static std::optional<std::filesystem::path> binary();

    // Starts the daemon and waits (at most 10 s) until it answers; throws
    // std::runtime_error with its log otherwise.
    PulseAudioDaemon();
    ~PulseAudioDaemon();
    PulseAudioDaemon(const PulseAudioDaemon&) = delete;
    PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;

    // "unix:<socket>", as libpulse and PULSE_SERVER take it.
    const std::string& serverAddress() const { return server_; }
    // The environment a client program needs to reach this daemon.
    Environment clientEnvironment() const;

    // Runs a client program (pactl, paplay, ...) against this daemon.
    ProcessResult runClient(std::vector<std::string> argv,
                            std::chrono::milliseconds timeLimit = std::chrono::seconds(10)) const;
    // pactl load-module; the module's index. Throws on failure.
    std::uint32_t loadModule(const std::string& name, const std::string& arguments) const;
    void unloadModule(std::uint32_t index) const;
    void setDefaultSink(const std::string& name) const;
    void setDefaultSource(const std::string& name) const;

    // The virtual device as the application expects it (a null sink
    // "Tessarine Audio" and a source "Tessarine Audio" remapped from its
    // monitor), a second null sink "Speakers" for the learner's speakers;
    // the virtual source becomes the default input, the speakers the default
    // output.
    void loadTessarineDevices(int rate = 48000, int channels = 2) const;
    // Plays a sound file to a sink and waits for the end (paplay).
    void play(const std::filesystem::path& file, const std::string& sink,
              std::chrono::milliseconds timeLimit = std::chrono::seconds(30)) const;

    // The daemon's process (to stop and continue it, say).
    pid_t pid() const { return process_->pid(); }

    // What the daemon has written to its log so far.
    std::string log() const;

private:
    TempDir dir_;
    std::string server_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tessarine::testsupport
