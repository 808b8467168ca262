/*
 * Callers append entries to a deque under a mutex and wake one worker thread, which takes them
 * from the front and runs each with the mutex released. The deque, flags and condition variables
 * live in a State that queue and thread own jointly, so the loop never touches the queue object.
 * Destruction sets stopping, which refuses new entries and ends the loop once the deque is empty.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

namespace tessarine {

SerialQueue::SerialQueue(const std::string& name, Pending atEnd)
    : atEnd_(atEnd), state_(std::make_shared<State>()), worker_([state = state_] { run(state); }) {
    // Linux allows 16 bytes for a thread name, terminator included, and refuses a longer one; a
    // 20-byte name keeps its first 15.
    pthread_setname_np(worker_.native_handle(), name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        if (atEnd_ == Pending::drop) state_->tasks.clear();
    }
    state_->wake.notify_all();
    if (!worker_.joinable()) return;
    if (isCurrent())
        worker_.detach();  // destroyed from one of its own tasks; the thread ends after it
    else
        worker_.join();
}

void SerialQueue::post(Task task) { enqueue(Entry{std::nullopt, std::move(task)}); }

void SerialQueue::post(std::weak_ptr<const void> wanted, Task task) {
    enqueue(Entry{std::move(wanted), std::move(task)});
}

void SerialQueue::enqueue(Entry entry) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(entry));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::lock_guard lock(state_->mutex);
        // Without this return the wait below would never end, since a refused task never sets
        // done.
        if (state_->stopping) return;
        state_->tasks.push_back(Entry{std::nullopt, [&] {
                                          task();
                                          // Held through the notify, so the waiter cannot return
                                          // and destroy doneSignal while notify_one is still using
                                          // it.
                                          std::lock_guard doneLock(doneMutex);
                                          done = true;
                                          doneSignal.notify_one();
                                      }});
    }
    state_->wake.notify_one();
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::waitForRunningTask() {
    if (isCurrent()) return;
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return !state_->running; });
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->tasks.empty()) return;  // stopping, and nothing left
        Entry entry = std::move(state->tasks.front());
        state->tasks.pop_front();
        // Checked and marked running under the lock: see post(wanted, task).
        if (entry.wanted && entry.wanted->expired()) continue;
        state->running = true;
        lock.unlock();
        entry.task();
        // Destroys the task's captures while running is still true and the lock is free:
        // waitForRunningTask covers their destructors, which may post here without deadlock.
        entry = Entry{};
        lock.lock();
        state->running = false;
        state->idle.notify_all();
    }
}

}  // namespace tessarine
