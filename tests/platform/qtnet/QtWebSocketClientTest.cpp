// The Qt WebSocket client against local servers on 127.0.0.1: a plain
// WebSocket server, one with a self-signed certificate, a TCP server that
// never answers, and a port where nothing listens.

#include "platform/qtnet/QtWebSocketClient.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// What a client socket reported, in order, and on which thread.
class Recorder {
public:
    WebSocketListener listener() {
        WebSocketListener l;
        l.onOpen = [this] { add("open"); };
        l.onText = [this](std::string text) { add("text:" + text); };
        l.onBinary = [this](std::vector<std::uint8_t> data) { add("binary:" + std::to_string(data.size())); };
        l.onFailure = [this](std::string description) { add("failure:" + description); };
        l.onClose = [this](int code) { add("close:" + std::to_string(code)); };
        return l;
    }
    bool waitForCount(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool calledOnTestThread() const {
        std::lock_guard lock(mutex_);
        return onTestThread_;
    }

private:
    void add(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            if (std::this_thread::get_id() == testThread_) onTestThread_ = true;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    const std::thread::id testThread_ = std::this_thread::get_id();
    bool onTestThread_ = false;
};

// A WebSocket (or bare TCP) server on its own thread.
class LocalServer {
public:
    enum class Kind { webSocket, secureWebSocket, silentTcp };

    LocalServer(Kind kind, const std::filesystem::path& certificate = {}, const std::filesystem::path& key = {}) {
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        run([&] {
            if (kind == Kind::silentTcp) {
                tcp_ = new QTcpServer(context_);
                tcp_->listen(QHostAddress(QHostAddress::LocalHost), 0);
                port_ = tcp_->serverPort();
                return;
            }
            server_ = new QWebSocketServer(
                QStringLiteral("test"),
                kind == Kind::secureWebSocket ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode,
                context_);
            if (kind == Kind::secureWebSocket) {
                QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
                tls.setLocalCertificate(
                    QSslCertificate::fromPath(QString::fromStdString(certificate.string())).value(0));
                QFile keyFile(QString::fromStdString(key.string()));
                keyFile.open(QIODevice::ReadOnly);
                tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
                tls.setPeerVerifyMode(QSslSocket::VerifyNone);
                server_->setSslConfiguration(tls);
            }
            server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
            port_ = server_->serverPort();
            QObject::connect(server_, &QWebSocketServer::newConnection, context_, [this] {
                while (QWebSocket* s = server_->nextPendingConnection()) {
                    {
                        std::lock_guard lock(mutex_);
                        socket_ = s;
                        authorization_ = s->request().rawHeader("Authorization").toStdString();
                        subprotocol_ = s->request().hasRawHeader("Sec-WebSocket-Protocol");
                    }
                    QObject::connect(s, &QWebSocket::textMessageReceived, context_,
                                     [this](const QString& t) { record("text:" + t.toStdString()); });
                    QObject::connect(s, &QWebSocket::disconnected, context_, [this, s] {
                        record("disconnected:" + std::to_string(static_cast<int>(s->closeCode())));
                    });
                    record("connected");
                }
            });
        });
    }

    ~LocalServer() {
        run([&] { delete context_; });
        thread_.quit();
        thread_.wait();
    }

    std::string url(const char* scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/socket";
    }

    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& condition,
                   std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(received_); });
    }
    bool waitFor(const std::string& event, std::chrono::milliseconds limit = 10s) {
        return waitUntil(
            [&](const std::vector<std::string>& events) {
                return std::find(events.begin(), events.end(), event) != events.end();
            },
            limit);
    }
    std::vector<std::string> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string authorization() const {
        std::lock_guard lock(mutex_);
        return authorization_;
    }
    bool askedForSubprotocol() const {
        std::lock_guard lock(mutex_);
        return subprotocol_;
    }

    void sendText(const std::string& text) {
        run([&] { socket_->sendTextMessage(QString::fromStdString(text)); });
    }
    void sendBinary(const QByteArray& data) {
        run([&] { socket_->sendBinaryMessage(data); });
    }
    void close(int code) {
        run([&] { socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code)); });
    }
    void drop() {
        run([&] { socket_->abort(); });
    }

private:
    void run(const std::function<void()>& task) {
        QMetaObject::invokeMethod(
            context_, [&task] { task(); }, Qt::BlockingQueuedConnection);
    }
    void record(std::string event) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    QThread thread_;
    QObject* context_ = nullptr;
    QWebSocketServer* server_ = nullptr;
    QTcpServer* tcp_ = nullptr;
    QWebSocket* socket_ = nullptr;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
    std::string authorization_;
    bool subprotocol_ = false;
};

class QtWebSocketClientTest : public ::testing::Test {
protected:
    WebSocketRequest request(const std::string& url) {
        WebSocketRequest r;
        r.url = url;
        r.headers = {{"Authorization", "Bearer sk-test-FAKE-KEY-5555"}};
        return r;
    }

