// The single-instance lock and its socket, with real sockets: later starts
// hand their URLs over in order; clients that send too much, too long or
// too slowly are cut off while the instance goes on; a socket left behind is
// replaced; the folder is kept private.

#include "platform/localsocket/LocalInstanceChannel.h"

#include "platform/InstanceMessages.h"
#include "platform/testing/CapturingLog.h"
#include "support/QtEvents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::runQtEventsUntil;

// A raw client, as a misbehaving program would be.
class RawClient {
public:
    // Connects at once and blocks until that is settled. A failure does not throw; the test has to
    // ask connected().
    explicit RawClient(const std::filesystem::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed, so copying at most one byte less than the field holds leaves
        // a terminating zero.
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Sends what the instance takes; false once it has cut the connection.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // Writing to a connection the instance has cut would raise SIGPIPE and end the whole
            // test program; MSG_NOSIGNAL turns that into an error return. A send may also take
            // only part of the bytes, hence the loop.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Whether the instance has closed its end.
    bool closedByPeer() {
        char byte;
        // Zero means an orderly close. EAGAIN means the connection is open with nothing to read,
        // while other errors, such as a reset, count as closed. A byte that does arrive is
        // consumed and counts as open.
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class LocalInstanceChannelTest : public ::testing::Test {
protected:
    // Creates only the parent, so that acquire() has to make the private folder itself.
    void SetUp() override {
        testsupport::ensureQtCoreApplication();
        std::filesystem::create_directories(folder.parent_path());
    }

    // Gives null when the lock is taken, so tests check the result before use. The short default
    // limit is the "300 ms" that the log lines below quote.
    std::unique_ptr<LocalInstanceChannel> acquire(std::chrono::milliseconds readLimit = 300ms) {
        auto channel = LocalInstanceChannel::acquire(folder, log, readLimit);
        if (channel) {
            // Each batch becomes one entry of received, so tests can see how the URLs were split
            // as well as their order.
            channel->setHandler([this](const std::vector<std::string>& urls) { received.push_back(urls); });
        }
        return channel;
    }
    // Hands over from another thread while this one runs the instance's
    // events; with time enough for a loaded machine.
    bool handOver(const std::vector<std::string>& urls, std::string* errorOut = nullptr) {
        // handOver() blocks until the instance answers, and the instance answers only while this
        // thread runs its events. Called directly here, it would wait for itself until the limit
        // ran out.
        auto result = std::async(std::launch::async, [this, urls] {
            std::string error;
            const bool ok = LocalInstanceChannel::handOver(folder, urls, 30s, error);
            return std::make_pair(ok, error);
        });
        // Waits longer than the hand-over's own 30 s, so that get() below finds a finished result,
        // be it success or an error.
        runQtEventsUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
        auto [ok, error] = result.get();
        if (errorOut) *errorOut = error;
        return ok;
    }
    std::filesystem::path socketPath() const { return folder / LocalInstanceChannel::kSocketFile; }

    // Must stay ahead of folder, which is built from it: members are initialized in the order they
    // are declared.
    testsupport::TempDir root;
    std::filesystem::path folder = root / "runtime" / "tessarine-ai";
    testing::CapturingLog log;
    std::vector<std::vector<std::string>> received;
};

TEST_F(LocalInstanceChannelTest, TheSecondStartFindsTheLockTakenAndHandsItsURLsOverInOrder) {
    std::filesystem::create_directories(folder.parent_path());
    auto instance = acquire();
    ASSERT_NE(instance, nullptr);
    // A second acquire() in the same process is refused too, so one process can play both starts.
    EXPECT_EQ(LocalInstanceChannel::acquire(folder, log), nullptr) << "the lock is held";

    ASSERT_TRUE(handOver({"tessarine-ai://watch?platform=netflix", "tessarine-ai://start"}));
    std::vector<std::string> twenty;
    // 20 URLs need two connections, of 16 and 4. With the earlier pair that makes three batches in
    // all.
    for (int i = 0; i < 20; ++i) twenty.push_back("tessarine-ai://overlay?x=" + std::to_string(i));
    ASSERT_TRUE(handOver(twenty));
    ASSERT_EQ(received.size(), 3u) << "16 URLs per connection";
    EXPECT_EQ(received[0], (std::vector<std::string>{"tessarine-ai://watch?platform=netflix", "tessarine-ai://start"}));
    EXPECT_EQ(received[1], std::vector<std::string>(twenty.begin(), twenty.begin() + 16));
    EXPECT_EQ(received[2], std::vector<std::string>(twenty.begin() + 16, twenty.end()));

    // The lock goes with the instance.
    instance.reset();
    // The folder and its files are still there, so a new instance must be able to start over them.
    EXPECT_NE(LocalInstanceChannel::acquire(folder, log), nullptr);
}

TEST_F(LocalInstanceChannelTest, MessagesThatArriveBeforeTheHandlerWaitForIt) {
    auto instance = LocalInstanceChannel::acquire(folder, log);
    ASSERT_NE(instance, nullptr);
    // Succeeds though no handler is set: the answer says the instance has the message, not that
    // anyone has handled it.
    ASSERT_TRUE(handOver({"tessarine-ai://show"}));
    std::vector<std::string> got;
    // The waiting batch is delivered within this call; no events run between it and the check.
    instance->setHandler([&](const std::vector<std::string>& urls) { got = urls; });
    EXPECT_EQ(got, std::vector<std::string>{"tessarine-ai://show"});
}

TEST_F(LocalInstanceChannelTest, ClientsThatSendTooMuchOrTooSlowlyAreCutOffAndTheInstanceGoesOn) {
    auto instance = acquire();
    ASSERT_NE(instance, nullptr);

    // One kind of misuse: what the client sends, and how the log line it must cause begins.
    struct Abuse {
        const char* name;
        std::function<void(RawClient&)> send;
        const char* logged;
    };
    // The cases cover each limit: the length of a URL, the number of URLs and the time to finish.
    // The limit on length is exact, as 4097 is one byte over kMaxInstanceURLBytes. A client that
    // sends nothing falls under the time limit as well.
    const Abuse abuses[] = {
        {"one megabyte",
         [](RawClient& c) {
             // The first four bytes are read as the URL's length, here 0x7f7f7f7f, over two
             // billion. That alone is far past the limit, whatever follows.
             std::string bytes(4, '\x7f');
             bytes.append(std::size_t{1} << 20, 'x');
             c.send(bytes);
         },
         "⚠️ LocalInstanceChannel: Cut off a connection that sent a URL of"},
        {"a URL one byte too long",
         [](RawClient& c) { c.send(encodeInstanceMessage({std::string(kMaxInstanceURLBytes + 1, 'x')})); },
         "⚠️ LocalInstanceChannel: Cut off a connection that sent a URL of 4097 bytes"},
        {"an endless frame",
         [](RawClient& c) {
             // Announces 0x64 = 100 bytes and sends only 17 of them. The explicit size of 4 is
             // needed because the text starts with zero bytes, which would otherwise end the
             // string at once.
             std::string bytes("\0\0\0\x64", 4);
             bytes.append("tessarine-ai://sh");
             c.send(bytes);
         },
         "⚠️ LocalInstanceChannel: Cut off a connection that did not finish its message within 300 ms"},
        {"a thousand URLs",
         [](RawClient& c) { c.send(encodeInstanceMessage(std::vector<std::string>(1000, "tessarine-ai://show"))); },
         "⚠️ LocalInstanceChannel: Cut off a connection that sent more than 16 URLs"},
        {"nothing at all", [](RawClient&) {},
         "⚠️ LocalInstanceChannel: Cut off a connection that did not finish its message within 300 ms"},
    };
    for (const Abuse& abuse : abuses) {
        SCOPED_TRACE(abuse.name);
        // Two cases expect the same line, so one left from an earlier case could pass for this
        // one's.
        log.clear();
        RawClient client(socketPath());
        ASSERT_TRUE(client.connected());
        // A megabyte may not fit into the socket's buffers, and the send then blocks until the
        // instance reads or closes. This thread has to stay free to run the instance's events
        // meanwhile.
        auto sending = std::async(std::launch::async, [&] { abuse.send(client); });
        EXPECT_TRUE(runQtEventsUntil([&] { return !log.linesStartingWith(abuse.logged).empty(); }, 30s))
            << abuse.logged;
        // The log line alone does not prove the cut, so the client's own end is checked too. Once
        // it is closed, a send still under way fails and the thread ends.
        EXPECT_TRUE(runQtEventsUntil([&] { return client.closedByPeer(); }, 30s));
        sending.wait();
        EXPECT_TRUE(runQtEventsUntil([&] { return instance->openConnections() == 0; }, 30s));
        // Nothing is passed on from a refused connection, not even the first 16 of the thousand
        // valid URLs.
        EXPECT_TRUE(received.empty());
        // The instance still takes a well-formed message.
        ASSERT_TRUE(handOver({"tessarine-ai://hide"}));
        ASSERT_EQ(received.size(), 1u);
        // Emptied for the next case, which expects to find nothing received.
        received.clear();
    }
}

TEST_F(LocalInstanceChannelTest, ASocketLeftBehindIsReplaced) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    {
        // A socket file bound and abandoned, as a killed instance leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
        // bind() creates the socket file, and closing the descriptor does not remove it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath()));
    // Binding to a path that exists fails with EADDRINUSE, so the old file has to go before the
    // new instance can listen.
    auto instance = acquire();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(handOver({"tessarine-ai://show"}));
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(LocalInstanceChannelTest, AHandOverWithoutAnInstanceFailsInTime) {
    // Makes the folder but no socket in it, so there is nothing to connect to.
    LocalInstanceChannel::preparePrivateFolder(folder.parent_path() / "empty");
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    // Can be called on this thread, as no instance here needs its events run.
    EXPECT_FALSE(LocalInstanceChannel::handOver(folder.parent_path() / "empty", {"tessarine-ai://show"}, 300ms, error));
    // Ended by its limit, not by a hang (the bound leaves a loaded machine room).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_NE(error.find("connect"), std::string::npos) << error;
}

// An instance on a plain socket that answers each batch after the delay
// the test gives it (none: never), on a thread of its own.
class ScriptedInstance {
public:
    // Listens before it returns, so a client can connect at once; the kernel queues the connection
    // until the thread accepts it. The thread starts last, so a failed bind or listen throws with
    // no thread to join.
    ScriptedInstance(const std::filesystem::path& socketPath,
                     std::vector<std::optional<std::chrono::milliseconds>> answers)
        : answers_(std::move(answers)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on " + socketPath.string());
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedInstance() {
        // Set before the shutdown that wakes a blocked accept(), so the thread sees it and leaves.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // The listener is closed only after the join, since the thread may still be using it.
        // held_ is written by the thread alone, so it can be read without a lock from here on.
        thread_.join();
        ::close(listener_);
        for (int fd : held_) ::close(fd);
    }
    std::size_t batchesTaken() const { return taken_; }

private:
    void run() {
        // Serves one connection per entry, one after the other, then ends.
        for (const auto& answer : answers_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0 || stopping_) return;
            InstanceMessageReader reader;
            char buffer[4096];
            // Reads until the batch is whole, since a stream may deliver it in pieces.
            while (reader.status() == InstanceMessageReader::Status::needMore) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
            if (!answer) {
                // Kept open on purpose: closing it would tell the client at once that something
                // failed, and its time limit would never be tested.
                held_.push_back(fd);  // taken, never answered
                continue;
            }
            std::this_thread::sleep_for(*answer);
            ++taken_;
            const char ack = kInstanceAcknowledgement;
            if (::write(fd, &ack, 1) != 1) return;
            ::close(fd);
        }
    }

    std::vector<std::optional<std::chrono::milliseconds>> answers_;
    int listener_ = -1;
    std::vector<int> held_;
    // Set by the test's thread and read by the instance's, so it has to be atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> taken_{0};
    std::thread thread_;
};

// The limit used to count from the start of the whole handover, so that an
// instance that answered each batch in time (busy with a flood of links)
// still lost what was left once its answers added up past it; and a
// handover that failed half-way said nothing of what had gone.
TEST_F(LocalInstanceChannelTest, TheLimitCountsFromTheLastAnswerAndAFailureSaysHowManyWent) {
    constexpr auto limit = 3000ms;
    // 1800 ms: one answer stays well within the 3000 ms limit, but two add up to 3600 ms and pass
    // it.
    constexpr auto busy = limit * 6 / 10;
    struct Case {
        const char* name;
        std::vector<std::optional<std::chrono::milliseconds>> answers;
        bool handedOver;
        std::size_t handed;
    };
    // 40 URLs make batches of 16, 16 and 8, hence three answers. With the third missing, 32 have
    // been handed over; with the first missing, none.
    const std::vector<Case> cases = {
        {"each answer within the limit, all of them past it", {0ms, busy, busy}, true, 40},
        {"the third batch never answered", {0ms, 0ms, std::nullopt}, false, 32},
        {"nothing answered", {std::nullopt}, false, 0},
    };
    LocalInstanceChannel::preparePrivateFolder(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's socket file is still there and would make bind() fail. For the first
        // case there is none, which remove() accepts.
        std::filesystem::remove(socketPath());
        ScriptedInstance instance(socketPath(), c.answers);
        std::vector<std::string> urls;
        for (int i = 0; i < 40; ++i) urls.push_back("tessarine-ai://overlay?x=" + std::to_string(i));
        std::string error;
        // A count no case expects, so that a 0 below shows that the call has written it.
        std::size_t handed = 99;
        // Runs on this thread because the scripted instance has its own and needs no Qt events.
        EXPECT_EQ(LocalInstanceChannel::handOver(folder, urls, limit, error, &handed), c.handedOver) << error;
        EXPECT_EQ(handed, c.handed);
        if (!c.handedOver) {
            EXPECT_EQ(error, "the instance did not answer in time");
        }
    }
    // Both halves of the text follow their number: "links" and "were" for several, "link" and
    // "was" for one.
    EXPECT_EQ(LocalInstanceChannel::handOverCount(32, 40), "handed over 32 of 40 links; 8 were not");
    EXPECT_EQ(LocalInstanceChannel::handOverCount(0, 1), "handed over 0 of 1 link; 1 was not");
}

TEST_F(LocalInstanceChannelTest, TheFolderIsMadePrivateAndALinkIsRefused) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // The folder already exists with mode 0755, so its rights have to be narrowed, not just set on
    // creation.
    LocalInstanceChannel::preparePrivateFolder(folder);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The target is a folder just found to be private, so the refusal can only be due to the link
    // itself.
    const auto link = root / "link";
    std::filesystem::create_directory_symlink(folder, link);
    EXPECT_THROW(LocalInstanceChannel::preparePrivateFolder(link), std::runtime_error);
    const auto file = root / "file";
    std::ofstream(file) << "x";
    EXPECT_THROW(LocalInstanceChannel::preparePrivateFolder(file), std::runtime_error);
}

TEST_F(LocalInstanceChannelTest, AnotherUsersConnectionIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto instance = acquire();
    ASSERT_NE(instance, nullptr);
    // Let the other user reach the socket, so that only the peer check stands.
    for (const auto& path : {root.path(), folder.parent_path(), folder}) ::chmod(path.c_str(), 0755);
    ::chmod(socketPath().c_str(), 0777);
    // The hand-over needs a process of its own, because changing the user id here would change it
    // for the rest of the tests too.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group. Exit code 2 keeps a failure here apart from the 1 of a refused hand-over.
        // _exit() skips the exit handlers and destructors copied from the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string error;
        ::_exit(LocalInstanceChannel::handOver(folder, {"tessarine-ai://quit"}, 30s, error) ? 0 : 1);
    }
    int status = 0;
    // Polls with WNOHANG, which returns 0 while the child runs, because the instance can refuse
    // the connection only while its events run here.
    ASSERT_TRUE(runQtEventsUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the hand-over was refused";
    EXPECT_TRUE(log.contains("⚠️ LocalInstanceChannel: Refused a connection from another user"));
    EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace tessarine
