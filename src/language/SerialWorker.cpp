/*
 * Runs posted tasks one at a time, in posting order, on its own thread. The mutex guards the queue
 * and the stop flag. Destruction sets the flag, lets the queued tasks finish and joins the thread;
 * later posts are dropped.
 */
#include "language/SerialWorker.h"

namespace tessarine {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, nothing left
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Released while the task runs, so that the task itself or other threads can post
        // meanwhile.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace tessarine
