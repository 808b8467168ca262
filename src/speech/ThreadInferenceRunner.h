#pragma once
// Runs every inference task on a background thread of its own: the thread
// steps the task, sleeps when the task asks it to wait (a cancellation wakes
// it), and calls finish() when the task ends. Threads that have ended are
// joined when the next task starts; destroying the runner cancels the tasks
// still running and joins their threads, so it must outlive the engines that
// use it and die before the main queue their results are posted to.
//
// A thread per task rather than a SerialQueue: the tasks of two sessions
// run side by side (the old one finishes while the new one starts), and a
// task's wait must end at once when it is cancelled.
//
// Thread-safe.

#include "speech/InferenceRunner.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessarine {

class ThreadInferenceRunner final : public InferenceRunner {
public:
    ThreadInferenceRunner() = default;
    ~ThreadInferenceRunner() override;
    ThreadInferenceRunner(const ThreadInferenceRunner&) = delete;
    ThreadInferenceRunner& operator=(const ThreadInferenceRunner&) = delete;

    std::shared_ptr<InferenceHandle> start(std::shared_ptr<InferenceTask> task) override;

private:
    class Handle;
    struct Worker {
        std::thread thread;
        std::shared_ptr<Handle> handle;
    };
    void joinFinishedLocked();

    std::mutex mutex_;
    std::vector<Worker> workers_;
};

}  // namespace tessarine
