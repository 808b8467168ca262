/*
 * Gives each task a thread that loops over step() until the task reports done or its handle is
 * cancelled, then calls finish(). The handle is shared by the caller, the worker list and the
 * thread: cancellation comes in through it, and the finished mark goes out through it to tell
 * start() which threads can be joined.
 */
#include "speech/ThreadInferenceRunner.h"

#include <chrono>
#include <condition_variable>

namespace tessarine {

class ThreadInferenceRunner::Handle final : public InferenceHandle {
public:
    // Sleeps for `d` or until cancelled.
    void sleep(Duration d) {
        std::unique_lock lock(mutex_);
        wakeUp_.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(d),
                         [this] { return isCancelled(); });
    }
    void markFinished() { finished_.store(true); }
    bool isFinished() const { return finished_.load(); }

protected:
    void wake() override {
        // Holding the mutex keeps the notification from falling between a sleeper's check and its
        // wait, where it would be lost.
        std::lock_guard lock(mutex_);
        wakeUp_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::atomic<bool> finished_{false};
};

ThreadInferenceRunner::~ThreadInferenceRunner() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Every task is cancelled before the first join, so they wind down together rather than one
    // after another.
    for (Worker& worker : workers) worker.handle->cancel();
    for (Worker& worker : workers)
        if (worker.thread.joinable()) worker.thread.join();
}

void ThreadInferenceRunner::joinFinishedLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->handle->isFinished()) {
            if (it->thread.joinable()) it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<InferenceHandle> ThreadInferenceRunner::start(std::shared_ptr<InferenceTask> task) {
    auto handle = std::make_shared<Handle>();
    std::lock_guard lock(mutex_);
    joinFinishedLocked();
    std::thread thread([task = std::move(task), handle] {
        // A task cancelled before its first step goes straight to finish().
        while (!handle->isCancelled()) {
            const InferenceTask::Step next = task->step(*handle);
            if (next.kind == InferenceTask::Step::Kind::done) break;
            if (next.kind == InferenceTask::Step::Kind::wait) handle->sleep(next.wait);
        }
        task->finish();
        // Set last, so that joining a thread marked finished, which start() does under the
        // runner's mutex, waits for little more than its exit.
        handle->markFinished();
    });
    workers_.push_back(Worker{std::move(thread), handle});
    return handle;
}

}  // namespace tessarine
