/*
 * Keeps one instance per user and passes it the URLs of later starts. acquire() takes the file
 * lock before it replaces the socket, so the one that listens also holds the lock. An accepted
 * socket feeds a message reader until the message is complete, refused or out of time; a complete
 * one is acknowledged and goes through deliver() to the handler, or waits in undelivered_ until
 * setHandler() brings one. On the sending side handOver() connects, sends and awaits the
 * acknowledgement batch by batch, with a new connection and deadline for each.
 */
#include "platform/localsocket/LocalInstanceChannel.h"

#include "platform/InstanceMessages.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessarine {

namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns one descriptor, or none when it holds -1, and closes it on every early return and throw
// below. After release() the caller has to close it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// Not negative even after the deadline, because poll() takes a negative timeout as waiting without
// end. Fractions are cut off: 0.9 ms left gives 0, and poll() then looks just once.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A connected socket to the instance, or -1 once the deadline has passed.
int connectBefore(const std::filesystem::path& socketPath, Clock::time_point deadline, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // sun_path must also hold the closing zero byte, so a path exactly as long as the array is
    // refused too.
    if (path.size() >= sizeof(address.sun_path)) {
        error = "the socket path is too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    while (true) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            error = systemError("socket");
            return -1;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return fd.release();
        }
        error = systemError("connect to " + path);
        // Checked after the attempt, so a deadline already past still gets one try. The error kept
        // is that of the last attempt.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline, std::string& error) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMilliseconds(deadline)) <= 0) {
            error = "the instance did not take the message in time";
            return false;
        }
        // MSG_NOSIGNAL makes a connection closed by the instance an error here instead of a
        // SIGPIPE that ends the process. send() may take only part of the bytes; the loop offers
        // the rest.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = systemError("send");
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for the single byte accept() writes for a complete message. When the instance cuts the
// connection off instead, recv() gives 0 or an error and the batch counts as not taken.
bool awaitAcknowledgement(int fd, Clock::time_point deadline, std::string& error) {
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error = "the instance did not answer in time";
            return false;
        }
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1 && byte == kInstanceAcknowledgement) return true;
        error = "the instance closed the connection without taking the URLs";
        return false;
    }
}

}  // namespace

struct LocalInstanceChannel::Connection {
    InstanceMessageReader reader;
};

std::filesystem::path LocalInstanceChannel::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "tessarine-ai";
    return std::filesystem::path("/tmp") / ("tessarine-ai-" + std::to_string(::getuid()));
}

void LocalInstanceChannel::preparePrivateFolder(const std::filesystem::path& folder) {
    const std::string path = folder.string();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(systemError("mkdir " + path));
    struct stat info {};
    // lstat() describes a link itself and not its target, so a link to a directory fails the next
    // check.
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error(systemError("lstat " + path));
    if (!S_ISDIR(info.st_mode)) throw std::runtime_error(path + " is not a directory");
    if (info.st_uid != ::getuid()) throw std::runtime_error(path + " belongs to another user");
    // Any other mode is changed, a stricter one too: 0755 and 0500 both become 0700.
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        throw std::runtime_error(systemError("chmod " + path));
    }
}

std::unique_ptr<LocalInstanceChannel> LocalInstanceChannel::acquire(const std::filesystem::path& folder, Log& log,
                                                                    std::chrono::milliseconds readLimit) {
    preparePrivateFolder(folder);
    const std::string lockPath = (folder / kLockFile).string();
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) throw std::runtime_error(systemError("open " + lockPath));
    // LOCK_NB returns at once instead of waiting for the running instance to end. EWOULDBLOCK is
    // the ordinary case of a later start, so it gives null and not an exception. The lock lasts as
    // long as this descriptor stays open, which is why the channel keeps it.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return nullptr;
        throw std::runtime_error(systemError("flock " + lockPath));
    }

    std::unique_ptr<LocalInstanceChannel> channel(new LocalInstanceChannel(lock.release(), log, readLimit));
    const QString socketPath = QString::fromStdString((folder / kSocketFile).string());
    // Holding the lock, any socket there is a killed instance's.
    QLocalServer::removeServer(socketPath);
    channel->server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!channel->server_->listen(socketPath)) {
        throw std::runtime_error("cannot listen on " + socketPath.toStdString() + ": " +
                                 channel->server_->errorString().toStdString());
    }
    return channel;
}

LocalInstanceChannel::LocalInstanceChannel(int lockFd, Log& log, std::chrono::milliseconds readLimit)
    : lockFd_(lockFd), log_(log), readLimit_(readLimit), server_(std::make_unique<QLocalServer>()) {
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) accept(socket);
    });
}

