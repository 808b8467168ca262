#pragma once
// PipeWire's PulseAudio service for tests, as a learner's desktop runs it but
// without systemd: pipewire, its session manager WirePlumber and
// pipewire-pulse started as plain processes on a session bus of their own
// (PrivateSessionBus), with a private runtime folder and private XDG config,
// data and state homes. The system's configuration (/usr/share/pipewire,
// /usr/share/wireplumber) applies as installed; the user's configuration is
// read from configHome(). There is no sound card: the only sink at start is
// pipewire-pulse's "auto_null", until a test makes its own (null sinks
// through loadModule, or objects in the configuration). Stopped, with its
// folders removed, when the object goes; works as root.
//
//   if (auto missing = PipeWireServer::missingProgram()) GTEST_SKIP() << *missing;
//   PipeWireServer server;
//   server.loadTessarineDevices();
//
// Like PrivateSessionBus, points this process's DBUS_SESSION_BUS_ADDRESS at
// the servers' bus for the object's lifetime.

#include "support/PulseProtocolServer.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessarine::testsupport {

class PrivateSessionBus;

class PipeWireServer final : public PulseProtocolServer {
public:
    struct Options {
        // The user's configuration folder ($XDG_CONFIG_HOME) that the three
        // programs read (pipewire/pipewire.conf.d,
        // pipewire/pipewire-pulse.conf.d, wireplumber/); a private empty one
        // when empty.
        std::filesystem::path configHome;
    };

    // A sentence naming the program that is not installed, or none.
    static std::optional<std::string> missingProgram();

    // Starts the three programs and waits (at most 60 s) until the
    // PulseAudio service answers and WirePlumber has published the default
    // devices; throws std::runtime_error with their logs otherwise.
    PipeWireServer() : PipeWireServer(Options{}) {}
    explicit PipeWireServer(Options options);
    ~PipeWireServer() override;

    Kind kind() const override { return Kind::pipeWire; }
    const std::string& serverAddress() const override { return server_; }
    Environment clientEnvironment() const override;
    // pipewire-pulse's process.
    pid_t pid() const override;
    void stop() override;
    // The three programs again, on the same configuration and WirePlumber's
    // saved state (the learner's default devices).
    void restart() override;
    // The three programs' logs, each under a heading.
    std::string log() const override;
    // As systemd's user units do: pipewire ended takes the two others with
    // it (WirePlumber is bound to it, pipewire-pulse loses its server), and
    // all three start again; pipewire-pulse or WirePlumber ended alone is
    // started again alone. Each program's log goes on in its file.
    std::optional<Respawn> respawnEnded() override;

    const std::filesystem::path& configHome() const { return configHome_; }

private:
    void launch();
    void startPipeWire();
    void startWirePlumber();
    void startPulseService();
    // Until the PulseAudio service answers and WirePlumber has made the
    // "default" metadata; throws when a program ends or after 60 s.
    void waitUntilReady();
    void removeLeftovers(bool ofPipeWire);
    std::runtime_error failure(const std::string& what) const;
    Environment serverEnvironment() const;

    TempDir dir_;
    std::filesystem::path configHome_;
    std::string server_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
    std::unique_ptr<ChildProcess> pulse_;
    // The logs up to the last respawn (the programs started again write
    // their files anew).
    std::string logsBeforeRespawn_;
};

}  // namespace tessarine::testsupport
