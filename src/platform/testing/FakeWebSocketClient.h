#pragma once
// A WebSocket client without a network, for tests. Every socket it opens is
// recorded as a FakeWebSocketConnection through which the test reads what
// was sent and plays the peer: open, text and binary frames, failures and
// closes, delivered on the test's own thread. Send completions run at once on
// the sending thread (unlike a real client, which has a delivery thread of
// its own). Thread-safe.

#include "platform/WebSocket.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class FakeWebSocketConnection {
public:
    FakeWebSocketConnection(WebSocketRequest request, WebSocketListener listener);

    const WebSocketRequest& request() const { return request_; }
    // The text frames sent so far, in order (before the open too).
    std::vector<std::string> sentTexts() const;
    // The close code of cancel(); none while the socket is live.
    std::optional<int> cancelCode() const;
    bool isCancelled() const { return cancelCode().has_value(); }

    // Plays the peer. Each call runs the listener on the calling thread and
    // returns false, doing nothing, once the socket is cancelled.
    bool deliverOpen();
    bool deliverText(const std::string& text);
    bool deliverBinary(const std::vector<std::uint8_t>& data);
    bool deliverFailure(const std::string& description);
    bool deliverClose(int closeCode);

    // From now on sends complete with this error (none: they succeed); the
    // frames are still recorded.
    void failSends(std::optional<std::string> error);

    // The WebSocket side.
    void send(std::string text, const WebSocket::SendCompletion& completion);
    void cancel(int closeCode);

private:
    bool live() const;

    const WebSocketRequest request_;
    const WebSocketListener listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
    std::optional<int> cancelCode_;
    std::optional<std::string> sendError_;
};

class FakeWebSocketClient final : public WebSocketClient {
public:
    std::unique_ptr<WebSocket> open(WebSocketRequest request, WebSocketListener listener) override;

    std::size_t connectionCount() const;
    // The connection opened `index`-th (from 0); throws when there is none.
    std::shared_ptr<FakeWebSocketConnection> connection(std::size_t index) const;
    std::shared_ptr<FakeWebSocketConnection> lastConnection() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeWebSocketConnection>> connections_;
};

}  // namespace tessarine::testing
