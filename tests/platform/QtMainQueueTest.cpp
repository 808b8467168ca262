#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {

namespace {

// The real queue on a real event loop: order, delays and cancellation. The
// loop ends once everything the test waits for has run, however long a
// loaded machine takes to get there; the guard only ends a hang.
TEST(QtMainQueue, RunsPostedWorkTimersAndCrossThreadPostsOnTheLoop) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    SystemClock clock;
    QtMainQueue queue(clock);
    std::vector<std::string> order;
    int ticks = 0;
    bool mainInTask = false;
    bool delayedRan = false;
    const auto quitWhenAllRan = [&] {
        const bool fromWorker = std::find(order.begin(), order.end(), "from worker") != order.end();
        if (ticks == 3 && fromWorker && delayedRan) app.quit();
    };

    queue.post([&] { order.push_back("first"); });
    queue.post([&] { order.push_back("second"); });
    Timer ticker = queue.schedule(seconds(0.01), true, [&] {
        if (++ticks == 3) {
            ticker.cancel();
            quitWhenAllRan();
        }
    });
    // Due before the delayed task below, so it would have run by then.
    Timer cancelled = queue.schedule(seconds(0.02), false, [&] { order.push_back("never"); });
    cancelled.cancel();
    std::thread worker([&] {
        queue.post([&] {
            mainInTask = queue.isMainThread();
            order.push_back("from worker");
            quitWhenAllRan();
        });
    });
    queue.postAfter(seconds(0.1), [&] {
        delayedRan = true;
        quitWhenAllRan();
    });
    QTimer::singleShot(120'000, &app, [&] { app.exit(1); });  // guard against a hang
    const int rc = app.exec();
    worker.join();

    EXPECT_EQ(rc, 0);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "first");
    EXPECT_EQ(order[1], "second");
    EXPECT_NE(std::find(order.begin(), order.end(), "from worker"), order.end());
    EXPECT_EQ(std::find(order.begin(), order.end(), "never"), order.end());
    EXPECT_TRUE(mainInTask);
    EXPECT_TRUE(delayedRan);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(queue.isMainThread());
}

}  // namespace

}  // namespace tessarine
