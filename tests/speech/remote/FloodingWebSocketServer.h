#pragma once
// A WebSocket peer on 127.0.0.1 that misbehaves on purpose, for the bounds
// of the remote engine: it answers the opening handshake of each connection
// in turn and then plays that connection's script, which may announce one
// text frame of any size and stream its payload (generated as it goes, so
// the test's memory stays small) until the client stops reading. What the
// client sends is read and dropped. Written on POSIX sockets rather than a
// WebSocket library so that nothing buffers the flood on this side.
//
// Thread-safe; one thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::testsupport {

class FloodingWebSocketServer {
public:
    // One text frame: `prefix`, then `fillBytes` copies of `fill`, then `suffix`.
    struct Frame {
        std::string prefix;
        char fill = 'a';
        std::uint64_t fillBytes = 0;
        std::string suffix;
    };
    // The frames of each accepted connection, in order; connections beyond
    // the list get none and stay open.
    explicit FloodingWebSocketServer(std::vector<std::vector<Frame>> scripts);
    ~FloodingWebSocketServer();
    FloodingWebSocketServer(const FloodingWebSocketServer&) = delete;
    FloodingWebSocketServer& operator=(const FloodingWebSocketServer&) = delete;

    // "ws://127.0.0.1:<port>/v1/realtime?intent=transcription"
    std::string url() const;
    int acceptedConnections() const { return accepted_.load(); }
    // Bytes the client took of the frames (headers and payload).
    std::uint64_t bytesWritten() const { return written_.load(); }
    // Connections whose script was cut short because the client went away
    // (or stopped reading); each is then shut down.
    int abandonedFrames() const { return abandoned_.load(); }

private:
    void run();
    // False when the client went away before the script's end.
    bool serve(int fd, const std::vector<Frame>& frames);

    std::vector<std::vector<Frame>> scripts_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<int> abandoned_{0};
    std::vector<int> open_;
    std::thread thread_;
};

}  // namespace tessarine::testsupport
