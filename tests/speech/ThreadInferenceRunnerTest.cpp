// The production runner: each task on its own thread, stepped until it ends,
// asleep while it waits, woken by a cancellation, finished exactly once.
#include "speech/ThreadInferenceRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace tessarine {
namespace {

// Steps `again` until `steps` steps, then waits `wait` each step, or ends
// after `steps` when `wait` is zero.
class CountingTask final : public InferenceTask {
public:
    CountingTask(int steps, Duration wait) : steps_(steps), wait_(wait) {}

    Step step(const InferenceHandle&) override {
        const int n = ++stepped;
        if (n < steps_) return Step::again();
        if (wait_ > Duration(0)) {
            if (n == steps_) waiting.set_value();
            return Step::waitFor(wait_);
        }
        return Step::done();
    }
    void finish() override {
        if (++finished == 1) ended.set_value();
    }

    std::atomic<int> stepped{0};
    std::atomic<int> finished{0};
    std::promise<void> waiting;
    std::promise<void> ended;

private:
    const int steps_;
    const Duration wait_;
};

constexpr auto kBound = std::chrono::seconds(60);

TEST(ThreadInferenceRunner, StepsATaskUntilItEndsThenFinishesItOnce) {
    ThreadInferenceRunner runner;
    auto task = std::make_shared<CountingTask>(5, Duration(0));
    auto ended = task->ended.get_future();
    auto handle = runner.start(task);
    ASSERT_EQ(ended.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(task->stepped, 5);
    EXPECT_EQ(task->finished, 1);
    handle->cancel();  // after the end: nothing more happens
    EXPECT_EQ(task->finished, 1);
}

TEST(ThreadInferenceRunner, ACancellationWakesAWaitingTask) {
    ThreadInferenceRunner runner;
    auto task = std::make_shared<CountingTask>(2, seconds(3600));
    auto waiting = task->waiting.get_future();
    auto ended = task->ended.get_future();
    auto handle = runner.start(task);
    ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
    handle->cancel();
    ASSERT_EQ(ended.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(task->stepped, 2);
    EXPECT_EQ(task->finished, 1);
}

TEST(ThreadInferenceRunner, DestroyingTheRunnerEndsItsTasks) {
    auto first = std::make_shared<CountingTask>(1, seconds(3600));
    auto second = std::make_shared<CountingTask>(3, seconds(3600));
    {
        ThreadInferenceRunner runner;
        auto w1 = first->waiting.get_future();
        auto w2 = second->waiting.get_future();
        runner.start(first);
        runner.start(second);
        ASSERT_EQ(w1.wait_for(kBound), std::future_status::ready);
        ASSERT_EQ(w2.wait_for(kBound), std::future_status::ready);
    }
    EXPECT_EQ(first->finished, 1);
    EXPECT_EQ(second->finished, 1);
}

}  // namespace
}  // namespace tessarine