    int argc = 0;
    QCoreApplication app{argc, nullptr};
    QtWebSocketClient client;
    Recorder recorder;
};

TEST_F(QtWebSocketClientTest, FramesSentBeforeTheOpenLeaveInOrderAndPeerFramesArrive) {
    LocalServer server(LocalServer::Kind::webSocket);
    auto socket = client.open(request(server.url()), recorder.listener());
    std::vector<std::string> completions;
    std::mutex completionsMutex;
    for (const char* text : {"one", "two", "three"})
        socket->sendText(text, [&](const std::optional<std::string>& error) {
            std::lock_guard lock(completionsMutex);
            completions.push_back(error.value_or("ok"));
        });
    ASSERT_TRUE(server.waitFor("text:three"));
    EXPECT_THAT(server.received(), ElementsAre("connected", "text:one", "text:two", "text:three"));
    EXPECT_EQ(server.authorization(), "Bearer sk-test-FAKE-KEY-5555");
    EXPECT_FALSE(server.askedForSubprotocol());

    server.sendText("bonjour");
    server.sendBinary(QByteArray("\x01\x02\x03", 3));
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_THAT(recorder.events(), ElementsAre("open", "text:bonjour", "binary:3"));
    EXPECT_FALSE(recorder.calledOnTestThread()) << "events come on the client's own thread";
    std::lock_guard lock(completionsMutex);
    EXPECT_THAT(completions, ElementsAre("ok", "ok", "ok"));
}

TEST_F(QtWebSocketClientTest, PeerCloseGivesItsCodeAndADroppedConnectionFailsFirst) {
    LocalServer server(LocalServer::Kind::webSocket);
    auto closed = client.open(request(server.url()), recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    server.close(1011);
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_THAT(recorder.events(), ElementsAre("open", "close:1011"));

    Recorder second;
    auto dropped = client.open(request(server.url()), second.listener());
    ASSERT_TRUE(second.waitForCount(1));
    server.drop();
    ASSERT_TRUE(second.waitForCount(3));
    EXPECT_THAT(second.events(), ElementsAre("open", "failure:The remote host closed the connection", "close:1006"));
}

TEST_F(QtWebSocketClientTest, RefusedConnectionFailsAndLaterSendsReportTheClosedConnection) {
    auto socket = client.open(request("ws://127.0.0.1:1/socket"), recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_THAT(recorder.events(), ElementsAre("failure:Connection refused", "close:1006"));

    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> result;
    socket->sendText("late", [&](const std::optional<std::string>& error) {
        std::lock_guard lock(m);
        result = error.value_or("ok");
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return result.has_value(); }));
    EXPECT_EQ(*result, "The connection is closed");
}

TEST_F(QtWebSocketClientTest, CancelSendsItsCloseCodeAndSilencesTheListener) {
    LocalServer server(LocalServer::Kind::webSocket);
    auto socket = client.open(request(server.url()), recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(1));
    socket->cancel(webSocketCloseCode::normalClosure);
    ASSERT_TRUE(server.waitFor("disconnected:1000"));
    socket.reset();
    EXPECT_THAT(recorder.events(), ElementsAre("open"));

    Recorder second;
    auto dropped = client.open(request(server.url()), second.listener());
    ASSERT_TRUE(second.waitForCount(1));
    dropped->cancel(webSocketCloseCode::abnormalClosure);  // no close frame
    ASSERT_TRUE(server.waitUntil([](const std::vector<std::string>& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const std::string& e) { return e.rfind("disconnected:", 0) == 0; }) == 2;
    }));
    EXPECT_THAT(second.events(), ElementsAre("open"));
}

TEST_F(QtWebSocketClientTest, UntrustedCertificateIsRefused) {
    const auto openssl = testsupport::findExecutable("openssl");
    if (!openssl) GTEST_SKIP() << "openssl is not installed; scripts/setup installs it (package openssl)";
    testsupport::TempDir dir;
    const auto made =
        testsupport::runProcess({openssl->string(), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(made.succeeded()) << made.output;

    LocalServer server(LocalServer::Kind::secureWebSocket, dir / "cert.pem", dir / "key.pem");
    auto socket = client.open(request(server.url("wss")), recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(2));
    const auto events = recorder.events();
    EXPECT_THAT(events.front(), ::testing::StartsWith("failure:"));
    EXPECT_THAT(events.front(), ::testing::HasSubstr("certificate"));
    EXPECT_EQ(events.back(), "close:1006");
    EXPECT_THAT(events, ::testing::Not(::testing::Contains("open")));
    EXPECT_FALSE(server.waitFor("connected", 200ms));
}

TEST_F(QtWebSocketClientTest, HandshakeThatNeverAnswersTimesOut) {
    LocalServer server(LocalServer::Kind::silentTcp);
    WebSocketRequest r = request(server.url());
    r.openTimeout = seconds(0.2);
    auto socket = client.open(r, recorder.listener());
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_THAT(recorder.events(), ElementsAre("failure:The opening handshake timed out", "close:1006"));
}

}  // namespace
}  // namespace tessarine
