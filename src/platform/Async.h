#pragma once
// Operations that wait without blocking the main thread: C++ coroutines that
// suspend at their waits and are resumed by the main queue.
//
//   Async<bool> Manager::check() {
//       co_await sleepFor(mainQueue_, seconds(0.5));   // a turn of the queue later
//       const bool done = co_await answer.wait();      // until someone sets it
//       co_return done;
//   }
//
// An Async is lazy: its body starts when it is awaited, or at the top level
// with start(). Awaiting one runs it to its end and hands over its value or
// rethrows its exception. Destroying an Async that has not ended destroys
// the body where it waits (with whatever it awaits), and nothing resumes it
// later.
//
// Threads: an Async and everything it awaits belong to the main thread;
// sleepFor and Signal resume their waiter on the main queue only.

#include "platform/MainQueue.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessarine {

template <typename T = void>
class Async;

namespace detail {

struct AsyncPromiseBase {
    std::coroutine_handle<> continuation;  // the awaiting body, if any
    std::function<void()> onFinished;      // top level: runs once the body has ended
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            auto& promise = handle.promise();
            if (promise.continuation) return promise.continuation;
            if (promise.onFinished) {
                auto finished = std::move(promise.onFinished);
                promise.onFinished = nullptr;
                finished();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <typename T>
struct AsyncPromise : AsyncPromiseBase {
    std::optional<T> value;
    Async<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct AsyncPromise<void> : AsyncPromiseBase {
    Async<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (exception) std::rethrow_exception(exception);
    }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Async {
public:
    using promise_type = detail::AsyncPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Async() = default;
    explicit Async(Handle handle) : handle_(handle) {}
    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async& operator=(Async&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;
    ~Async() { reset(); }

    // Awaiting starts the body and resumes the awaiting one at its end.
    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle handle;
            bool await_ready() const noexcept { return !handle || handle.done(); }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
                handle.promise().continuation = awaiting;
                return handle;
            }
            T await_resume() { return handle.promise().take(); }
        };
        return Awaiter{handle_};
    }

    // Top level: starts the body; `finished` runs once it has ended, from
    // within its last step (result() then answers). At most once.
    void start(std::function<void()> finished) {
        handle_.promise().onFinished = std::move(finished);
        handle_.resume();
    }
    bool isValid() const { return static_cast<bool>(handle_); }
    bool isDone() const { return handle_ && handle_.done(); }
    // The ended body's value, or its exception rethrown.
    T result() { return handle_.promise().take(); }

private:
    void reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }

    Handle handle_;
};

namespace detail {

template <typename T>
Async<T> AsyncPromise<T>::get_return_object() noexcept {
    return Async<T>(std::coroutine_handle<AsyncPromise<T>>::from_promise(*this));
}

inline Async<void> AsyncPromise<void>::get_return_object() noexcept {
    return Async<void>(std::coroutine_handle<AsyncPromise<void>>::from_promise(*this));
}

}  // namespace detail

// Awaitable: resumes the awaiting body on the main queue after `delay` (a
// zero delay still waits for a later turn of the queue). When the body is
// destroyed first, the queue's call finds nothing to resume.
class Sleep {
public:
    Sleep(MainQueue& queue, Duration delay) : queue_(queue), delay_(delay) {}
    Sleep(Sleep&& other) noexcept : queue_(other.queue_), delay_(other.delay_), waiter_(std::move(other.waiter_)) {}
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    Sleep& operator=(Sleep&&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter_ = std::make_shared<std::coroutine_handle<>>(handle);
        std::weak_ptr<std::coroutine_handle<>> weak = waiter_;
        queue_.postAfter(delay_, [weak] {
            if (auto waiter = weak.lock()) waiter->resume();
        });
    }
    void await_resume() noexcept {}

private:
    MainQueue& queue_;
    Duration delay_;
    std::shared_ptr<std::coroutine_handle<>> waiter_;
};

inline Sleep sleepFor(MainQueue& queue, Duration delay) { return Sleep(queue, delay); }

// A value given once, from a callback, to a body that waits for it. Copies
// share the same value; the first set() wins and later ones are ignored.
// set() and wait() belong to the main thread; set() resumes the waiter
// before it returns.
template <typename T>
class Signal {
public:
    Signal() : state_(std::make_shared<State>()) {}

    // True when this call gave the value.
    bool set(T value) {
        if (state_->value) return false;
        state_->value.emplace(std::move(value));
        if (auto waiter = std::exchange(state_->waiter, {})) waiter.resume();
        return true;
    }
    bool isSet() const { return state_->value.has_value(); }

    auto wait() {
        struct Awaiter {
            std::shared_ptr<State> state;
            Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
            Awaiter(Awaiter&& other) noexcept : state(std::move(other.state)) {}
            Awaiter(const Awaiter&) = delete;
            ~Awaiter() {
                if (state) state->waiter = {};
            }
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            T await_resume() { return *state->value; }
        };
        return Awaiter(state_);
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessarine
