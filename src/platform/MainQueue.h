#pragma once
// The main queue: the one sequence where published state changes. Work from
// any thread reaches it with post(); timers run on it.
//
// post() and the scheduling calls are thread-safe. Timer callbacks and posted
// work always run on the main thread, in the order they became due.

#include "platform/Clock.h"

#include <functional>
#include <memory>

namespace tessarine {

class MainQueue;

// A scheduled timer. Cancels itself when destroyed; move-only.
class Timer {
public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(Timer&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = nullptr;
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void cancel() {
        if (cancel_) {
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }
    bool isScheduled() const { return static_cast<bool>(cancel_); }

    explicit Timer(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

private:
    std::function<void()> cancel_;
};

class MainQueue {
public:
    using Task = std::function<void()>;
    virtual ~MainQueue() = default;

    // Runs the task on the main thread as soon as possible, after the tasks
    // already posted.
    virtual void post(Task task) = 0;
    // Runs the task once on the main thread after the delay; fire and forget.
    virtual void postAfter(Duration delay, Task task) = 0;
    // A timer that fires after `interval` and, when `repeats`, every
    // `interval` after that until cancelled.
    [[nodiscard]] virtual Timer schedule(Duration interval, bool repeats, Task task) = 0;
    // True on the thread that runs the queue.
    virtual bool isMainThread() const = 0;
    // The clock the timers run on.
    virtual const Clock& clock() const = 0;
};

}  // namespace tessarine
