/*
 * Plays a scripted flood of WebSocket frames at its clients and parses what they send back just
 * far enough to find a close frame. One thread does all the socket work: it polls the listening
 * socket and the connected clients, accepts a connection, answers its handshake and plays its
 * script to the end before it polls again. A connection whose script finished stays watched for
 * later frames; one that failed is drained and shut down. Both paths feed the same parser, whose
 * per-connection state is shared with the test's thread under a mutex, while the counters are
 * atomic.
 */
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
    // Counts 100 ms polls in a row without room. Any progress resets it, so a slow client that
    // keeps reading is not given up on; 30 idle polls make the 3 s.
    int idle = 0;
    while (size > 0) {
        if (stopping) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (++idle >= 30) return false;
            continue;
        }
        if (p.revents & (POLLERR | POLLHUP)) return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the test process. MSG_DONTWAIT takes only what fits, so the loop keeps coming back
        // to the stop flag.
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

// The request up to its blank line, and in `rest` what came after it; empty
// when the peer went away.
std::string readRequest(int fd, std::string& rest) {
    std::string request;
    char buffer[1024];
    std::size_t end;
    while ((end = request.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return {};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // `rest` must be copied before the request is cut. The cut keeps the blank line, so the last
    // header still ends in the line break that headerValue() looks for.
    rest = request.substr(end + 4);
    request.resize(end + 4);
    return request;
}

// A frame header: the first byte (final flag and opcode), then the length.
std::string frameHeader(unsigned char first, std::uint64_t length) {
    std::string header(1, static_cast<char>(first));
    // The shortest of three length forms is used: 100 fits in the second byte, 300 becomes 126,
    // 0x01, 0x2C, and 524288 becomes 127 and eight bytes, high byte first. The mask bit stays
    // clear, as server frames are unmasked.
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
    return header;
}

// `name` must be in lower case. Lowering byte by byte keeps every offset, so the value is cut from
// the original text with its case intact, which the Base64 handshake key needs. Empty when the
// header is absent.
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
    // Started last, once the socket listens and the port is known, because run() uses the members
    // set above.
    thread_ = std::thread([this] { run(); });
}

// The descriptors are closed only after the join, so the thread cannot use a number that has been
// closed and given out again. After it `open_` needs no lock.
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

// An index not accepted yet gives none, like a connection without a close code, so a test may poll
// before the client connects.
std::optional<int> FloodingWebSocketServer::clientCloseCode(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= clients_.size()) return std::nullopt;
    return clients_[static_cast<std::size_t>(index)].closeCode;
}

// Bytes may arrive split anywhere, so they gather in `pending`, and each whole frame is taken off
// its front. The entry for `index` must already exist.
void FloodingWebSocketServer::received(std::size_t index, const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    ClientBytes& client = clients_[index];
    client.pending.append(data, size);
    // Client frames are masked: two bytes, the extended length, the key.
    for (;;) {
        const std::string& b = client.pending;
        if (b.size() < 2) return;
        const auto byte = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
        std::uint64_t length = byte(1) & 0x7F;
        std::size_t at = 2;
        if (length >= 126) {
            const std::size_t extended = length == 126 ? 2 : 8;
            if (b.size() < at + extended) return;
            length = 0;
            for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | byte(at + i);
            at += extended;
        }
        const std::size_t keyAt = at;
        if (byte(1) & 0x80) at += 4;
        if (b.size() < at + length) return;
        // The first code wins, and a close frame without a payload leaves none. Unmasked payload
        // bytes 0x03 0xF1 give 3 * 256 + 241 = 1009.
        if ((byte(0) & 0x0F) == 0x8 && length >= 2 && !client.closeCode) {
            const auto unmasked = [&](std::size_t i) {
                return (byte(1) & 0x80) ? byte(at + i) ^ byte(keyAt + i % 4) : byte(at + i);
            };
            client.closeCode = (unmasked(0) << 8) | unmasked(1);
        }
        client.pending.erase(0, at + static_cast<std::size_t>(length));
    }
}

// Ends after 500 ms of silence, at the end of the stream or on an error.
void FloodingWebSocketServer::drain(int fd, std::size_t index) {
    char sink[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        received(index, sink, static_cast<std::size_t>(n));
    }
}

