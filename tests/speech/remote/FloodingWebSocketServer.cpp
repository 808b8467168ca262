#include "speech/remote/FloodingWebSocketServer.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tessarine::testsupport {

namespace {

// Writes everything, waiting for room; false when the peer went away or
// took nothing for 3 s (a client that stopped reading without closing).
bool sendAll(int fd, const char* data, std::size_t size, std::atomic<std::uint64_t>& written,
             const std::atomic<bool>& stopping) {
    int idle = 0;
    while (size > 0) {
        if (stopping) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (++idle >= 30) return false;
            continue;
        }
        if (p.revents & (POLLERR | POLLHUP)) return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        idle = 0;
        written += static_cast<std::uint64_t>(n);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The request up to its blank line; empty when the peer went away.
std::string readRequest(int fd) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return {};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

std::string headerValue(const std::string& request, const std::string& name) {
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    std::size_t begin = at + 3 + name.size();
    while (begin < request.size() && request[begin] == ' ') ++begin;
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

}  // namespace

FloodingWebSocketServer::FloodingWebSocketServer(std::vector<std::vector<Frame>> scripts)
    : scripts_(std::move(scripts)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

FloodingWebSocketServer::~FloodingWebSocketServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    for (const int fd : open_) ::close(fd);
}

std::string FloodingWebSocketServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/v1/realtime?intent=transcription";
}

void FloodingWebSocketServer::run() {
    std::vector<int> clients;
    while (!stopping_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const int fd : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        // What the clients send is dropped; a client that has gone is
        // watched no more.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char sink[65536];
            if (::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT) <= 0 && errno != EAGAIN)
                std::erase(clients, fds[i].fd);
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        const std::size_t index = static_cast<std::size_t>(accepted_++);
        open_.push_back(fd);
        if (serve(fd, index < scripts_.size() ? scripts_[index] : std::vector<Frame>{}))
            clients.push_back(fd);
        else
            ::shutdown(fd, SHUT_RDWR);
    }
}

bool FloodingWebSocketServer::serve(int fd, const std::vector<Frame>& frames) {
    const std::string request = readRequest(fd);
    if (request.empty()) return false;
    const QByteArray accept =
        QCryptographicHash::hash(QByteArray::fromStdString(headerValue(request, "sec-websocket-key") +
                                                           "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                 QCryptographicHash::Sha1)
            .toBase64();
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept.toStdString() + "\r\n\r\n";
    std::atomic<std::uint64_t> ignored{0};
    if (!sendAll(fd, response.data(), response.size(), ignored, stopping_)) return false;

    for (const Frame& frame : frames) {
        const std::uint64_t length = frame.prefix.size() + frame.fillBytes + frame.suffix.size();
        std::string header(1, static_cast<char>(0x81));  // a final text frame
        if (length < 126) {
            header += static_cast<char>(length);
        } else if (length <= 0xFFFF) {
            header += static_cast<char>(126);
            header += static_cast<char>(length >> 8);
            header += static_cast<char>(length & 0xFF);
        } else {
            header += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xFF);
        }
        bool whole = sendAll(fd, header.data(), header.size(), written_, stopping_) &&
                     sendAll(fd, frame.prefix.data(), frame.prefix.size(), written_, stopping_);
        const std::string chunk(1u << 20, frame.fill);
        for (std::uint64_t left = frame.fillBytes; whole && left > 0 && !stopping_;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            whole = sendAll(fd, chunk.data(), n, written_, stopping_);
            left -= n;
        }
        whole = whole && sendAll(fd, frame.suffix.data(), frame.suffix.size(), written_, stopping_);
        if (!whole) {
            ++abandoned_;
            return false;
        }
    }
    return true;
}

}  // namespace tessarine::testsupport
