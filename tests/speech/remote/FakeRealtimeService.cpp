/*
 * Plays a realtime transcription service over WebSocket, so that a client can be tested without
 * the network. Sockets live on a Qt thread of their own, where each handshake and frame is
 * checked, recorded in a Connection and, for configuration events, answered. Deviations are
 * collected as texts and do not end the connection. The test's thread reads these records under a
 * mutex and can wait on a condition variable for them to change; what it sends or closes is
 * carried over to the Qt thread by a blocking call.
 */
#include "speech/remote/FakeRealtimeService.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tessarine::testsupport {

using nlohmann::json;

// Holds everything that belongs to the Qt thread and the records shared with the test. The vectors
// per socket and connections grow together in accept() and do not shrink while the service runs,
// so one index fits them all and stays valid in the signal handlers. Sockets and their flags are
// touched on the Qt thread alone and need no lock.
struct FakeRealtimeService::Thread {
    QThread thread;
    QObject* context = nullptr;  // lives on `thread`, like everything below it
    QWebSocketServer* server = nullptr;
    std::vector<QWebSocket*> sockets;
    std::vector<bool> closedByService;
    // Whether the socket reported an error (the client's reset or end of
    // the stream) while no close frame of the client had been read.
    std::vector<bool> failedBeforeCloseFrame;
    std::vector<int> appendsSinceCommit;

    const std::string expectedKey;
    const Endpoint endpoint;
    // Stays 0 until listening has succeeded; the constructor takes 0 as failure.
    quint16 port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Connection> connections;  // under mutex
    std::vector<std::string> problems;    // under mutex
    bool rejectCurrentSchema = false;     // under mutex

    // A bad certificate or key throws before the thread starts, so nothing needs undoing at that
    // point. Once the thread runs, a failure has to end it first, as Qt aborts the process when a
    // running QThread is destroyed.
    Thread(std::string key, Endpoint where) : expectedKey(std::move(key)), endpoint(std::move(where)) {
        std::optional<QSslConfiguration> tls;
        if (endpoint.certificate && endpoint.key) {
            const auto certificates = QSslCertificate::fromPath(QString::fromStdString(endpoint.certificate->string()));
            QFile keyFile(QString::fromStdString(endpoint.key->string()));
            if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
                throw std::runtime_error("the fake realtime service cannot read its certificate or key");
            // Expects an RSA key in PEM, the default encoding; other content gives a null key,
            // which is refused next.
            const QSslKey privateKey(&keyFile, QSsl::Rsa);
            if (privateKey.isNull()) throw std::runtime_error("the fake realtime service cannot read its key");
            tls = QSslConfiguration::defaultConfiguration();
            tls->setLocalCertificate(certificates.front());
            tls->setPrivateKey(privateKey);
            // The server asks the client for no certificate of its own.
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        }
        thread.setObjectName(QStringLiteral("fake-service"));
        thread.start();
        // Has no parent, since Qt refuses to move an object that has one to another thread.
        context = new QObject;
        context->moveToThread(&thread);
        // The server is created on the Qt thread because a QObject must live on the same thread as
        // its parent, here context.
        runBlocking([this, &tls] {
            server =
                new QWebSocketServer(QStringLiteral("fake realtime service"),
                                     tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, context);
            if (tls) server->setSslConfiguration(*tls);
            // Returning early leaves port at 0, and the constructor throws once the call is back
            // on its own thread. A requested port of 0 lets the system pick one, which
            // serverPort() then reports.
            if (!server->listen(QHostAddress(QString::fromStdString(endpoint.address)), endpoint.port)) return;
            port = server->serverPort();
            QObject::connect(server, &QWebSocketServer::newConnection, context, [this] { accept(); });
        });
        // The destructor does not run when a constructor throws, so the thread is ended here. Only
        // after wait() may this thread delete context, which takes its child, the server, along.
        if (port == 0) {
            thread.quit();
            thread.wait();
            delete context;
            throw std::runtime_error("the fake realtime service cannot listen on " + endpoint.address);
        }
    }

    ~Thread() {
        // The sockets and the server must be destroyed on the thread they live on, while its event
        // loop still runs; hence quit() comes afterwards.
        runBlocking([this] {
            for (QWebSocket* s : sockets) {
                // Cut off first, because abort() would otherwise emit disconnected and run a
                // handler on a service that is being taken down.
                QObject::disconnect(s, nullptr, nullptr, nullptr);
                s->abort();
                delete s;
            }
            sockets.clear();
            delete context;  // and the server with it
        });
        thread.quit();
        thread.wait();
    }

