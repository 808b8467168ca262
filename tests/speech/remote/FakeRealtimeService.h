#pragma once
// A stand-in for the realtime transcription service on 127.0.0.1 (a free
// port), for tests and benchmarks. It runs on a thread of its own with a Qt
// WebSocket server, records every connection (request target and headers,
// every frame, the decoded audio and where the commits fell) and checks the
// protocol as it goes: the bearer header, every frame a JSON object of a known
// type, the session configuration in either schema, audio as Base64 of whole
// 16-bit samples, no commit without audio before it. What it finds wrong is
// listed by problems(); no problem text ever holds the key.
//
// Like the real service it greets a connection with "session.created" and
// answers a configuration with "session.updated" (or, when told to reject
// the current schema, with an "unknown_parameter" error). Tests play the rest
// through send() and close(), and wait with waitUntil(), which is bounded.
//
// It listens on 127.0.0.1 (a free port) in plain WebSocket, or where an
// Endpoint says, in TLS ("wss") with the certificate given: the program
// itself is pointed at it by the name of the real service's host.
//
// Needs a QCoreApplication for as long as it exists. Thread-safe.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class FakeRealtimeService {
public:
    struct Connection {
        std::string requestTarget;                   // path and query
        std::map<std::string, std::string> headers;  // names in lower case
        std::vector<std::string> frames;             // text frames, in order
        std::vector<std::string> types;              // their "type" members
        std::vector<std::int16_t> audio;             // samples of every append, in order
        int appendCount = 0;
        std::vector<std::chrono::steady_clock::time_point> appendArrivals;  // when each append came
        std::vector<int> commitsAfterAppends;                               // appends received before each commit
        bool open = true;
        // The code of the client's close frame, when the client ended the
        // connection and the service read that frame.
        std::optional<int> clientCloseCode;
        // The client ended the connection without a close frame the service
        // could read: it dropped the connection, or its reset overtook the
        // frame (a client that closes while data still comes to it resets
        // the connection).
        bool droppedByClient = false;
    };

    struct Endpoint {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: a free one
        // PEM files of a certificate and of its RSA key: the service speaks
        // TLS with them; none: plain WebSocket.
        std::optional<std::filesystem::path> certificate, key;
    };

    explicit FakeRealtimeService(std::string expectedKey) : FakeRealtimeService(std::move(expectedKey), Endpoint{}) {}
    // Throws std::runtime_error when it cannot listen there.
    FakeRealtimeService(std::string expectedKey, Endpoint endpoint);
    ~FakeRealtimeService();
    FakeRealtimeService(const FakeRealtimeService&) = delete;
    FakeRealtimeService& operator=(const FakeRealtimeService&) = delete;

    // "ws://127.0.0.1:<port>/v1/realtime?intent=transcription" ("wss" and
    // the endpoint's address when it has one).
    std::string url() const;

    // Answer "session.update" with an "unknown_parameter" error.
    void setRejectCurrentSchema(bool reject);

    // Waits until `condition` holds for the connections so far (checked
    // under the service's lock, so keep it short); false at the time limit.
    bool waitUntil(const std::function<bool(const std::vector<Connection>&)>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    std::size_t connectionCount() const;
    Connection connection(std::size_t index) const;
    std::vector<std::string> problems() const;

    // Sends an event on a connection as a text frame.
    void send(std::size_t connection, const nlohmann::json& event);
    // Closes a connection with the close code (1006: drops it without one).
    void close(std::size_t connection, int closeCode);

    struct Thread;

private:
    std::unique_ptr<Thread> thread_;
};

}  // namespace tessarine::testsupport