// The socket goes before the lock. The other way round, a new start could take the lock and
// listen, and this destructor would then remove the new instance's socket. Deleting the server
// also deletes the connections still open, its children.
LocalInstanceChannel::~LocalInstanceChannel() {
    if (server_) {
        const QString path = server_->fullServerName();
        server_->close();
        server_.reset();
        if (!path.isEmpty()) QLocalServer::removeServer(path);
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::size_t LocalInstanceChannel::openConnections() const {
    mainThread_.check();
    return *connections_;
}

void LocalInstanceChannel::accept(QLocalSocket* socket) {
    mainThread_.check();
    socket->setParent(server_.get());
    ucred peer{};
    socklen_t length = sizeof(peer);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    // SO_PEERCRED gives the user the kernel recorded for the peer at connecting. If it cannot be
    // read, the connection is refused as well.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        log_.line("⚠️ LocalInstanceChannel: Refused a connection from another user");
        socket->abort();
        socket->deleteLater();
        return;
    }

    auto connection = std::make_shared<Connection>();
    std::shared_ptr<std::size_t> count = connections_;
    ++*count;
    auto finished = std::make_shared<bool>(false);
    // The timer, the reader and the disconnect all end the connection through this. Closing the
    // socket can itself emit disconnected and call finish again; the shared flag keeps the count
    // from going down twice.
    auto finish = [socket, count, finished](bool abort) {
        if (*finished) return;
        *finished = true;
        --*count;
        // abort() throws away unsent bytes, while disconnectFromServer() first sends what is
        // waiting, such as the acknowledgement.
        if (abort) {
            socket->abort();
        } else {
            socket->disconnectFromServer();
        }
        socket->deleteLater();
    };

    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [this, finish] {
        const auto ms = readLimit_.count();
        const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        log_.line("⚠️ LocalInstanceChannel: Cut off a connection that did not finish its message within " + limit);
        finish(true);
    });
    // Started once and not extended by arriving bytes, so the limit covers the whole message and a
    // sender that trickles its bytes is cut off too.
    timer->start(static_cast<int>(readLimit_.count()));

    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, connection, finish] {
        while (socket->bytesAvailable() > 0) {
            const QByteArray bytes = socket->read(8192);
            if (bytes.isEmpty()) break;
            const auto status = connection->reader.feed(std::string_view(bytes.constData(), bytes.size()));
            if (status == InstanceMessageReader::Status::refused) {
                log_.line("⚠️ LocalInstanceChannel: Cut off a connection that sent " +
                          connection->reader.refusal());
                finish(true);
                return;
            }
            if (status == InstanceMessageReader::Status::complete) {
                socket->write(QByteArray(1, kInstanceAcknowledgement));
                socket->flush();
                // Taken out before finish() and delivered after it, so the sender does not wait
                // for the handler and the connection is no longer counted while it runs. The
                // acknowledgement thus means received, not handled.
                std::vector<std::string> urls = connection->reader.urls();
                finish(false);
                deliver(std::move(urls));
                return;
            }
        }
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [finish] { finish(false); });
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

void LocalInstanceChannel::deliver(std::vector<std::string> urls) {
    mainThread_.check();
    if (!handler_) {
        undelivered_.push_back(std::move(urls));
        return;
    }
    handler_(urls);
}

void LocalInstanceChannel::setHandler(Handler handler) {
    mainThread_.check();
    handler_ = std::move(handler);
    if (!handler_) return;
    // Moved out first, so a handler that calls setHandler() or causes another delivery does not
    // change the vector being walked.
    auto waiting = std::move(undelivered_);
    undelivered_.clear();
    for (const auto& urls : waiting) handler_(urls);
}

std::string LocalInstanceChannel::handOverCount(std::size_t handed, std::size_t total) {
    // Held at 0 when handed is above total, where the unsigned subtraction would wrap to a huge
    // number.
    const std::size_t left = total > handed ? total - handed : 0;
    return "handed over " + std::to_string(handed) + " of " + std::to_string(total) +
           (total == 1 ? " link; " : " links; ") + std::to_string(left) + (left == 1 ? " was not" : " were not");
}

bool LocalInstanceChannel::handOver(const std::filesystem::path& folder, const std::vector<std::string>& urls,
                                    std::chrono::milliseconds limit, std::string& error, std::size_t* handed) {
    if (handed != nullptr) *handed = 0;
    std::vector<std::string> sendable;
    for (const std::string& url : urls) {
        // A URL left out does not fail the call: true can come back with text in error, and handed
        // does not count that URL.
        if (url.empty() || url.size() > kMaxInstanceURLBytes) {
            error += "left out a URL of " + std::to_string(url.size()) + " bytes; ";
            continue;
        }
        sendable.push_back(url);
    }
    const std::filesystem::path socketPath = folder / kSocketFile;
    std::size_t next = 0;
    // With 40 URLs the batches end at 16, 32 and 40. The body runs before the test, so an empty
    // list still sends one message without URLs.
    do {
        // The limit counts from the instance's last answer.
        const Clock::time_point deadline = Clock::now() + limit;
        const std::size_t end = std::min(sendable.size(), next + kMaxInstanceURLsPerMessage);
        const std::vector<std::string> batch(sendable.begin() + static_cast<std::ptrdiff_t>(next),
                                             sendable.begin() + static_cast<std::ptrdiff_t>(end));
        std::string reason;
        FileDescriptor fd(connectBefore(socketPath, deadline, reason));
        if (fd.get() < 0) {
            error += reason;
            return false;
        }
        if (!sendAll(fd.get(), encodeInstanceMessage(batch), deadline, reason) ||
            !awaitAcknowledgement(fd.get(), deadline, reason)) {
            error += reason;
            return false;
        }
        next = end;
        // Set only after the acknowledgement: if the second batch of 40 URLs fails, the caller
        // reads 16.
        if (handed != nullptr) *handed = next;
    } while (next < sendable.size());
    return true;
}

}  // namespace tessarine
