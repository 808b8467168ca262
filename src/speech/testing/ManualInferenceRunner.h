#pragma once
// An inference runner that runs nothing until the test asks: then it steps
// the tasks on the test's own thread. A task that asks to wait stays waiting
// until the next call; the test moves its clock and feeds audio in between,
// so recognition proceeds in lockstep with simulated time. A cancelled task
// is finished at the next call (or by finishCancelled()).
//
// Main (test) thread only, except start() and the handles' cancel(), which
// may come from any thread.

#include "speech/InferenceRunner.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace tessarine::testing {

class ManualInferenceRunner final : public InferenceRunner {
public:
    ManualInferenceRunner() = default;
    ~ManualInferenceRunner() override;

    std::shared_ptr<InferenceHandle> start(std::shared_ptr<InferenceTask> task) override;

    // Steps every task until it waits or ends (at most `maxSteps` steps per
    // task). Returns the shortest wait asked for by a task still running,
    // none when no task is left.
    std::optional<Duration> runUntilWaiting(std::size_t maxSteps = 100000);
    // One step of every task; the same result.
    std::optional<Duration> runOneStep();
    // Finishes the tasks that were cancelled, without stepping the others.
    void finishCancelled();

    // Tasks started and not yet finished.
    std::size_t activeCount() const;
    std::size_t startedCount() const;
    std::size_t stepCount() const;

private:
    struct Entry {
        std::shared_ptr<InferenceTask> task;
        std::shared_ptr<InferenceHandle> handle;
    };
    std::optional<Duration> run(std::size_t maxSteps, bool untilWaiting);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t started_ = 0;
    std::size_t steps_ = 0;
};

}  // namespace tessarine::testing