void FloodingWebSocketServer::run() {
    // Entry i - 1 here belongs to fds[i], as fds[0] is the listening socket. A departed client is
    // therefore only marked with -1 in the loop and erased after it, which keeps the two lists in
    // step.
    std::vector<std::pair<int, std::size_t>> clients;  // socket, connection
    while (!stopping_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const auto& [fd, index] : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        // What the clients send is read for its close frame; a client that
        // has gone is watched no more.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char sink[65536];
            const ssize_t n = ::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0)
                received(clients[i - 1].second, sink, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                clients[i - 1].first = -1;
        }
        std::erase_if(clients, [](const auto& client) { return client.first < 0; });
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        const std::size_t index = static_cast<std::size_t>(accepted_++);
        open_.push_back(fd);
        {
            // The entry must exist before serve(), which passes bytes to received(). Growing the
            // vector needs the lock, since clientCloseCode() may be reading it.
            std::lock_guard lock(mutex_);
            clients_.emplace_back();
        }
        if (serve(fd, index, index < scripts_.size() ? scripts_[index] : std::vector<Frame>{})) {
            clients.emplace_back(fd, index);
        } else {
            // Draining comes before the shutdown, so a close frame still on its way is parsed.
            drain(fd, index);
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

bool FloodingWebSocketServer::serve(int fd, std::size_t index, const std::vector<Frame>& frames) {
    std::string rest;
    const std::string request = readRequest(fd, rest);
    if (request.empty()) return false;
    // Frame bytes that came along with the request go to the parser first; without them it would
    // start in the middle of a frame.
    received(index, rest.data(), rest.size());
    const QByteArray accept =
        QCryptographicHash::hash(QByteArray::fromStdString(headerValue(request, "sec-websocket-key") +
                                                           "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                 QCryptographicHash::Sha1)
            .toBase64();
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept.toStdString() + "\r\n\r\n";
    // Handshake bytes are counted here and dropped, so `written_` covers frames only.
    std::atomic<std::uint64_t> ignored{0};
    if (!sendAll(fd, response.data(), response.size(), ignored, stopping_)) return false;

    for (const Frame& frame : frames) {
        const std::uint64_t fillEnd = frame.prefix.size() + frame.fillBytes;
        const std::uint64_t length = fillEnd + frame.suffix.size();
        const std::uint64_t frameBytes = frame.frameBytes > 0 ? frame.frameBytes : std::max<std::uint64_t>(length, 1);
        const std::string fill(1u << 20, frame.fill);
        // The bytes [from, to) of the message, a piece at a time.
        const auto sendPart = [&](std::uint64_t from, std::uint64_t to) {
            while (from < to && !stopping_) {
                const char* data;
                std::uint64_t n;
                if (from < frame.prefix.size()) {
                    data = frame.prefix.data() + from;
                    n = frame.prefix.size() - from;
                } else if (from < fillEnd) {
                    data = fill.data();
                    n = std::min<std::uint64_t>(fillEnd - from, fill.size());
                } else {
                    data = frame.suffix.data() + (from - fillEnd);
                    n = length - from;
                }
                n = std::min(n, to - from);
                if (!sendAll(fd, data, static_cast<std::size_t>(n), written_, stopping_)) return false;
                from += n;
            }
            return from >= to;
        };
        bool whole = true;
        std::uint64_t from = 0;
        // The body runs at least once, so an empty message still goes out as one empty final
        // frame. In the example of 112 bytes the first bytes are 0x01, 0x00 and 0x80.
        do {
            const std::uint64_t to = std::min(length, from + frameBytes);
            // Text first, continuation after; the last one final.
            const unsigned char first = (from == 0 ? 0x01 : 0x00) | (to == length ? 0x80 : 0x00);
            const std::string header = frameHeader(first, to - from);
            whole = sendAll(fd, header.data(), header.size(), written_, stopping_) && sendPart(from, to);
            from = to;
        } while (whole && from < length);
        if (!whole) {
            ++abandoned_;
            return false;
        }
    }
    return true;
}

}  // namespace tessarine::testsupport
