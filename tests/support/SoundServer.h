#pragma once
// A private sound server for the tests of the program, whichever kind it
// is: PulseAudio (PulseAudioDaemon) or PipeWire's PulseAudio service
// (PipeWireServer), or another server that answers the PulseAudio protocol
// and has the same shape (serverAddress, runClient, loadModule,
// setDefaultSink, setDefaultSource, play, log, loadTessarineDevices,
// loadMicrophone; see PulseProtocolServer). A table of tests takes
// PrivateSoundServer as a parameter; a new kind is one more row of
// privateSoundServers().
//
//   for (const PrivateSoundServer& kind : privateSoundServers())
//       if (const auto missing = kind.missing()) GTEST_SKIP() << *missing;
//   std::unique_ptr<SoundServer> server = kind.start();

#include "platform/Text.h"
#include "support/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class SoundServer {
public:
    virtual ~SoundServer() = default;
    // "unix:<socket>", as PULSE_SERVER takes it.
    virtual const std::string& serverAddress() const = 0;
    // Runs a client program (pactl, paplay, ...) against the server; the
    // limit is as wide as PulseProtocolServer::runClient's.
    virtual ProcessResult runClient(std::vector<std::string> argv,
                                    std::chrono::milliseconds timeLimit = std::chrono::seconds(45)) const = 0;
    // pactl load-module; the module's index. Throws on failure.
    virtual std::uint32_t loadModule(const std::string& name, const std::string& arguments) const = 0;
    virtual void setDefaultSink(const std::string& name) const = 0;
    virtual void setDefaultSource(const std::string& name) const = 0;
    // Plays a sound file to a sink and waits for the end.
    virtual void play(const std::filesystem::path& file, const std::string& sink,
                      std::chrono::milliseconds timeLimit = std::chrono::seconds(30)) const = 0;
    // What the server has logged so far.
    virtual std::string log() const = 0;
    // The process that answers the clients: SIGSTOP makes it a server that
    // no longer answers, SIGCONT brings it back.
    virtual pid_t pid() const = 0;
    // The virtual device as the program expects it and the learner's
    // speakers, the defaults (see PulseAudioDaemon::loadTessarineDevices).
    virtual void loadTessarineDevices() const = 0;
    // A microphone of the machine, a source of its own (see
    // PulseProtocolServer::loadMicrophone).
    virtual void loadMicrophone(const std::string& name, const std::string& description) const = 0;
    // A server program that ended by itself started again, as the learner's
    // session does: what ended, and whether the devices loaded at run time
    // went with it (see PulseProtocolServer::respawnEnded). None when all run.
    struct Respawn {
        std::string what;
        bool devicesLost = true;
    };
    virtual std::optional<Respawn> respawnEnded() = 0;

    // Read back with pactl: the default sink's and source's names ("" when
    // unreadable), the loaded modules ("<index> <name> <argument>" lines) and
    // the sinks' names.
    std::string defaultSink() const { return trimmed(runClient({"pactl", "get-default-sink"}).output); }
    std::string defaultSource() const { return trimmed(runClient({"pactl", "get-default-source"}).output); }
    std::string modules() const { return runClient({"pactl", "list", "short", "modules"}).output; }
    std::string sinks() const { return runClient({"pactl", "list", "short", "sinks"}).output; }

private:
    static std::string trimmed(const std::string& text) { return std::string(text::trimmedEnd(text, "\n ")); }
};

// Any server class of that shape as a SoundServer.
template <typename Daemon>
class SoundServerOf final : public SoundServer {
public:
    const std::string& serverAddress() const override { return daemon_.serverAddress(); }
    ProcessResult runClient(std::vector<std::string> argv, std::chrono::milliseconds timeLimit) const override {
        return daemon_.runClient(std::move(argv), timeLimit);
    }
    std::uint32_t loadModule(const std::string& name, const std::string& arguments) const override {
        return daemon_.loadModule(name, arguments);
    }
    void setDefaultSink(const std::string& name) const override { daemon_.setDefaultSink(name); }
    void setDefaultSource(const std::string& name) const override { daemon_.setDefaultSource(name); }
    void play(const std::filesystem::path& file, const std::string& sink,
              std::chrono::milliseconds timeLimit) const override {
        daemon_.play(file, sink, timeLimit);
    }
    std::string log() const override { return daemon_.log(); }
    pid_t pid() const override { return daemon_.pid(); }
    void loadTessarineDevices() const override { daemon_.loadTessarineDevices(); }
    void loadMicrophone(const std::string& name, const std::string& description) const override {
        daemon_.loadMicrophone(name, description);
    }

    std::optional<Respawn> respawnEnded() override {
        auto respawn = daemon_.respawnEnded();
        if (!respawn) return std::nullopt;
        return Respawn{.what = respawn->what, .devicesLost = respawn->devicesLost};
    }

    Daemon& daemon() { return daemon_; }

private:
    Daemon daemon_;
};

struct PrivateSoundServer {
    const char* name;
    // Why this kind cannot run here (its programs missing), or none.
    std::function<std::optional<std::string>()> missing;
    // Starts a private server of this kind; throws std::runtime_error.
    std::function<std::unique_ptr<SoundServer>()> start;
};

// Every kind the tests run on, PulseAudio first.
const std::vector<PrivateSoundServer>& privateSoundServers();
const PrivateSoundServer& pulseAudioServer();

}  // namespace tessarine::testsupport
