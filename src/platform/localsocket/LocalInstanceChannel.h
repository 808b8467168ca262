#pragma once
// One running instance per user: a lock file and a local socket in a
// private folder (by default $XDG_RUNTIME_DIR/tessarine-ai, mode 0700).
//
// The first start takes the lock (flock, released by the kernel however the
// process ends) and listens on the socket, replacing one a killed instance
// left behind. A later start finds the lock taken and hands its URLs over
// with handOver(), then exits.
//
// What the instance accepts from a connection: only a peer of the same user
// (SO_PEERCRED), only a message within the limits of InstanceMessages.h,
// only within 2 s of connecting; anything else is cut off with a console
// line and the instance goes on.
//
// Main thread only (Qt's event loop); handOver() is plain POSIX and may run
// anywhere, before Qt starts included.

#include "platform/ThreadChecker.h"
#include "platform/InstanceChannel.h"
#include "platform/Log.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tessarine {

class LocalInstanceChannel final : public InstanceChannel {
public:
    static constexpr const char* kLockFile = "instance.lock";
    static constexpr const char* kSocketFile = "instance.socket";
    static constexpr std::chrono::milliseconds kReadLimit{2000};

    // $XDG_RUNTIME_DIR/tessarine-ai; without that variable (or when it is
    // not absolute), /tmp/tessarine-ai-<uid>.
    static std::filesystem::path defaultFolder();

    // Makes the folder when it is missing and checks it: a directory, not a
    // link, owned by this user, mode 0700 (tightened when it is looser).
    // Throws std::runtime_error saying what is wrong.
    static void preparePrivateFolder(const std::filesystem::path& folder);

    // Takes the lock and listens. None when another instance holds the lock.
    // Throws std::runtime_error when the folder, the lock or the socket
    // cannot be made.
    static std::unique_ptr<LocalInstanceChannel> acquire(const std::filesystem::path& folder, Log& log,
                                                         std::chrono::milliseconds readLimit = kReadLimit);

    // Hands `urls` to the running instance, at most 16 per connection, each
    // acknowledged; a URL over 4 KiB is left out with a line in `error`.
    // Retries the connection (the instance may still be starting). Gives up
    // when the instance has taken nothing for `limit` (each acknowledged
    // batch gives the next one `limit` again, so a long list handed to a
    // busy instance goes on while it answers). False with the reason in
    // `error` when it could not; `handed` (optional) gets how many URLs the
    // instance acknowledged, also then.
    static bool handOver(const std::filesystem::path& folder, const std::vector<std::string>& urls,
                         std::chrono::milliseconds limit, std::string& error, std::size_t* handed = nullptr);
    // "handed over 16 of 40 links; 24 were not".
    static std::string handOverCount(std::size_t handed, std::size_t total);

    ~LocalInstanceChannel() override;
    LocalInstanceChannel(const LocalInstanceChannel&) = delete;
    LocalInstanceChannel& operator=(const LocalInstanceChannel&) = delete;

    void setHandler(Handler handler) override;
    // Connections being read now.
    std::size_t openConnections() const;

private:
    struct Connection;
    LocalInstanceChannel(int lockFd, Log& log, std::chrono::milliseconds readLimit);
    void accept(QLocalSocket* socket);
    void deliver(std::vector<std::string> urls);

    int lockFd_;
    Log& log_;
    std::chrono::milliseconds readLimit_;
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
    std::vector<std::vector<std::string>> undelivered_;
    std::shared_ptr<std::size_t> connections_ = std::make_shared<std::size_t>(0);
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
