#pragma once
// A coroutine started on the main queue that several others can wait for:
// the "task" of the live-session coordinator (a capture start or stop, a
// text result being placed). Copies share the same task. The body starts on
// a later turn of the main queue, so starting one from inside a notification
// or a callback never runs it re-entrantly. Waiting for a task that has ended
// returns at once; waiters of a running one are resumed, in the order they
// began to wait, from within its last step.
//
// The body lives as long as some copy does, or until cancel(); when the last
// copy goes, a body that has not ended is destroyed where it waits (with what
// it awaits) and its waiters are never resumed.
//
// Main thread only.

#include "platform/Async.h"
#include "platform/MainQueue.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace tessarine {

class TaskHandle {
public:
    TaskHandle() = default;

    static TaskHandle start(MainQueue& queue, Async<void> body) {
        TaskHandle task;
        task.state_ = std::make_shared<State>();
        task.state_->body = std::move(body);
        std::weak_ptr<State> weak = task.state_;
        queue.post([weak] {
            const auto state = weak.lock();
            if (!state || state->started) return;
            state->started = true;
            state->body.start([weak] {
                // Runs inside the body's last step: touches the state only
                // before resuming the waiters, which may drop it.
                const auto finished = weak.lock();
                if (!finished) return;
                finished->done = true;
                auto waiters = std::move(finished->waiters);
                finished->waiters.clear();
                for (auto waiter : waiters) waiter.resume();
            });
        });
        return task;
    }

    // Destroys a body that has not ended where it waits, even while others
    // still hold the task or wait for it (they are never resumed); a task
    // not yet started never starts.
    void cancel() const {
        if (!state_ || state_->done) return;
        state_->started = true;
        state_->body = Async<void>();
    }

    bool isValid() const { return static_cast<bool>(state_); }
    bool isDone() const { return state_ && state_->done; }

    // co_await task.wait(): until the task has ended (at once for a task
    // that has, or for no task).
    auto wait() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            std::coroutine_handle<> waiting;
            explicit Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
            Awaiter(Awaiter&& other) noexcept
                : state(std::move(other.state)), waiting(std::exchange(other.waiting, {})) {}
            Awaiter(const Awaiter&) = delete;
            ~Awaiter() {
                // A waiter destroyed before the task ended leaves the list.
                if (state && waiting && !state->done) std::erase(state->waiters, waiting);
            }
            bool await_ready() const noexcept { return !state || state->done; }
            void await_suspend(std::coroutine_handle<> handle) {
                waiting = handle;
                state->waiters.push_back(handle);
            }
            void await_resume() noexcept {}
        };
        return Awaiter(state_);
    }

private:
    struct State {
        Async<void> body;
        bool started = false;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessarine
