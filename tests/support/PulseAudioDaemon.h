#pragma once
// A private PulseAudio daemon for tests: its own runtime folder, home and
// socket, no system configuration, never exiting on idle, stopped (and its
// folders removed) when the object goes. Clients reach it through
// serverAddress(); the test's own environment is left alone.
//
//   if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
//   PulseAudioDaemon daemon;
//   daemon.loadTessarineDevices();

#include "support/PulseProtocolServer.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessarine::testsupport {

class PulseAudioDaemon final : public PulseProtocolServer {
public:
    static constexpr const char* kMissingMessage =
        "pulseaudio is not installed; scripts/setup installs it (package pulseaudio)";

    // The daemon program, or none when it is not installed.
    static std::optional<std::filesystem::path> binary();

    // Starts the daemon and waits (at most 60 s) until it answers; throws
    // std::runtime_error with its log otherwise.
    PulseAudioDaemon();
    ~PulseAudioDaemon() override;

    Kind kind() const override { return Kind::pulseAudio; }
    const std::string& serverAddress() const override { return server_; }
    Environment clientEnvironment() const override;
    // The daemon's process.
    pid_t pid() const override { return process_ ? process_->pid() : -1; }
    // Whether the daemon still runs (it may abort by itself).
    bool isRunning() const { return process_ && process_->isRunning(); }
    void stop() override;
    // The same script on the same folders: every module loaded since is gone.
    void restart() override;
    std::string log() const override;
    std::optional<Respawn> respawnEnded() override;

private:
    void launch();

    TempDir dir_;
    std::string server_;
    std::unique_ptr<ChildProcess> process_;
    // The logs up to the last respawn (the programs started again write
    // their files anew).
    std::string logsBeforeRespawn_;
};

}  // namespace tessarine::testsupport