    // Runs the task on the Qt thread and returns when it is done, so the task may refer to the
    // caller's locals. The caller must not hold the mutex: a handler on the Qt thread may be
    // waiting for it, and neither side would go on.
    void runBlocking(const std::function<void()>& task) {
        // A blocking queued call to one's own thread would wait for itself, so the task is run
        // directly there.
        if (QThread::currentThread() == &thread) {
            task();
            return;
        }
        QMetaObject::invokeMethod(
            context, [&task] { task(); }, Qt::BlockingQueuedConnection);
    }

    void problem(std::string text) { problems.push_back(std::move(text)); }  // mutex held

    void accept() {
        // One signal may stand for several waiting clients, so the queue is emptied until it
        // returns null.
        while (QWebSocket* socket = server->nextPendingConnection()) {
            const std::size_t index = sockets.size();
            sockets.push_back(socket);
            closedByService.push_back(false);
            failedBeforeCloseFrame.push_back(false);
            appendsSinceCommit.push_back(0);

            Connection c;
            const QUrl url = socket->requestUrl();
            c.requestTarget = url.path().toStdString();
            if (url.hasQuery()) c.requestTarget += "?" + url.query().toStdString();
            const QNetworkRequest request = socket->request();
            // Header names ignore case; storing them in lower case lets the lookups below, and
            // those of the tests, use a single spelling.
            for (const QByteArray& name : request.rawHeaderList())
                c.headers[name.toLower().toStdString()] = request.rawHeader(name).toStdString();
            {
                std::lock_guard lock(mutex);
                // A failed check is noted but the client is still served, so a test can look at
                // both the problem and what followed.
                const auto auth = c.headers.find("authorization");
                if (auth == c.headers.end() || auth->second != "Bearer " + expectedKey)
                    problem("the bearer header is missing or holds another key");
                if (c.headers.count("sec-websocket-protocol")) problem("the client asked for a subprotocol");
                if (c.requestTarget != "/v1/realtime?intent=transcription")
                    problem("unexpected request target " + c.requestTarget);
                // Recorded before the handlers are connected, since they use connections[index]. c
                // is moved from here and must not be read afterwards.
                connections.push_back(std::move(c));
            }
            changed.notify_all();

            // The handlers keep the index and not a reference to the Connection, because a later
            // client may make the vector reallocate.
            QObject::connect(socket, &QWebSocket::textMessageReceived, context,
                             [this, index](const QString& text) { onText(index, text.toStdString()); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, context, [this](const QByteArray&) {
                std::lock_guard lock(mutex);
                problem("the client sent a binary frame");
            });
            // Qt's close code is 1000 until a close frame is read, so it
            // alone cannot tell a client's 1000 from no frame at all. A
            // client that closes while the service's data still arrives
            // resets the connection right behind its close frame; the reset
            // may then reach the socket first, and the frame is lost.
            QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), context,
                             [this, index](QAbstractSocket::SocketError) {
                                 if (sockets[index]->closeCode() == QWebSocketProtocol::CloseCodeNormal)
                                     failedBeforeCloseFrame[index] = true;
                             });
            QObject::connect(socket, &QWebSocket::disconnected, context, [this, index] {
                {
                    std::lock_guard lock(mutex);
                    Connection& c = connections[index];
                    c.open = false;
                    const int code = static_cast<int>(sockets[index]->closeCode());
                    // If the service closed the connection itself, the code says nothing about the
                    // client, so only open changes.
                    if (!closedByService[index]) {
                        // A code of 1000 without an earlier error is the client's own close and is
                        // recorded. 1000 after an error means no close frame was seen, so the
                        // client counts as having dropped the connection. Another code, such as
                        // 1001, is recorded in either case.
                        if (code != QWebSocketProtocol::CloseCodeNormal || !failedBeforeCloseFrame[index])
                            c.clientCloseCode = code;
                        else
                            c.droppedByClient = true;
                    }
                }
                changed.notify_all();
            });
            // The greeting comes last, when the record and the handlers are in place.
            reply(index, json{{"type", "session.created"}});
        }
    }

    // Must run on the Qt thread, as a QWebSocket may not be used from another. An index without a
    // socket is ignored.
    void reply(std::size_t index, const json& event) {
        if (index < sockets.size()) sockets[index]->sendTextMessage(QString::fromStdString(event.dump()));
    }

    // Notes each deviation separately rather than stopping at the first, so one run shows them
    // together. It returns early only where a missing object would leave nothing further to look
    // into.
    void checkCurrentSchema(const json& event) {  // mutex held
        auto expect = [this](bool ok, const char* what) {
            if (!ok) problem(std::string("current configuration: ") + what);
        };
        // A missing member becomes null and fails is_object(). value() throws when called on null,
        // so the early return has to stay ahead of the lookups below.
        const json session = event.value("session", json());
        expect(session.is_object(), "no session object");
        if (!session.is_object()) return;
        expect(session.value("type", "") == "transcription", "session type");
        const json input = session.value("audio", json::object()).value("input", json());
        expect(input.is_object(), "no audio input object");
        if (!input.is_object()) return;
        const json format = input.value("format", json());
        // The JSON library treats 24000 and 24000.0 as equal, so the integer test is what refuses
        // a rate written as a fraction. It runs after the comparison, which guarantees that rate
        // exists.
        expect(format == json{{"type", "audio/pcm"}, {"rate", 24000}} && format["rate"].is_number_integer(), "format");
        const json t = input.value("transcription", json());
        expect(t.is_object() && t.value("model", "") != "" && t.value("prompt", "") != "", "model or prompt");
        const json languages = t.is_object() ? t.value("languages", json()) : json();
        // Exactly one language with a two-letter code, for example ["fr"].
        expect(languages.is_array() && languages.size() == 1 && languages[0].is_string() &&
                   languages[0].get<std::string>().size() == 2,
               "languages");
        static const std::set<std::string> delays{"minimal", "low", "medium", "high", "xhigh"};
        expect(t.is_object() && t.contains("delay") && t["delay"].is_string() &&
                   delays.count(t["delay"].get<std::string>()),
               "delay");
        expect(input.value("noise_reduction", json()) == json{{"type", "far_field"}}, "noise reduction");
        // The member must be present and null. Looking it up with value() and a null default would
        // not tell an absent member from an explicit null.
        expect(input.contains("turn_detection") && input["turn_detection"].is_null(), "turn detection not off");
    }

    // The older layout is flat: the format is a plain string, the language a single string instead
    // of a list, and delay must be absent, whereas the current layout requires it.
    void checkLegacySchema(const json& event) {  // mutex held
        auto expect = [this](bool ok, const char* what) {
            if (!ok) problem(std::string("legacy configuration: ") + what);
        };
        const json session = event.value("session", json());
        expect(session.is_object(), "no session object");
        if (!session.is_object()) return;
        expect(session.value("input_audio_format", "") == "pcm16", "format");
        const json t = session.value("input_audio_transcription", json());
        expect(t.is_object() && t.value("model", "") != "" && t.value("prompt", "") != "" &&
                   t.value("language", "").size() == 2 && !t.contains("delay"),
               "transcription");
        expect(session.value("input_audio_noise_reduction", json()) == json{{"type", "far_field"}}, "noise reduction");
        expect(session.contains("turn_detection") && session["turn_detection"].is_null(), "turn detection not off");
    }

    // Records and checks one text frame under the mutex, choosing the answer on the way. The
    // answer is sent after the lock is released, so no socket call is made while the test's thread
    // is kept waiting.
    void onText(std::size_t index, const std::string& text) {
        std::optional<json> answer;
        {
            std::lock_guard lock(mutex);
            Connection& c = connections[index];
            // Kept before parsing, so a frame that turns out to be malformed can still be
            // inspected.
            c.frames.push_back(text);
            // With exceptions switched off, bad JSON gives a discarded value, which is not an
            // object and so falls into the first branch.
            const json event = json::parse(text, nullptr, false);
            if (!event.is_object() || !event.contains("type") || !event["type"].is_string()) {
                problem("a frame that is not an event");
                // An empty type keeps types in step with frames, entry for entry.
                c.types.emplace_back();
            } else {
                const std::string type = event["type"].get<std::string>();
                c.types.push_back(type);
                if (type == "session.update") {
                    // Checked even when the answer will be a rejection, so the client's first
                    // attempt has to be right as well.
                    checkCurrentSchema(event);
                    if (rejectCurrentSchema)
                        answer = json{{"type", "error"},
                                      {"error",
                                       {{"type", "invalid_request_error"},
                                        {"code", "unknown_parameter"},
                                        {"message", "Unknown parameter: 'session.type'."},
                                        {"param", "session.type"}}}};
                    else
                        answer = json{{"type", "session.updated"}};
                } else if (type == "transcription_session.update") {
                    checkLegacySchema(event);
                    answer = json{{"type", "transcription_session.updated"}};
                } else if (type == "input_audio_buffer.append") {
                    const std::string audio = event.value("audio", "");
                    // Without the abort option Qt would skip illegal characters and decode the
                    // rest.
                    const auto decoded = QByteArray::fromBase64Encoding(
                        QByteArray::fromStdString(audio),
                        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
                    // The event may hold its type and the audio, nothing else, and an odd number
                    // of bytes would cut a sample in half. Encoding the bytes again catches
                    // missing padding: "AAA" would stand for two zero bytes, whose proper form is
                    // "AAA=".
                    if (event.size() != 2 || audio.empty() || !decoded || decoded.decoded.size() % 2 != 0 ||
                        QByteArray::fromStdString(audio) != decoded.decoded.toBase64()) {
                        problem("an append whose audio is not Base64 of 16-bit samples");
                    } else {
                        const QByteArray& bytes = decoded.decoded;
                        // Samples are little-endian: the bytes 0x34 0x12 give 0x1234, or 4660, and
                        // 0xff 0xff gives -1. Going through uint8_t keeps a low byte of 0x80 or
                        // more from spilling its sign into the high byte.
                        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
                            const auto lo = static_cast<std::uint8_t>(bytes[i]);
                            const auto hi = static_cast<std::uint8_t>(bytes[i + 1]);
                            c.audio.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
                        }
                    }
                    // Counted even when its audio was refused, so a following commit is not
                    // reported a second time as being without audio.
                    ++c.appendCount;
                    c.appendArrivals.push_back(std::chrono::steady_clock::now());
                    ++appendsSinceCommit[index];
                } else if (type == "input_audio_buffer.commit") {
                    if (event.size() != 1) problem("a commit with members besides its type");
                    if (appendsSinceCommit[index] == 0) problem("a commit without audio since the last one");
                    // Stores the running total: three appends, a commit, two appends and a commit
                    // add 3 and then 5. The difference between neighbours is the number of appends
                    // each commit covers.
                    c.commitsAfterAppends.push_back(c.appendCount);
                    appendsSinceCommit[index] = 0;
                } else {
                    problem("an event of unknown type " + type);
                }
            }
        }
        // Notified after unlocking, so that a woken waiter can take the mutex at once.
        changed.notify_all();
        if (answer) reply(index, *answer);
    }
};

