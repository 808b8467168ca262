#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessarine {

namespace {

// The real queue on a real event loop: order, delays and cancellation.
TEST(QtMainQueue, RunsPostedWorkTimersAndCrossThreadPostsOnTheLoop) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    SystemClock clock;
    QtMainQueue queue(clock);
    std::vector<std::string> order;
    int ticks = 0;
    bool mainInTask = false;

    queue.post([&] { order.push_back("first"); });
    queue.post([&] { order.push_back("second"); });
    Timer ticker = queue.schedule(seconds(0.01), true, [&] {
        if (++ticks == 3) ticker.cancel();
    });
    Timer cancelled = queue.schedule(seconds(0.02), false, [&] { order.push_back("never"); });
    cancelled.cancel();
    std::thread worker([&] {
        queue.post([&] {
            mainInTask = queue.isMainThread();
            order.push_back("from worker");
        });
    });
    queue.postAfter(seconds(0.1), [&] { app.quit(); });
    QTimer::singleShot(5000, &app, [&] { app.exit(1); });  // guard against a hang
    const int rc = app.exec();
    worker.join();

    EXPECT_EQ(rc, 0);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "first");
    EXPECT_EQ(order[1], "second");
    EXPECT_NE(std::find(order.begin(), order.end(), "from worker"), order.end());
    EXPECT_EQ(std::find(order.begin(), order.end(), "never"), order.end());
    EXPECT_TRUE(mainInTask);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(queue.isMainThread());
}

}  // namespace

}  // namespace tessarine
