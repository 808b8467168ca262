/*
 * Drives a main queue whose clock moves only when the test advances it, so that delays and repeats
 * are checked without real waiting. Tasks and timers are queued first, then advance runs those
 * that have come due, setting the clock to each due time on the way; runPending runs posted work
 * without an advance. Callbacks run on the test's thread, so they can write to its locals without
 * a lock.
 */
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {

using tessarine::testing::ManualMainQueue;

namespace {

double at(const ManualMainQueue& q) { return q.now().time_since_epoch().count(); }

TEST(ManualMainQueue, RunsTasksAndTimersInDueOrderWithTheClockAtEachDueTime) {
    ManualMainQueue q;
    std::vector<std::string> order;
    // to_string gives six decimals, such as 0.300000, and the first three characters leave 0.3.
    q.postAfter(seconds(0.3), [&] { order.push_back("late@" + std::to_string(at(q)).substr(0, 3)); });
    auto ticker =
        q.schedule(seconds(0.1), true, [&] { order.push_back("tick@" + std::to_string(at(q)).substr(0, 3)); });
    q.post([&] { order.push_back("posted@" + std::to_string(at(q)).substr(0, 3)); });

    q.advance(seconds(0.35));
    // At 0.3 the delayed task goes before the third tick: it was queued first, and 0.1 added three
    // times in doubles comes out just above 0.3.
    EXPECT_EQ(order, (std::vector<std::string>{"posted@0.0", "tick@0.1", "tick@0.2", "late@0.3", "tick@0.3"}));
    EXPECT_DOUBLE_EQ(at(q), 0.35);
}

TEST(ManualMainQueue, NothingRunsBeforeItsTime) {
    ManualMainQueue q;
    int runs = 0;
    q.postAfter(seconds(1.0), [&] { ++runs; });
    q.advance(seconds(0.999));
    EXPECT_EQ(runs, 0);
    q.advance(seconds(0.001));
    EXPECT_EQ(runs, 1);
    q.advance(seconds(10));
    EXPECT_EQ(runs, 1);
}

// A limit armed after a first delay, from a clock that many small steps
// have moved, is due by the advance of the two delays' sum (added one way
// and the other, the floating seconds differ in their last digit), and runs
// with the clock where the advance leaves it, so that later sums hold too.
TEST(ManualMainQueue, ALimitArmedAfterADelayIsDueByTheAdvanceOfTheirSum) {
    ManualMainQueue q;
    for (int step = 0; step < 16; ++step) q.advance(seconds(0.05));
    // The delays are summed before they are added, as in the advance below, so the exact
    // comparisons at the end can hold.
    const TimePoint target = q.now() + (seconds(0.5) + seconds(5.0));
    std::optional<TimePoint> fired;
    q.postAfter(seconds(0.5), [&] { q.postAfter(seconds(5.0), [&] { fired = q.now(); }); });
    q.advance(seconds(0.5) + seconds(5.0));
    EXPECT_EQ(fired, target);
    EXPECT_EQ(q.now(), target);
}

TEST(ManualMainQueue, TimersStopWhenCancelledOrDestroyed) {
    ManualMainQueue q;
    int a = 0, b = 0;
    Timer ta = q.schedule(seconds(1), true, [&] { ++a; });
    {
        Timer tb = q.schedule(seconds(1), true, [&] { ++b; });
        // Both timers run at 1 and 2 s. The block's end then destroys tb, while ta runs again at 3
        // and 4 s before its cancel, hence 4 and 2.
        q.advance(seconds(2));
    }
    q.advance(seconds(2));
    ta.cancel();
    q.advance(seconds(5));
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 2);
    EXPECT_FALSE(ta.isScheduled());
    EXPECT_EQ(q.pendingCount(), 0u);
}

TEST(ManualMainQueue, RepeatingTimerCanCancelItselfFromItsCallback) {
    ManualMainQueue q;
    int runs = 0;
    Timer t;
    // The callback refers to the variable t, so t is declared first and assigned here. The third
    // run, at 1.5 s, cancels it; without that, 10 s would hold 20 runs.
    t = q.schedule(seconds(0.5), true, [&] {
        if (++runs == 3) t.cancel();
    });
    q.advance(seconds(10));
    EXPECT_EQ(runs, 3);
}

TEST(ManualMainQueue, WorkPostedFromAnotherThreadRunsOnTheTestThread) {
    ManualMainQueue q;
    std::thread::id ranOn;
    bool sawMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(q.isMainThread());
        q.post([&] {
            ranOn = std::this_thread::get_id();
            sawMain = q.isMainThread();
        });
    });
    worker.join();
    EXPECT_EQ(q.runPending(), 1u);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(sawMain);
}

TEST(ManualMainQueue, TaskScheduledWhileRunningIsRunWithinTheSameAdvanceWhenDue) {
    ManualMainQueue q;
    std::vector<double> times;
    q.postAfter(seconds(0.5), [&] {
        times.push_back(at(q));
        q.postAfter(seconds(0.5), [&] { times.push_back(at(q)); });
    });
    // The inner task is due at 0.5 + 0.5 = 1.0, the very end of the advance, which is included.
    q.advance(seconds(1.0));
    EXPECT_EQ(times, (std::vector<double>{0.5, 1.0}));
}

TEST(ManualMainQueue, WallClockMovesWithTheManualClock) {
    ManualMainQueue q;
    q.setWallNow(Date::fromReferenceSeconds(1000));
    q.advance(seconds(2.5));
    EXPECT_DOUBLE_EQ(q.wallNow().secondsSinceReferenceDate(), 1002.5);
}

}  // namespace

}  // namespace tessarine
