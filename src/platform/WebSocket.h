#pragma once
// Client WebSockets: a connection opened from a request, text frames sent in
// order, and what the peer does reported to a listener.
//
// Threading: a client delivers every listener call and send completion of its
// sockets on its own delivery thread (never the caller's), one call at a time
// per socket, in the order things happened. All members may be called from
// any thread. Once cancel() has returned, no listener call and no completion
// of that socket starts any more; a socket must not outlive its client.
//
// Implementations: QtWebSocketClient (platform/qtnet/) and
// testing::FakeWebSocketClient.

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine {

struct WebSocketRequest {
    std::string url;  // "ws://…" or "wss://…"
    // Request headers of the caller's own, added to those of the handshake.
    std::vector<std::pair<std::string, std::string>> headers;
    // Bound on the opening handshake; a connection not open by then fails.
    Duration openTimeout = seconds(60);
    // Bound on one incoming frame and on one incoming message, in bytes. A
    // peer that sends more is refused as soon as the frame's header says so:
    // the connection is closed with 1009 ("message too big"), onClose gets
    // that code, and nothing of the message reaches the listener.
    std::int64_t maxIncomingMessageBytes = kDefaultMaxIncomingMessageBytes;

    static constexpr std::int64_t kDefaultMaxIncomingMessageBytes = 16 * 1024 * 1024;
};

// Close codes of the WebSocket standard that callers use.
namespace webSocketCloseCode {
inline constexpr int normalClosure = 1000;
inline constexpr int goingAway = 1001;
// A message above the receiver's bound.
inline constexpr int messageTooBig = 1009;
// Never sent on the wire: cancel() with it drops the connection without a
// close frame.
inline constexpr int abnormalClosure = 1006;
}  // namespace webSocketCloseCode

struct WebSocketListener {
    std::function<void()> onOpen;
    std::function<void(std::string text)> onText;
    std::function<void(std::vector<std::uint8_t> data)> onBinary;
    // The connection could not be made, or receiving failed. onClose may
    // follow for the same connection.
    std::function<void(std::string description)> onFailure;
    // The connection has ended (closed by the peer, or lost): the close code
    // the peer sent, or 1006 when none came.
    std::function<void(int closeCode)> onClose;
};

class WebSocket {
public:
    // Called with none when the frame was handed to the connection, or with
    // a description of the failure.
    using SendCompletion = std::function<void(const std::optional<std::string>& error)>;

    // Destroying a socket that is still open cancels it with "going away".
    virtual ~WebSocket() = default;

    // Sends one text frame. Frames sent before the connection is open wait,
    // in order, until it is. The completion may be empty.
    virtual void sendText(std::string text, SendCompletion completion) = 0;

    // Ends the connection with the close code and no reason (1006: dropped
    // without a close frame). Frames still waiting are discarded. Idempotent.
    virtual void cancel(int closeCode) = 0;
};

class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // Starts connecting at once; the outcome reaches the listener.
    virtual std::unique_ptr<WebSocket> open(WebSocketRequest request, WebSocketListener listener) = 0;
};

}  // namespace tessarine
