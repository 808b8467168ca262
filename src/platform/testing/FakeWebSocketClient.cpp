/*
 * Splits a socket into a handle for the code under test and a connection record for the test,
 * joined by shared ownership. Opening stores the record in the client and returns the handle;
 * sends and cancels pass from handle to record, while the deliver methods call the listener
 * directly. A cancel code, once set, ends both directions. Listeners and completions run with the
 * connection's mutex released, so they can call back into it.
 */
#include "platform/testing/FakeWebSocketClient.h"

#include <stdexcept>

namespace tessarine::testing {

namespace {

class FakeWebSocket final : public WebSocket {
public:
    explicit FakeWebSocket(std::shared_ptr<FakeWebSocketConnection> connection) : connection_(std::move(connection)) {}
    // Dropping the handle cancels the connection, but a code from an earlier cancel() stays. The
    // record itself lives on while the client or a test holds it.
    ~FakeWebSocket() override { connection_->cancel(webSocketCloseCode::goingAway); }

    void sendText(std::string text, SendCompletion completion) override {
        connection_->send(std::move(text), completion);
    }
    void cancel(int closeCode) override { connection_->cancel(closeCode); }

private:
    std::shared_ptr<FakeWebSocketConnection> connection_;
};

}  // namespace

FakeWebSocketConnection::FakeWebSocketConnection(WebSocketRequest request, WebSocketListener listener)
    : request_(std::move(request)), listener_(std::move(listener)) {}

std::vector<std::string> FakeWebSocketConnection::sentTexts() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::optional<int> FakeWebSocketConnection::cancelCode() const {
    std::lock_guard lock(mutex_);
    return cancelCode_;
}

bool FakeWebSocketConnection::live() const {
    std::lock_guard lock(mutex_);
    return !cancelCode_;
}

bool FakeWebSocketConnection::deliverOpen() {
    // live() gives up the mutex before the listener runs, so the listener may send or cancel. A
    // cancel from another thread just after this check does not stop the delivery under way.
    if (!live()) return false;
    if (listener_.onOpen) listener_.onOpen();
    return true;
}

bool FakeWebSocketConnection::deliverText(const std::string& text) {
    if (!live()) return false;
    if (listener_.onText) listener_.onText(text);
    return true;
}

bool FakeWebSocketConnection::deliverBinary(const std::vector<std::uint8_t>& data) {
    if (!live()) return false;
    if (listener_.onBinary) listener_.onBinary(data);
    return true;
}

bool FakeWebSocketConnection::deliverFailure(const std::string& description) {
    if (!live()) return false;
    if (listener_.onFailure) listener_.onFailure(description);
    return true;
}

// Leaves the cancel code unset: after a delivered close the connection still counts as live, and
// further deliveries and sends go through until the handle is cancelled or destroyed.
bool FakeWebSocketConnection::deliverClose(int closeCode) {
    if (!live()) return false;
    if (listener_.onClose) listener_.onClose(closeCode);
    return true;
}

void FakeWebSocketConnection::failSends(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    sendError_ = std::move(error);
}

void FakeWebSocketConnection::send(std::string text, const WebSocket::SendCompletion& completion) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        // The completion is not called for a discarded text.
        if (cancelCode_) return;  // discarded, as a real socket does
        sent_.push_back(std::move(text));
        // Copied under the lock, so a failSends() made by the completion affects later sends, not
        // this one.
        error = sendError_;
    }
    if (completion) completion(error);
}

void FakeWebSocketConnection::cancel(int closeCode) {
    std::lock_guard lock(mutex_);
    // The first code wins: cancel(1000) followed by the handle's destruction still reports 1000.
    if (!cancelCode_) cancelCode_ = closeCode;
}

std::unique_ptr<WebSocket> FakeWebSocketClient::open(WebSocketRequest request, WebSocketListener listener) {
    auto connection = std::make_shared<FakeWebSocketConnection>(std::move(request), std::move(listener));
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handle is returned, so the connection can be found as soon as open()
        // ends.
        connections_.push_back(connection);
    }
    return std::make_unique<FakeWebSocket>(std::move(connection));
}

std::size_t FakeWebSocketClient::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::shared_ptr<FakeWebSocketConnection> FakeWebSocketClient::connection(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= connections_.size()) throw std::out_of_range("no such connection");
    return connections_[index];
}

std::shared_ptr<FakeWebSocketConnection> FakeWebSocketClient::lastConnection() const {
    std::lock_guard lock(mutex_);
    if (connections_.empty()) throw std::out_of_range("no connection yet");
    return connections_.back();
}

}  // namespace tessarine::testing
