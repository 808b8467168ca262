#pragma once
// WebSockets on Qt WebSockets. "wss://" goes through Qt's TLS with the
// system's trusted certificates: the peer is always verified and a
// certificate error ends the connection.
//
// The client runs one network thread with its own event loop; its sockets
// live there and deliver every listener call and send completion there. A
// QCoreApplication (or QApplication) must exist for as long as the client
// does, and every socket must be destroyed before its client.

#include "platform/WebSocket.h"

#include <memory>

namespace tessarine {

class QtWebSocketClient final : public WebSocketClient {
public:
    QtWebSocketClient();
    ~QtWebSocketClient() override;
    QtWebSocketClient(const QtWebSocketClient&) = delete;
    QtWebSocketClient& operator=(const QtWebSocketClient&) = delete;

    std::unique_ptr<WebSocket> open(WebSocketRequest request, WebSocketListener listener) override;

    struct NetworkThread;

private:
    std::shared_ptr<NetworkThread> thread_;
};

}  // namespace tessarine