// When this returns, the service is listening and url() is complete; if it cannot listen or read
// its key files, the exception comes out of here.
FakeRealtimeService::FakeRealtimeService(std::string expectedKey, Endpoint endpoint)
    : thread_(std::make_unique<Thread>(std::move(expectedKey), std::move(endpoint))) {}

// Defined here because unique_ptr needs the complete Thread type to delete it.
FakeRealtimeService::~FakeRealtimeService() = default;

// The port is set before the constructor returns and not changed later, so it is read without the
// mutex.
std::string FakeRealtimeService::url() const {
    const Endpoint& e = thread_->endpoint;
    return std::string(e.certificate ? "wss://" : "ws://") + e.address + ":" + std::to_string(thread_->port) +
           "/v1/realtime?intent=transcription";
}

// Takes effect with the next session.update; answers already given stand. The legacy event is
// accepted either way.
void FakeRealtimeService::setRejectCurrentSchema(bool reject) {
    std::lock_guard lock(thread_->mutex);
    thread_->rejectCurrentSchema = reject;
}

// The condition is tested at once and then after each notification, and false means it still did
// not hold at the limit. It runs with the mutex held, so it must use the vector it is given:
// calling connectionCount() or another locking method from it would deadlock.
bool FakeRealtimeService::waitUntil(const std::function<bool(const std::vector<Connection>&)>& condition,
                                    std::chrono::milliseconds limit) const {
    std::unique_lock lock(thread_->mutex);
    return thread_->changed.wait_for(lock, limit, [&] { return condition(thread_->connections); });
}

