/*
 * Runs WebSocket connections on one network thread while callers use them from other threads. open
 * builds the socket, its handlers and its opening timer on that thread and returns a handle;
 * handle and handlers share a Connection whose flags decide what an event may still do. Sends are
 * queued to the thread and held in order until the handshake is done, while opening and cancelling
 * block the caller until they have run there. Because one thread does all the work on a
 * connection, its state needs no lock.
 */
#include "platform/qtnet/QtWebSocketClient.h"

#include <QMetaObject>
#include <QNetworkRequest>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

namespace tessarine {

namespace {

constexpr const char* kClosedText = "The connection is closed";
constexpr const char* kOpenTimeoutText = "The opening handshake timed out";

// Held between 0 and 2000000000 so that the result fits an int; 1.5 s gives 1500.
int toMilliseconds(Duration d) {
    const double ms = d.count() * 1000.0;
    if (ms <= 0) return 0;
    if (ms > 2.0e9) return 2000000000;
    return static_cast<int>(std::lround(ms));
}

}  // namespace

// Shared by the client and each socket handle. `context` is the object through which work is
// addressed to the thread.
struct QtWebSocketClient::NetworkThread {
    QThread thread;
    QObject* context = nullptr;  // lives on `thread`

    NetworkThread() {
        thread.setObjectName(QStringLiteral("websockets"));
        thread.start();
        context = new QObject;
        context->moveToThread(&thread);
    }

    ~NetworkThread() {
        // The context is deleted on its own thread, while the event loop can still run the task;
        // only then is the loop told to quit.
        runBlocking([this] { delete context; });
        thread.quit();
        thread.wait();
    }

    bool isCurrent() const { return QThread::currentThread() == &thread; }

    void runBlocking(const std::function<void()>& task) {
        // A blocking queued call to the current thread would deadlock, so the task runs directly.
        // This is what lets a listener cancel its socket from inside a callback.
        if (isCurrent()) {
            task();
            return;
        }
        QMetaObject::invokeMethod(
            context, [&task] { task(); }, Qt::BlockingQueuedConnection);
    }

    // Queued even when called on the network thread, so sends keep their order and never run
    // inside the callback that made them.
    void runAsync(std::function<void()> task) {
        QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
    }
};

namespace {

// The state of one connection; touched on the network thread only.
struct Connection {
    WebSocketListener listener;
    QWebSocket* socket = nullptr;
    QTimer* openTimer = nullptr;
    bool connected = false;
    // Set by the handle's cancel; from then on the handlers stay silent.
    bool cancelled = false;
    // Set once the disconnection is being reported; later sends fail at once.
    bool ended = false;
    // Limits the listener to one onFailure per connection.
    bool failed = false;
    // Texts sent before the handshake finished, oldest first.
    std::deque<std::pair<QString, WebSocket::SendCompletion>> waiting;

    void sendNow(const QString& text, const WebSocket::SendCompletion& completion) {
        const qint64 written = socket ? socket->sendTextMessage(text) : 0;
        if (!completion) return;
        // An empty text may count 0 bytes even when sent, so the byte count cannot show a failure
        // for it.
        if (written > 0 || text.isEmpty())
            completion(std::nullopt);
        else
            completion(std::string(kClosedText));
    }

    void failWaiting() {
        // Moved out first, because a completion may cancel the socket, which clears `waiting`
        // during the loop.
        auto waitingNow = std::exchange(waiting, {});
        for (auto& [text, completion] : waitingNow)
            if (completion) completion(std::string(kClosedText));
    }

    void reportFailure(const std::string& description) {
        if (cancelled || failed) return;
        failed = true;
        if (listener.onFailure) listener.onFailure(description);
    }

    // Lets the socket finish its closing handshake, then frees it.
    void release() {
        if (openTimer) {
            openTimer->stop();
            openTimer->deleteLater();
            openTimer = nullptr;
        }
        if (!socket) return;
        // The handlers are cut off before the wait, so the listener hears nothing more. The socket
        // frees itself on disconnection or after 5 s, whichever is first; one that is already
        // disconnected relies on the 5 s timer.
        QWebSocket* s = std::exchange(socket, nullptr);
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(5000, s, &QObject::deleteLater);
    }
};

class QtWebSocket final : public WebSocket {
public:
    QtWebSocket(std::shared_ptr<QtWebSocketClient::NetworkThread> thread, std::shared_ptr<Connection> connection)
        : thread_(std::move(thread)), connection_(std::move(connection)) {}

    // After an explicit cancel this does nothing more, as `cancelled` is already set.
    ~QtWebSocket() override { cancel(webSocketCloseCode::goingAway); }

    void sendText(std::string text, SendCompletion completion) override {
        // Returns before anything is sent; the task owns its copy of the text. After a cancel the
        // completion is dropped without being called.
        thread_->runAsync([c = connection_, text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                           completion = std::move(completion)] {
            if (c->cancelled) return;
            if (c->ended) {
                if (completion) completion(std::string(kClosedText));
            } else if (!c->connected) {
                c->waiting.emplace_back(text, completion);
            } else {
                c->sendNow(text, completion);
            }
        });
    }

