#pragma once
// The one serial executor of the operations that change the sound server's
// devices (routing, restore, installation) and of the volume control: each
// operation runs to its end, waits included, before the next one starts, so
// that no two of them interleave their changes of the default devices.
//
// Main thread only. An operation that is added while the queue is idle
// starts at once, within add(); the next one starts on a later turn of the
// main queue. Each operation names its owner; an owner that goes away first
// cancels its operations (cancel()), which destroys them where they wait.
// Destroying the queue does the same for every operation; their completions
// are then never called.
//
// Calls that wait (round trips to the sound server, other programs such as
// the server's restart) never run on the main thread: an operation awaits
// offMainThread(work), which runs `work` on the queue's worker thread, one
// call after another in the order they were asked, and resumes the operation
// on the main queue with what `work` returned or threw. A call whose
// operation was destroyed before the call began is dropped; one already
// running ends within its own time limit, and its answer then finds nobody
// to resume. `work` may run while its operation's frame is gone, so it
// captures by value; what it reaches through a pointer must outlive the
// call: owners wait for the running call (waitForRunningCall()) once they
// have cancelled their operations, before their members go.

#include "platform/Async.h"
#include "platform/MainQueue.h"

#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessarine {

// Where offMainThread runs its work.
enum class BlockingCalls {
    // On the queue's worker thread: the program.
    onWorkerThread,
    // At once, on the calling (main) thread, the operation going on without
    // a turn of the queue: for tests that step a manual main queue through
    // the operations' waits and want the steps between them to stay whole.
    onCallingThread,
};

template <typename T>
class BlockingCall;

class AudioOperationQueue {
public:
    using Owner = const void*;

    explicit AudioOperationQueue(MainQueue& mainQueue, BlockingCalls calls = BlockingCalls::onWorkerThread);
    ~AudioOperationQueue();
    AudioOperationQueue(const AudioOperationQueue&) = delete;
    AudioOperationQueue& operator=(const AudioOperationQueue&) = delete;

    // Adds an operation after those already added. It must handle its own
    // errors: what escapes it is dropped.
    void add(Owner owner, Async<void> operation);
    // Destroys the owner's waiting operations and, when it runs one, that one
    // where it waits. Not from within the owner's running operation.
    void cancel(Owner owner);

    // True while an operation runs or waits to run.
    bool isBusy() const { return running_.operation.isValid() || !waiting_.empty(); }
    std::size_t waitingCount() const { return waiting_.size(); }

    // Awaitable (from a body on the main thread, serialised or not): runs
    // `work` off the main thread and hands over its value, or rethrows its
    // exception, on the main queue.
    template <typename Work>
    BlockingCall<std::invoke_result_t<Work&>> offMainThread(Work work) {
        return BlockingCall<std::invoke_result_t<Work&>>(*this, std::move(work));
    }
    // Blocks until the call running on the worker, if any, has returned.
    void waitForRunningCall();
    bool runsCallsOnWorker() const { return worker_ != nullptr; }

private:
    template <typename T>
    friend class BlockingCall;
    class Worker;

    struct Entry {
        Owner owner = nullptr;
        Async<void> operation;
        std::uint64_t id = 0;
    };

    void startNext();
    void finish(std::uint64_t id);
    // Runs `job` on the worker unless `wanted` has expired by its turn.
    void submit(std::weak_ptr<void> wanted, std::function<void()> job);

    MainQueue& mainQueue_;
    std::deque<Entry> waiting_;
    Entry running_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<Worker> worker_;
};

namespace detail {

template <typename T>
struct BlockingOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    template <typename Work>
    static BlockingOutcome of(Work& work) {
        BlockingOutcome outcome;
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
struct BlockingOutcome<void> {
    std::exception_ptr error;

    template <typename Work>
    static BlockingOutcome of(Work& work) {
        BlockingOutcome outcome;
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

// What offMainThread gives: awaited once, at once.
template <typename T>
class [[nodiscard]] BlockingCall {
public:
    template <typename Work>
    BlockingCall(AudioOperationQueue& queue, Work work) : queue_(queue), work_(std::move(work)) {}
    BlockingCall(BlockingCall&&) noexcept = default;
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    BlockingCall& operator=(BlockingCall&&) = delete;

    bool await_ready() {
        if (queue_.runsCallsOnWorker()) return false;
        outcome_ = Outcome::of(work_);
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter_ = std::make_shared<Waiter>();
        waiter_->handle = handle;
        std::weak_ptr<Waiter> weak = waiter_;
        MainQueue* main = &queue_.mainQueue_;
        queue_.submit(weak, [work = std::move(work_), weak, main]() mutable {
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
    using Outcome = detail::BlockingOutcome<T>;
    struct Waiter {
        std::coroutine_handle<> handle;
        Outcome outcome;
    };

    AudioOperationQueue& queue_;
    std::function<T()> work_;
    Outcome outcome_;
    std::shared_ptr<Waiter> waiter_;
};

}  // namespace tessarine
