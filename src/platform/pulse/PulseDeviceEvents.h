#pragma once
// The sound server's devices coming and going, told from a connection of
// its own: every sink or source added or removed, and every new connection
// (the server started again: all its devices are new). When the server goes
// away, the connection is tried again every `retryInterval` until it answers.
//
// Threads: the connection runs on a thread of its own, started by the first
// watch() with a handler and ended by the destructor; the handler is called
// there (see AudioDeviceEvents).

#include "platform/AudioDeviceEvents.h"
#include "platform/Clock.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct pa_mainloop;

namespace tessarine {

class PulseDeviceEvents final : public AudioDeviceEvents {
public:
    // `server` as libpulse takes it; empty for its own choice ($PULSE_SERVER,
    // then the user's server). Never spawns a server.
    explicit PulseDeviceEvents(std::string server = {}, Duration retryInterval = seconds(0.25));
    ~PulseDeviceEvents() override;
    PulseDeviceEvents(const PulseDeviceEvents&) = delete;
    PulseDeviceEvents& operator=(const PulseDeviceEvents&) = delete;

    void watch(Handler handler) override;

    // Called on the connection's thread by the libpulse callbacks.
    void tell(Change change);

private:
    void run();
    bool stopping();

    const std::string server_;
    const Duration retryInterval_;

    std::mutex handlerMutex_;
    Handler handler_;

    std::mutex loopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    pa_mainloop* loop_ = nullptr;  // the connection's, while it runs
    std::thread thread_;
};

}  // namespace tessarine