std::size_t FakeRealtimeService::connectionCount() const {
    std::lock_guard lock(thread_->mutex);
    return thread_->connections.size();
}

// Returns a copy, which stays unchanged while the Qt thread goes on recording. An index out of
// range throws.
FakeRealtimeService::Connection FakeRealtimeService::connection(std::size_t index) const {
    std::lock_guard lock(thread_->mutex);
    return thread_->connections.at(index);
}

std::vector<std::string> FakeRealtimeService::problems() const {
    std::lock_guard lock(thread_->mutex);
    return thread_->problems;
}

// Returns once the frame has been handed to the socket, which does not mean the client has read
// it.
void FakeRealtimeService::send(std::size_t connection, const json& event) {
    thread_->runBlocking([&] { thread_->reply(connection, event); });
}

void FakeRealtimeService::close(std::size_t connection, int closeCode) {
    thread_->runBlocking([&] {
        if (connection >= thread_->sockets.size()) return;
        // Set before the socket is touched, because abort() may emit disconnected at once and the
        // handler reads this flag.
        thread_->closedByService[connection] = true;
        QWebSocket* socket = thread_->sockets[connection];
        // The WebSocket protocol reserves 1006 for a connection lost without a close frame and
        // forbids sending it, so this code is played by dropping the connection.
        if (closeCode == 1006)
            socket->abort();
        else
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    });
}

}  // namespace tessarine::testsupport
