#pragma once
// A private sound server for tests that speaks the PulseAudio protocol: a
// PulseAudio daemon (PulseAudioDaemon) or PipeWire's PulseAudio service
// (PipeWireServer). Tests that hold for both take the kind as a parameter:
//
//   if (auto missing = PulseProtocolServer::missingProgram(kind)) GTEST_SKIP() << *missing;
//   auto server = PulseProtocolServer::start(kind);
//   server->loadModule("module-null-sink", "sink_name=speakers");
//
// Clients (the program, pactl, paplay) reach it through serverAddress() or
// clientEnvironment(); the test's own environment is left alone. Both
// classes have the same members, default constructors included, so a
// template over the server class takes either.

#include "support/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class PulseProtocolServer {
public:
    enum class Kind { pulseAudio, pipeWire };

    // How long the tests let a server apply a change after it has answered
    // (pulse::PulseConnectionOptions::settleLimit): PipeWire's session
    // manager can take seconds over it on a loaded machine, where the
    // program's own limit is short.
    static constexpr std::chrono::seconds kSettleLimit{30};

    // The objects loadTessarineDevices() makes.
    static constexpr const char* kVirtualSink = "tessarine_audio";          // "Tessarine Audio"
    static constexpr const char* kVirtualSource = "tessarine_audio_input";  // "Tessarine Audio", from its monitor
    static constexpr const char* kSpeakersSink = "speakers";                // "Speakers"

    // "PulseAudio" or "PipeWire" (test names, messages).
    static const char* name(Kind kind);
    // A sentence naming the program that is missing for that kind, or none.
    static std::optional<std::string> missingProgram(Kind kind);
    // Starts a server of that kind with its defaults (see each class).
    static std::unique_ptr<PulseProtocolServer> start(Kind kind);

    virtual ~PulseProtocolServer() = default;
    PulseProtocolServer(const PulseProtocolServer&) = delete;
    PulseProtocolServer& operator=(const PulseProtocolServer&) = delete;

    virtual Kind kind() const = 0;
    // "unix:<socket>", as libpulse and PULSE_SERVER take it.
    virtual const std::string& serverAddress() const = 0;
    // The environment a client program needs to reach this server.
    virtual Environment clientEnvironment() const = 0;
    // The process that answers the PulseAudio clients (to stop and continue
    // it, say).
    virtual pid_t pid() const = 0;
    // Stops the server (what the destructor does); clients find nothing
    // there until restart().
    virtual void stop() = 0;
    // Stops the server if it runs and starts it again on the same folders,
    // configuration and saved state, as a learner's restart of the sound
    // server does: what was loaded at run time is gone, what the
    // configuration makes is back. Waits as the constructor does; throws
    // std::runtime_error with the log otherwise.
    virtual void restart() = 0;
    // What the server has written to its log so far.
    virtual std::string log() const = 0;

    // A server program that ended by itself, started again.
    struct Respawn {
        // What ended and how ("pipewire-pulse was ended by signal 11 (SEGV)").
        std::string what;
        // The PulseAudio service itself started again: what was loaded at
        // run time is gone (the learner's configuration makes it again).
        bool devicesLost = true;
    };
    // What a learner's session does when a server program ends by itself
    // (the user units' Restart=on-failure, and PipeWire's socket activation
    // of its PulseAudio service for a clean exit): the programs that ended,
    // and those that end with them, started again, waiting as the
    // constructor does. None when every program still runs, or the server
    // was stopped on purpose (stop()).
    virtual std::optional<Respawn> respawnEnded() = 0;

    // Runs a client program (pactl, paplay, ...) against this server. The
    // limit is wide: a server that has just started, on a machine running
    // many tests, can take seconds over a request (PipeWire's null sink
    // answers once its node is made).
    ProcessResult runClient(std::vector<std::string> argv,
                            std::chrono::milliseconds timeLimit = std::chrono::seconds(45)) const;
    // pactl load-module; the module's index. Throws on failure.
    std::uint32_t loadModule(const std::string& name, const std::string& arguments) const;
    void unloadModule(std::uint32_t index) const;
    void setDefaultSink(const std::string& name) const;
    void setDefaultSource(const std::string& name) const;
    // The names pactl lists (pactl list short sinks / sources), in its order;
    // the sinks' monitors are among the sources.
    std::vector<std::string> sinkNames() const;
    std::vector<std::string> sourceNames() const;

    // The virtual device as the application expects it (a null sink
    // "Tessarine Audio" and a source "Tessarine Audio" remapped from its
    // monitor), a second null sink "Speakers" for the learner's speakers;
    // the virtual source becomes the default input, the speakers the default
    // output.
    void loadTessarineDevices(int rate = 48000, int channels = 2) const;
    // A microphone of the machine: a source of its own, not a sink's monitor
    // (PulseAudio's module-null-source; on PipeWire, which lacks it, a null
    // node of the class Audio/Source/Virtual).
    void loadMicrophone(const std::string& name, const std::string& description) const;
    // Plays a sound file to a sink and waits for the end (paplay).
    void play(const std::filesystem::path& file, const std::string& sink,
              std::chrono::milliseconds timeLimit = std::chrono::seconds(30)) const;

protected:
    PulseProtocolServer() = default;
};

void PrintTo(PulseProtocolServer::Kind kind, std::ostream* out);

}  // namespace tessarine::testsupport
