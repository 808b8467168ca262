#pragma once
// The remote realtime engine's connection: the current WebSocket, the
// identity of each connection opened (events of an older one are ignored),
// and the reconnection rule. After a lost connection the first attempt comes
// after 1 s, each further one after twice the delay, at most 30 s; after
// kMaxReconnectAttempts losses in a row the run ends. The count starts again
// only once a session the service confirmed has stayed open for
// kStableSessionSeconds, so a service that accepts and then drops every
// connection is not dialled for ever. The failure and the close of one
// connection make one loss.
//
// Every member may be called from any thread (the socket's delivery thread,
// the main thread, the audio queue); the state sits behind one short-held
// mutex, never held while a socket is called.

#include "platform/Clock.h"
#include "platform/WebSocket.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tessarine {

class OpenAIRealtimeConnection {
public:
    using SocketId = std::uint64_t;  // 0: no socket

    static constexpr int kMaxReconnectAttempts = 5;
    static constexpr double kFirstReconnectDelay = 1.0;
    static constexpr double kMaxReconnectDelay = 30.0;
    static constexpr double kStableSessionSeconds = 30.0;

    OpenAIRealtimeConnection(WebSocketClient& webSockets, const Clock& clock);

    // A new connection's identity, made current; a first start (not a
    // reconnect) also starts the count of losses again.
    SocketId begin(bool isReconnect);
    // Opens the socket for the connection `id`; kept only while `id` is
    // still current.
    void open(SocketId id, WebSocketRequest request, WebSocketListener listener);
    // Takes the socket away; no connection is current afterwards.
    std::shared_ptr<WebSocket> detach();
    std::shared_ptr<WebSocket> socket() const;
    bool hasSocket() const;
    bool isCurrent(SocketId id) const;

    // The service confirmed the session of `id` (or sent text on it).
    void confirm(SocketId id);

    struct Loss {
        enum class Outcome { ignored, reconnect, giveUp };
        Outcome outcome = Outcome::ignored;
        double delay = kFirstReconnectDelay;  // seconds, for reconnect
    };
    // A loss of the connection `id` while `recognizing`.
    Loss recordLoss(SocketId id, bool recognizing);
    // A close that refuses the session: true when it ends the current run.
    bool recordRefusal(SocketId id, bool recognizing);

private:
    WebSocketClient& webSockets_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<WebSocket> socket_;
    SocketId currentId_ = 0;
    SocketId lastId_ = 0;
    SocketId lossHandledFor_ = 0;
    int consecutiveFailures_ = 0;
    // When the service first confirmed the current socket's session.
    std::optional<TimePoint> sessionConfirmedAt_;
};

}  // namespace tessarine
