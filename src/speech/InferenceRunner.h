#pragma once
// Where a recognition session's inference task runs. The task is written as
// a sequence of steps (one look at the audio, possibly one transcription),
// each of which says whether to go on at once, to wait, or to end; the
// runner drives the steps. ThreadInferenceRunner gives every task its own
// background thread that sleeps between steps; testing::ManualInferenceRunner
// runs the steps on the test's thread when the test says so, so a test never
// sleeps and the clock only moves when the test moves it.
//
// Cancellation: InferenceHandle::cancel() may be called from any thread; the
// task sees it at its next check, a waiting task is woken, and the runner
// calls finish() once, after the last step, whatever ended the task.

#include "platform/Clock.h"

#include <atomic>
#include <memory>

namespace tessarine {

class InferenceHandle {
public:
    virtual ~InferenceHandle() = default;
    void cancel() {
        cancelled_.store(true);
        wake();
    }
    bool isCancelled() const { return cancelled_.load(); }

protected:
    // Lets a runner interrupt a wait.
    virtual void wake() {}

private:
    std::atomic<bool> cancelled_{false};
};

class InferenceTask {
public:
    struct Step {
        enum class Kind { again, wait, done };
        Kind kind = Kind::again;
        Duration wait{0};  // for `wait`

        static Step again() { return {Kind::again, Duration(0)}; }
        static Step waitFor(Duration d) { return {Kind::wait, d}; }
        static Step done() { return {Kind::done, Duration(0)}; }
    };

    virtual ~InferenceTask() = default;
    // One step; `handle` tells whether the task was cancelled.
    virtual Step step(const InferenceHandle& handle) = 0;
    // Called once after the last step (done, or cancelled).
    virtual void finish() = 0;
};

class InferenceRunner {
public:
    virtual ~InferenceRunner() = default;
    // Starts driving `task`; the handle cancels it.
    virtual std::shared_ptr<InferenceHandle> start(std::shared_ptr<InferenceTask> task) = 0;
};

}  // namespace tessarine
