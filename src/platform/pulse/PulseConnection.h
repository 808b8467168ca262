#pragma once
// One client connection to a PulseAudio server (or PipeWire's PulseAudio
// service) on a threaded main loop, with bounded waits and the few reads of
// the server's objects this program needs. Internal to platform/pulse/.
//
// Threads: the main loop runs on its own thread and calls the stream and
// operation callbacks there, holding the loop's lock. Every other call needs
// the lock (PulseConnection::Lock) and may come from any thread.

#include "platform/Clock.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::pulse {

struct PulseConnectionOptions {
    // Server address as libpulse takes it ("unix:/run/user/1000/pulse/native");
    // empty for libpulse's own choice ($PULSE_SERVER, then the user's server).
    std::string server;
    std::string applicationName = "Tessarine AI";
    // Longest wait for the server to answer one request.
    Duration timeout = seconds(5);
    // Longest wait for what the server applies a moment after it has
    // answered (askUntil).
    Duration settleLimit = seconds(2);
};

class PulseConnection {
public:
    explicit PulseConnection(PulseConnectionOptions options);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseConnection& connection_;
    };

    // Connects, or connects again after a failure; true when the connection
    // is ready. Never spawns a server. Lock held.
    bool ensureReady();
    bool isReady() const;
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* mainloop() const { return mainloop_; }

    // Wakes a waiter; for callbacks on the loop thread.
    void signal();
    // Waits, lock held, until `done` answers true, the timeout passes or the
    // connection fails. True when done.
    bool waitUntil(const std::function<bool()>& done);
    // Waits for an operation whose callback sets `done`; cancels it (so its
    // callback never runs) when it does not finish in time. Takes the
    // operation's reference. Lock held.
    bool await(pa_operation* operation, const bool& done);

    // Asks again, every 10 ms, until `reached` answers true (its own round
    // trips to the server) or the options' settleLimit passes; true when
    // reached. For what
    // PipeWire's PulseAudio service applies a moment after it has answered:
    // the default device goes through the session manager, a module's
    // devices and streams come one by one. Lock held (released between
    // tries).
    bool askUntil(const std::function<bool()>& reached);

    // The server's error code for the last failure (PA_ERR_*), never 0.
    int lastError() const;

private:
    void disconnect();
    static void contextStateChanged(pa_context* context, void* userdata);

    PulseConnectionOptions options_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// What this program reads of the server's objects.
struct PulseSink {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::optional<std::string> description;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    std::string monitorSourceName;
    bool isAggregate = false;  // carries the aggregate mark (see PulseAudioSystem)
};

struct PulseSource {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::optional<std::string> description;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    bool isMonitor = false;
};

struct PulseModule {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string argument;
};

struct PulseSinkInput {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::uint32_t ownerModule = PA_INVALID_INDEX;
};

struct PulseServerInfo {
    std::string defaultSinkName;
    std::string defaultSourceName;
    // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)" from pipewire-pulse.
    std::string serverName;
    std::string serverVersion;
};

// Property marking the null sinks that stand for aggregate devices.
inline constexpr const char* kAggregateProperty = "tessarine.aggregate";

// Reads; none when the server does not answer. Lock held, connection ready.
std::optional<std::vector<PulseSink>> listSinks(PulseConnection& c);
std::optional<std::vector<PulseSource>> listSources(PulseConnection& c);
std::optional<std::vector<PulseModule>> listModules(PulseConnection& c);
std::optional<std::vector<PulseSinkInput>> listSinkInputs(PulseConnection& c);
std::optional<PulseSink> sinkByIndex(PulseConnection& c, std::uint32_t index);
std::optional<PulseSink> sinkByName(PulseConnection& c, const std::string& name);
std::optional<PulseSource> sourceByIndex(PulseConnection& c, std::uint32_t index);
std::optional<PulseSource> sourceByName(PulseConnection& c, const std::string& name);
std::optional<PulseModule> moduleByIndex(PulseConnection& c, std::uint32_t index);
std::optional<PulseServerInfo> serverInfo(PulseConnection& c);

// Changes; 0 on success, else the server's error code.
int setDefaultSink(PulseConnection& c, const std::string& name);
int setDefaultSource(PulseConnection& c, const std::string& name);
// Sets every channel of the sink to `volume`.
int setSinkVolume(PulseConnection& c, std::uint32_t sinkIndex, std::uint32_t channels, pa_volume_t volume);
// The new module's index, or the error code.
struct LoadResult {
    int error = 0;
    std::uint32_t index = PA_INVALID_INDEX;
};
LoadResult loadModule(PulseConnection& c, const std::string& name, const std::string& argument);
int unloadModule(PulseConnection& c, std::uint32_t index);

// Module arguments in the server's key=value syntax: the value of `key`, with
// quotes and escapes removed; none when absent.
std::optional<std::string> moduleArgument(const std::string& arguments, const std::string& key);

}  // namespace tessarine::pulse
