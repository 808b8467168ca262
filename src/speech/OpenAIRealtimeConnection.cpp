/*
 * Keeps one connection current at a time by number: begin() hands out the id, open() attaches a
 * socket to it, and losses or confirmations carrying another id change nothing. recordLoss() and
 * recordRefusal() share lossHandledFor_, so whichever comes first for an id settles it. begin()
 * has to come before open(), which keeps a socket only for the current id.
 */
#include "speech/OpenAIRealtimeConnection.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessarine {

OpenAIRealtimeConnection::OpenAIRealtimeConnection(WebSocketClient& webSockets, const Clock& clock)
    : webSockets_(webSockets), clock_(clock) {}

OpenAIRealtimeConnection::SocketId OpenAIRealtimeConnection::begin(bool isReconnect) {
    std::lock_guard lock(mutex_);
    if (!isReconnect) consecutiveFailures_ = 0;
    sessionConfirmedAt_.reset();
    currentId_ = ++lastId_;
    return currentId_;
}

void OpenAIRealtimeConnection::open(SocketId id, WebSocketRequest request, WebSocketListener listener) {
    // Opened before the lock is taken, so a listener that calls back into this object at once
    // cannot deadlock on mutex_.
    std::shared_ptr<WebSocket> opened = webSockets_.open(std::move(request), std::move(listener));
    std::lock_guard lock(mutex_);
    if (currentId_ == id) socket_ = std::move(opened);
}

std::shared_ptr<WebSocket> OpenAIRealtimeConnection::detach() {
    std::lock_guard lock(mutex_);
    currentId_ = 0;
    return std::exchange(socket_, nullptr);
}

std::shared_ptr<WebSocket> OpenAIRealtimeConnection::socket() const {
    std::lock_guard lock(mutex_);
    return socket_;
}

bool OpenAIRealtimeConnection::hasSocket() const {
    std::lock_guard lock(mutex_);
    return socket_ != nullptr;
}

bool OpenAIRealtimeConnection::isCurrent(SocketId id) const {
    std::lock_guard lock(mutex_);
    return id != 0 && id == currentId_;
}

void OpenAIRealtimeConnection::confirm(SocketId id) {
    std::lock_guard lock(mutex_);
    if (id == currentId_ && !sessionConfirmedAt_) sessionConfirmedAt_ = clock_.now();
}

OpenAIRealtimeConnection::Loss OpenAIRealtimeConnection::recordLoss(SocketId id, bool recognizing) {
    std::lock_guard lock(mutex_);
    Loss loss;
    if (id == 0 || id != currentId_ || lossHandledFor_ == id) return loss;
    lossHandledFor_ = id;
    if (!recognizing) return loss;
    // Earlier losses are cleared before this one is counted, so a stable session is followed by
    // the 1 s delay.
    if (sessionConfirmedAt_ && clock_.now() - *sessionConfirmedAt_ >= seconds(kStableSessionSeconds))
        consecutiveFailures_ = 0;
    ++consecutiveFailures_;
    if (consecutiveFailures_ > kMaxReconnectAttempts) {
        loss.outcome = Loss::Outcome::giveUp;
    } else {
        loss.outcome = Loss::Outcome::reconnect;
        // Losses 1 to 5 give 1, 2, 4, 8 and 16 s; the sixth gives up.
        loss.delay = std::min(kFirstReconnectDelay * std::pow(2.0, consecutiveFailures_ - 1), kMaxReconnectDelay);
    }
    return loss;
}

bool OpenAIRealtimeConnection::recordRefusal(SocketId id, bool recognizing) {
    std::lock_guard lock(mutex_);
    if (id == 0 || id != currentId_ || lossHandledFor_ == id) return false;
    lossHandledFor_ = id;
    return recognizing;
}

}  // namespace tessarine
