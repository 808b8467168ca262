#pragma once
// A serial queue: one named worker thread that runs the tasks given to it one
// after another, in the order they were given. The one home of background
// sequences: nothing outside platform/ implementations makes a thread of its
// own for work that runs in order.
//
//   SerialQueue files("files");
//   files.post([path] { removeFolder(path); });                    // fire and forget
//   files.postAndReply(mainQueue, [path] { return readAll(path); }, // on the worker
//                      [this, alive = alive_.weak()](std::string text) {   // on the main queue
//                          if (alive) show(text);
//                      });
//   const std::string text = co_await files.handOff(mainQueue, [path] { return readAll(path); });
//
// post(wanted, task) drops the task when `wanted` has expired by its turn
// (checked under the queue's lock, so an owner that lets go of `wanted` and
// then calls waitForRunningTask() either waits for that task or knows it is
// dropped).
//
// Destruction: with Pending::run (the default) the tasks already given still
// run, then the thread stops; with Pending::drop they are dropped and only the
// running one is waited for. Tasks given after that are dropped. A queue
// destroyed from one of its own tasks lets its thread end after that task
// instead of waiting for itself.
//
// All members are thread-safe. sync() called on the queue itself runs the
// task at once, so it never waits on itself.

#include "platform/MainQueue.h"

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessarine {

template <typename T>
class HandOff;

class SerialQueue {
public:
    using Task = std::function<void()>;
    enum class Pending { run, drop };

    // `name` names the worker thread for debuggers and `top` (the first 15
    // bytes).
    explicit SerialQueue(const std::string& name, Pending atEnd = Pending::run);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task);
    // Runs `task` unless `wanted` has expired by its turn.
    void post(std::weak_ptr<const void> wanted, Task task);
    // Runs `task` on the worker and returns once it has run (at once when
    // called on the worker). A task given after the queue began to stop is
    // dropped, and sync returns.
    void sync(const Task& task);
    // Runs `work` on the worker, then `reply` with its value on `main`.
    // `reply` is dropped with the queue's pending tasks; when the owner may
    // be gone by then, it checks an AliveToken.
    template <typename Work, typename Reply>
    void postAndReply(MainQueue& main, Work work, Reply reply);
    // Awaitable from a coroutine on the main queue (platform/Async.h): runs
    // `work` on the worker, then resumes the awaiting body on `main` with its
    // value, or rethrows what it threw there. When the body is destroyed
    // first, a `work` not yet begun is dropped, and a running one's answer
    // finds nobody to resume. `work` may outlive the body, so it captures by
    // value.
    template <typename Work>
    HandOff<std::invoke_result_t<Work&>> handOff(MainQueue& main, Work work);

    // True on the worker thread.
    bool isCurrent() const;
    // Blocks until the task running on the worker, if any, has returned.
    void waitForRunningTask();

private:
    struct Entry {
        std::optional<std::weak_ptr<const void>> wanted;
        Task task;
    };
    // Shared with the thread, which may outlive the queue (see above).
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<Entry> tasks;
        bool running = false;
        bool stopping = false;
    };
    void enqueue(Entry entry);
    static void run(const std::shared_ptr<State>& state);

    const Pending atEnd_;
    const std::shared_ptr<State> state_;
    std::thread worker_;
};

namespace detail {

template <typename T>
struct HandOffOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    template <typename Work>
    static HandOffOutcome of(Work& work) {
        HandOffOutcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct HandOffOutcome<void> {
    std::exception_ptr error;

    template <typename Work>
    static HandOffOutcome of(Work& work) {
        HandOffOutcome outcome;
        try {
            work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

// What SerialQueue::handOff gives: awaited once, at once. Made without a
// queue, it runs `work` at once on the awaiting thread and goes on without a
// turn of the main queue (for tests that step the main queue themselves).
template <typename T>
class [[nodiscard]] HandOff {
public:
    template <typename Work>
    HandOff(SerialQueue* queue, MainQueue& main, Work work) : queue_(queue), main_(main), work_(std::move(work)) {}
    HandOff(HandOff&&) noexcept = default;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;
    HandOff& operator=(HandOff&&) = delete;

    bool await_ready() {
        if (queue_ != nullptr) return false;
        outcome_ = Outcome::of(work_);
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter_ = std::make_shared<Waiter>();
        waiter_->handle = handle;
        std::weak_ptr<Waiter> weak = waiter_;
        MainQueue* main = &main_;
        queue_->post(weak, [work = std::move(work_), weak, main]() mutable {
            Outcome outcome = Outcome::of(work);
            main->post([weak, outcome = std::move(outcome)]() mutable {
                if (auto waiter = weak.lock()) {
                    waiter->outcome = std::move(outcome);
                    waiter->handle.resume();
                }
            });
        });
    }
    T await_resume() { return waiter_ ? waiter_->outcome.take() : outcome_.take(); }

private:
    using Outcome = detail::HandOffOutcome<T>;
    struct Waiter {
        std::coroutine_handle<> handle;
        Outcome outcome;
    };

    SerialQueue* queue_;
    MainQueue& main_;
    std::function<T()> work_;
    Outcome outcome_;
    std::shared_ptr<Waiter> waiter_;
};

template <typename Work, typename Reply>
void SerialQueue::postAndReply(MainQueue& main, Work work, Reply reply) {
    post([&main, work = std::move(work), reply = std::move(reply)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            main.post(std::move(reply));
        } else {
            main.post([reply = std::move(reply), value = work()]() mutable { reply(std::move(value)); });
        }
    });
}

template <typename Work>
HandOff<std::invoke_result_t<Work&>> SerialQueue::handOff(MainQueue& main, Work work) {
    return HandOff<std::invoke_result_t<Work&>>(this, main, std::move(work));
}

}  // namespace tessarine