    // Once this returns to a caller on another thread, no listener call is running or will follow,
    // since those run on the thread that has just set the flag.
    void cancel(int closeCode) override {
        thread_->runBlocking([c = connection_, closeCode] {
            if (c->cancelled) return;
            c->cancelled = true;
            c->waiting.clear();
            if (c->socket) {
                // abort skips the closing handshake: an abnormal closure has no code that may be
                // sent to the peer, and a connection not yet open or already ended has no one to
                // exchange it with.
                if (closeCode == webSocketCloseCode::abnormalClosure || !c->connected || c->ended)
                    c->socket->abort();
                else
                    c->socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
            }
            c->release();
        });
    }

private:
    std::shared_ptr<QtWebSocketClient::NetworkThread> thread_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace

QtWebSocketClient::QtWebSocketClient() : thread_(std::make_shared<NetworkThread>()) {}

QtWebSocketClient::~QtWebSocketClient() = default;

// Returns once the handshake has been started; its outcome comes through the listener, possibly
// before the caller holds the handle.
std::unique_ptr<WebSocket> QtWebSocketClient::open(WebSocketRequest request, WebSocketListener listener) {
    auto connection = std::make_shared<Connection>();
    connection->listener = std::move(listener);
    thread_->runBlocking([&] {
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
        // At least 1, because a negative limit would wrap to a huge unsigned one: -1 would become
        // 18446744073709551615.
        const auto bound = static_cast<quint64>(std::max<std::int64_t>(request.maxIncomingMessageBytes, 1));
        socket->setMaxAllowedIncomingMessageSize(bound);
        socket->setMaxAllowedIncomingFrameSize(bound);
        connection->socket = socket;
        // The handlers hold no ownership; the handle and its queued tasks keep the connection
        // alive.
        std::weak_ptr<Connection> weak = connection;

        QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
            const auto c = weak.lock();
            if (!c || c->cancelled) return;
            c->connected = true;
            if (c->openTimer) c->openTimer->stop();
            if (c->listener.onOpen) c->listener.onOpen();
            // Texts sent from within onOpen are queued behind this handler, so the waiting ones
            // leave first. The flag is read on each turn because onOpen or a completion may
            // cancel.
            while (!c->cancelled && !c->waiting.empty()) {
                auto [text, completion] = std::move(c->waiting.front());
                c->waiting.pop_front();
                c->sendNow(text, completion);
            }
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString& text) {
            const auto c = weak.lock();
            if (!c || c->cancelled || !c->listener.onText) return;
            const QByteArray utf8 = text.toUtf8();
            c->listener.onText(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray& data) {
            const auto c = weak.lock();
            if (!c || c->cancelled || !c->listener.onBinary) return;
            c->listener.onBinary(std::vector<std::uint8_t>(data.begin(), data.end()));
        });
        QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                         [weak](QAbstractSocket::SocketError) {
                             const auto c = weak.lock();
                             if (!c || !c->socket) return;
                             // A close handshake already under way is not a failure.
                             if (c->ended) return;
                             c->reportFailure(c->socket->errorString().toStdString());
                         });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [weak] {
            const auto c = weak.lock();
            if (!c || c->cancelled || c->ended || !c->socket) return;
            // A connection that never opened may end before its error is
            // signalled; the error comes first for the listener.
            if (!c->connected) {
                const std::string error = c->socket->errorString().toStdString();
                c->reportFailure(error.empty() ? "The connection could not be made" : error);
            }
            c->ended = true;
            // The peer's code counts only for a connection that opened and did not fail: a normal
            // close gives 1000, a failed opening abnormalClosure.
            const int code = c->connected && !c->failed ? static_cast<int>(c->socket->closeCode())
                                                        : webSocketCloseCode::abnormalClosure;
            c->failWaiting();
            if (c->listener.onClose) c->listener.onClose(code);
        });

        // A child of the socket, so it lives on the same thread and is freed with it.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, socket, [weak] {
            const auto c = weak.lock();
            if (!c || c->cancelled || c->connected || c->ended) return;
            // Reported before the abort, so an error raised by the abort finds `failed` set and
            // cannot replace the timeout text. The listener may cancel here, hence the check on
            // the socket.
            c->reportFailure(kOpenTimeoutText);
            if (c->socket) c->socket->abort();
        });
        connection->openTimer = timer;
        timer->start(toMilliseconds(request.openTimeout));

        QNetworkRequest networkRequest(QUrl(QString::fromStdString(request.url)));
        for (const auto& [name, value] : request.headers)
            networkRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        // Comes last, when the handlers are connected, so no early signal is missed.
        socket->open(networkRequest);
    });
    return std::make_unique<QtWebSocket>(thread_, std::move(connection));
}

}  // namespace tessarine
