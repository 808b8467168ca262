/*
 * Keeps a connection to the sound server on a thread of its own and tells the handler when sinks
 * or sources come or go. For each connection run() builds a main loop and a context, iterates
 * until the context ends or the destructor asks for a stop, then tears both down and waits before
 * the next try. The libpulse callbacks fire inside that iteration, so the handler runs on the same
 * thread. handlerMutex_ guards the handler, loopMutex_ the stop flag and the loop pointer.
 */
#include "platform/pulse/PulseDeviceEvents.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace tessarine {

namespace {

// One connection's state, on the connection's thread.
struct Connection {
    PulseDeviceEvents* owner = nullptr;
    bool ended = false;
};

void deviceChanged(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    // The event packs the kind with the object it concerns: a removed source arrives as 0x21 and
    // masks to 0x20, REMOVE.
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A device's volume or port changing is no device coming or going.
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        static_cast<Connection*>(userdata)->owner->tell(AudioDeviceEvents::Change::devices);
}

void stateChanged(pa_context* context, void* userdata) {
    auto* connection = static_cast<Connection*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Set before subscribing, so the callback is in place when the first event arrives.
            pa_context_set_subscribe_callback(context, &deviceChanged, userdata);
            const auto mask =
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
            if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            // A server that answers again has its devices anew.
            connection->owner->tell(AudioDeviceEvents::Change::serverAnswered);
            break;
        }
        case PA_CONTEXT_FAILED:
        // Only marks the end; run() sees the flag once the iteration returns and does the teardown
        // outside the callback.
        case PA_CONTEXT_TERMINATED: connection->ended = true; break;
        default: break;
    }
}

}  // namespace

PulseDeviceEvents::PulseDeviceEvents(std::string server, Duration retryInterval)
    : server_(std::move(server)), retryInterval_(retryInterval) {}

PulseDeviceEvents::~PulseDeviceEvents() {
    {
        std::lock_guard lock(loopMutex_);
        stopping_ = true;
        // run() clears loop_ under this mutex before freeing the loop, so the wakeup cannot reach
        // a freed one.
        if (loop_) pa_mainloop_wakeup(loop_);
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PulseDeviceEvents::watch(Handler handler) {
    const bool start = static_cast<bool>(handler);
    {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }
    if (start && !thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void PulseDeviceEvents::tell(Change change) {
    // Held during the call, so once watch() returns the earlier handler is no longer running; a
    // handler must not call watch() itself.
    std::lock_guard lock(handlerMutex_);
    if (handler_) handler_(change);
}

bool PulseDeviceEvents::stopping() {
    std::lock_guard lock(loopMutex_);
    return stopping_;
}

void PulseDeviceEvents::run() {
    while (!stopping()) {
        pa_mainloop* loop = pa_mainloop_new();
        if (!loop) return;
        {
            std::lock_guard lock(loopMutex_);
            loop_ = loop;
        }
        Connection connection{this, false};
        pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tessarine AI device watch");
        if (context) {
            pa_context_set_state_callback(context, &stateChanged, &connection);
            if (pa_context_connect(context, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                   nullptr) >= 0) {
                // Blocks until the server says something or the destructor
                // wakes the loop.
                while (!connection.ended && !stopping())
                    if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
            }
            // Disconnecting changes the context's state, so the callbacks go first.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        {
            std::lock_guard lock(loopMutex_);
            loop_ = nullptr;
        }
        pa_mainloop_free(loop);
        // The server is gone (or never answered): try again a moment later.
        std::unique_lock lock(loopMutex_);
        // The predicate ends the wait at once when the stop came before it began.
        stopped_.wait_for(lock, std::chrono::duration_cast<std::chrono::milliseconds>(retryInterval_),
                          [this] { return stopping_; });
    }
}

}  // namespace tessarine
