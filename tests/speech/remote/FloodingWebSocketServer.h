#pragma once
// A WebSocket peer on 127.0.0.1 that misbehaves on purpose, for the bounds
// of the remote engine: it answers the opening handshake of each connection
// in turn and then plays that connection's script, which may send one text
// message of any size, in one frame or in many, and stream its payload
// (generated as it goes, so the test's memory stays small) until the client
// stops reading. Of what the client sends it keeps only the code of its
// close frame, read even when the client reset the connection right behind
// it (as a client that closes while the flood still comes in does). Written
// on POSIX sockets rather than a WebSocket library so that nothing buffers
// the flood on this side.
//
// Thread-safe; one thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::testsupport {

class FloodingWebSocketServer {
public:
    // One text message: `prefix`, then `fillBytes` copies of `fill`, then
    // `suffix`; in one frame, or in frames of `frameBytes` (the last one
    // shorter) when it is not 0.
    struct Frame {
        std::string prefix;
        char fill = 'a';
        std::uint64_t fillBytes = 0;
        std::string suffix;
        std::uint64_t frameBytes = 0;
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
    // The code of the close frame the client sent on connection `index`
    // (from 0), once read.
    std::optional<int> clientCloseCode(int index) const;

private:
    void run();
    // False when the client went away before the script's end.
    bool serve(int fd, std::size_t index, const std::vector<Frame>& frames);
    // Takes in what the client sent on connection `index`.
    void received(std::size_t index, const char* data, std::size_t size);
    // Reads what the client sent until it stops (a reset comes after the
    // data that preceded it).
    void drain(int fd, std::size_t index);

    struct ClientBytes {
        std::string pending;  // the start of a frame not read whole yet
        std::optional<int> closeCode;
    };

    std::vector<std::vector<Frame>> scripts_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<int> abandoned_{0};
    std::vector<int> open_;
    mutable std::mutex mutex_;
    std::vector<ClientBytes> clients_;  // under mutex_, one per accepted connection
    std::thread thread_;
};

}  // namespace tessarine::testsupport
