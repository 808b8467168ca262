/*
 * Runs queued tasks one at a time, in the order they came, on a single worker thread that sleeps
 * while there are none. The mutex covers the queue and the stop flag but is released while a task
 * runs, so a task may queue further ones. Once stopping is set, new tasks are dropped, while those
 * already queued still run before the worker ends.
 */
#include "speech/SerialQueue.h"

#include <pthread.h>

namespace tessarine {

SerialQueue::SerialQueue(const std::string& name) : worker_([this] { run(); }) {
    // Linux limits a thread name to 15 bytes plus the terminator and rejects longer ones.
    pthread_setname_np(worker_.native_handle(), name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        if (isCurrent())
            worker_.detach();  // destroyed from one of its own tasks; the thread ends after it
        else
            worker_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const Task& task) {
    // Waiting from the worker would deadlock, since the worker itself would have to run the task.
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back([&] {
            task();
            // Notifying under doneMutex keeps the caller from returning and destroying these
            // locals while the signal is being sent.
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneSignal.notify_one();
        });
    }
    wake_.notify_one();
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::run() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace tessarine
