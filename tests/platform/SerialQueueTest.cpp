// The serial queue: order and thread of its tasks, what destruction does
// with those not yet run, tasks whose owner has gone, sync, the reply on the
// main queue and the coroutine hand-off. Also run under ThreadSanitizer.

#include "platform/AliveToken.h"
#include "platform/Async.h"
#include "platform/SerialQueue.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using testing::ManualMainQueue;

// Runs the main queue until `condition` holds (the worker answers in its
// own time), at most 20 s.
bool settleOn(ManualMainQueue& main, const std::function<bool()>& condition) {
    // A steady clock keeps the limit right if the system time is changed. The condition is tested
    // on the calling thread between turns of the queue, so it may read what the replies write
    // without a lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        main.runPending();
        std::this_thread::yield();
    }
    return true;
}

// A latch the worker waits on until the test opens it.
class Latch {
public:
    void open() {
        // The flag changes under the mutex, so a waiter cannot miss the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate lets a wait that starts after open() return at once, and sends a spurious
        // wake-up back to sleep. Nothing closes the latch again.
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(SerialQueue, RunsTasksInOrderOnOneNamedThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::string name;
    {
        SerialQueue queue("serial-test-queue-name");
        queue.post([&] {
            // Larger than the 16 bytes Linux keeps for a thread name, so the cut seen below comes
            // from the name itself and not from this buffer.
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
        });
        for (int i = 0; i < 50; ++i)
            queue.post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        // An empty sync takes its turn behind the posted tasks, so they have all run when it
        // returns.
        queue.sync([] {});
        EXPECT_FALSE(queue.isCurrent());
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(name, "serial-test-que");  // the first 15 bytes
}

TEST(SerialQueue, DestructionRunsOrDropsThePendingTasksAsAsked) {
    struct Case {
        SerialQueue::Pending atEnd;
        int expectedRuns;
    };
    // With run, the blocked task and the three behind it make 4; with drop, only the blocked task
    // finishes, which makes 1.
    for (const Case& c : {Case{SerialQueue::Pending::run, 4}, Case{SerialQueue::Pending::drop, 1}}) {
        std::atomic<int> runs{0};
        Latch started, release;
        {
            SerialQueue queue("serial-test", c.atEnd);
            queue.post([&] {
                started.open();
                release.wait();
                ++runs;
            });
            for (int i = 0; i < 3; ++i) queue.post([&] { ++runs; });
            // The first task must be under way before the queue is destroyed. Otherwise drop could
            // discard it too and the count would be 0.
            started.wait();
            std::thread opener([&] {
                // The pause gives the destructor time to begin while the worker is still blocked;
                // opened at once, the latch could let the three waiting tasks run before they are
                // dropped.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release.open();
            });
            opener.detach();
        }  // waits for the running task in both cases
        EXPECT_EQ(runs.load(), c.expectedRuns);
    }
}

TEST(SerialQueue, DropsATaskWhoseOwnerHasGoneByItsTurn) {
    SerialQueue queue("serial-test");
    Latch release;
    std::atomic<int> ran{0};
    auto owner = std::make_unique<AliveToken>();
    // Holds the worker so that the owner is gone before the next task has its turn.
    queue.post([&] { release.wait(); });
    queue.post(owner->weak().asWeakPtr(), [&] { ++ran; });
    AliveToken kept;
    // Adds 10 rather than 1, so the total tells the two tasks apart: 11 would mean that the
    // orphaned task ran, 0 that the live one was dropped.
    queue.post(kept.weak().asWeakPtr(), [&] { ran += 10; });
    owner.reset();
    release.open();
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueue, WaitForRunningTaskReturnsOnceTheTaskUnderWayHasEnded) {
    SerialQueue queue("serial-test");
    Latch started, release;
    std::atomic<bool> ended{false};
    queue.post([&] {
        started.open();
        release.wait();
        ended = true;
    });
    started.wait();
    // Opened from another thread because this one is about to block. The task sets ended only
    // after the latch opens, so a wait that returned early could find it false.
    std::thread opener([&] { release.open(); });
    queue.waitForRunningTask();
    EXPECT_TRUE(ended.load());
    opener.join();
}

TEST(SerialQueue, SyncOnTheQueueItselfRunsAtOnce) {
    SerialQueue queue("serial-test");
    std::vector<std::string> trace;
    queue.sync([&] {
        trace.push_back("outer");
        // This runs on the worker already. Waiting for a turn here would deadlock, since the outer
        // task cannot end before the inner one.
        queue.sync([&] { trace.push_back("inner"); });
        trace.push_back("after");
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(SerialQueue, ADestructionFromItsOwnTaskDoesNotWaitForItself) {
    auto queue = std::make_unique<SerialQueue>("serial-test");
    SerialQueue* raw = queue.get();
    std::atomic<bool> done{false};
    Latch posted;  // the owner no longer touches the queue once it has posted
    // The last owner is reset on the worker's own thread, and a thread cannot join itself. Setting
    // done after the reset shows that the destructor returned.
    raw->post([&queue, &done, &posted] {
        posted.wait();
        queue.reset();
        done = true;
    });
    posted.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(done.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // lets the detached thread end
}

TEST(SerialQueue, PostAndReplyAnswersOnTheMainQueue) {
    ManualMainQueue main;
    SerialQueue queue("serial-test");
    std::thread::id workedOn, repliedOn;
    std::optional<int> answer;
    bool plainReplied = false;
    queue.postAndReply(
        main,
        [&] {
            workedOn = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            repliedOn = std::this_thread::get_id();
            answer = value;
        });
    // Work that returns nothing goes with a reply that takes no argument.
    queue.postAndReply(
        main, [] {}, [&] { plainReplied = true; });
    // The replies wait in the main queue until settleOn runs it. Stopping here on failure keeps
    // the next line from reading an empty optional.
    ASSERT_TRUE(settleOn(main, [&] { return answer.has_value() && plainReplied; }));
    EXPECT_EQ(*answer, 42);
    EXPECT_NE(workedOn, std::this_thread::get_id());
    EXPECT_EQ(repliedOn, std::this_thread::get_id());
}

// The parameters are references kept in the coroutine's frame, so the queues and the vector must
// outlive the body. Both threads append to the vector, but not at once, because the body is
// suspended while the work runs.
Async<int> handOffTwice(SerialQueue& queue, MainQueue& main, std::vector<std::thread::id>& threads) {
    const int first = co_await queue.handOff(main, [&threads] {
        threads.push_back(std::this_thread::get_id());
        return 20;
    });
    threads.push_back(std::this_thread::get_id());
    const int second = co_await queue.handOff(main, [first] { return first + 1; });
    threads.push_back(std::this_thread::get_id());
    // 20 + 21 = 41.
    co_return first + second;
}

TEST(SerialQueue, HandOffRunsTheWorkOnTheWorkerAndResumesOnTheMainQueue) {
    ManualMainQueue main;
    SerialQueue queue("serial-test");
    std::vector<std::thread::id> threads;
    Async<int> body = handOffTwice(queue, main, threads);
    bool finished = false;
    body.start([&] { finished = true; });
    ASSERT_TRUE(settleOn(main, [&] { return finished; }));
    EXPECT_EQ(body.result(), 41);
    ASSERT_EQ(threads.size(), 3u);
    // Entry 0 comes from the work itself; entries 1 and 2 come from the body after each of its two
    // resumptions.
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], std::this_thread::get_id());
    EXPECT_EQ(threads[2], std::this_thread::get_id());
}

Async<std::string> handOffThatThrows(SerialQueue& queue, MainQueue& main) {
    try {
        // The return type is written out because a lambda that only throws would be deduced to
        // return void. The error leaves the work on the worker and comes out of the co_await,
        // where the body's own catch can take it.
        co_await queue.handOff(main, []() -> int { throw std::runtime_error("server gone"); });
    } catch (const std::runtime_error& error) {
        co_return std::string("caught: ") + error.what();
    }
    co_return "not thrown";
}

TEST(SerialQueue, HandOffRethrowsTheWorksErrorInTheBody) {
    ManualMainQueue main;
    SerialQueue queue("serial-test");
    Async<std::string> body = handOffThatThrows(queue, main);
    bool finished = false;
    body.start([&] { finished = true; });
    ASSERT_TRUE(settleOn(main, [&] { return finished; }));
    EXPECT_EQ(body.result(), "caught: server gone");
}

Async<void> handOffWaitingForLatch(SerialQueue& queue, MainQueue& main, Latch& release, bool& resumed) {
    // The capture refers to the test's latch and not to the coroutine's frame, so the work can go
    // on waiting after the body is destroyed.
    co_await queue.handOff(main, [&release] { release.wait(); });
    resumed = true;
}

TEST(SerialQueue, AHandOffWhoseBodyWasDestroyedResumesNothing) {
    ManualMainQueue main;
    SerialQueue queue("serial-test");
    Latch release;
    bool resumed = false;
    std::atomic<int> laterRan{0};
    {
        // This body is destroyed at the end of the block, with its work not yet finished since the
        // latch is still shut.
        Async<void> body = handOffWaitingForLatch(queue, main, release, resumed);
        body.start([] {});
        // A second body's work waits behind the first; both bodies go.
        Async<void> second = handOffWaitingForLatch(queue, main, release, resumed);
        second.start([] {});
    }
    // Shows that the worker goes on to later tasks after the abandoned ones.
    queue.post([&] { ++laterRan; });
    release.open();
    queue.sync([] {});
    // Comes after the sync, so a resumption wrongly posted by either work would be in the queue by
    // now and would set resumed.
    main.runPending();
    EXPECT_FALSE(resumed);
    EXPECT_EQ(laterRan.load(), 1);
}

TEST(SerialQueue, AHandOffWithoutAQueueRunsAtOnceOnTheCallingThread) {
    ManualMainQueue main;
    // The lambda captures nothing and takes what it needs as parameters, which are kept in the
    // coroutine's frame; captures would live in the lambda object instead and could be gone when
    // the body runs.
    auto body = [](MainQueue& m, std::thread::id& on) -> Async<int> {
        // With a null queue there is no worker to wait for, so the body completes inside start.
        co_return co_await HandOff<int>(nullptr, m, [&on] {
            on = std::this_thread::get_id();
            return 5;
        });
    };
    std::thread::id on;
    Async<int> running = body(main, on);
    bool finished = false;
    running.start([&] { finished = true; });
    EXPECT_TRUE(finished);  // no turn of the main queue needed
    EXPECT_EQ(running.result(), 5);
    EXPECT_EQ(on, std::this_thread::get_id());
}

TEST(AliveToken, ItsWeakFormsExpireWithTheTokenOrItsReset) {
    auto token = std::make_unique<AliveToken>();
    const WeakAlive before = token->weak();
    EXPECT_TRUE(static_cast<bool>(before));
    AliveToken copy = *token;  // a copy is another owner's token
    const WeakAlive ofCopy = copy.weak();
    // Destroys the token itself, through its unique_ptr, whereas copy.reset() below empties a
    // token that goes on existing. Weak forms must expire in both cases.
    token.reset();
    EXPECT_FALSE(static_cast<bool>(before));
    EXPECT_TRUE(before.expired());
    EXPECT_TRUE(before.asWeakPtr().expired());
    EXPECT_TRUE(static_cast<bool>(ofCopy));
    copy.reset();
    EXPECT_FALSE(static_cast<bool>(ofCopy));
    EXPECT_FALSE(copy.isAlive());
    // A weak form made from no token counts as expired.
    EXPECT_FALSE(static_cast<bool>(WeakAlive()));
}

// A worker's task takes weak() while the owner, on its own thread, resets the
// token (an engine destroyed while its key task posts its result): neither
// side races with the other (ThreadSanitizer reports the old form), and the
// forms taken after the reset are expired.
TEST(AliveToken, AWeakFormTakenOnAWorkerDuringTheResetIsSafeAndExpiresWithIt) {
    AliveToken token;
    std::atomic<bool> started{false};
    std::atomic<bool> reset{false};
    bool expiredAfterReset = false;
    std::thread worker([&] {
        started = true;
        for (;;) {
            // The flag is read before the weak form is taken. In the other order the form could
            // date from before the reset while the flag already read true, and the check would
            // fail without cause.
            const bool resetBefore = reset.load();
            const WeakAlive alive = token.weak();
            if (resetBefore) {
                expiredAfterReset = !alive;
                break;
            }
        }
    });
    while (!started) std::this_thread::yield();
    token.reset();
    // Set only once the token's reset has returned, so a worker that sees it knows the reset is
    // complete.
    reset = true;
    // The join makes the plain bool expiredAfterReset readable here.
    worker.join();
    EXPECT_TRUE(expiredAfterReset);
    EXPECT_FALSE(token.isAlive());
    EXPECT_FALSE(static_cast<bool>(token.weak()));
}

}  // namespace
}  // namespace tessarine
