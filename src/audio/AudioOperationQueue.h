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

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "platform/Async.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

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
    HandOff<std::invoke_result_t<Work&>> offMainThread(Work work) {
        return HandOff<std::invoke_result_t<Work&>>(worker_.get(), mainQueue_, std::move(work));
    }
    // Blocks until the call running on the worker, if any, has returned.
    void waitForRunningCall();
    bool runsCallsOnWorker() const { return worker_ != nullptr; }

private:
    struct Entry {
        Owner owner = nullptr;
        Async<void> operation;
        std::uint64_t id = 0;
    };

    void startNext();
    void finish(std::uint64_t id);

    MainQueue& mainQueue_;
    std::deque<Entry> waiting_;
    Entry running_;
    std::uint64_t nextId_ = 1;
    AliveToken alive_;
    // The calls' worker ("audio-calls"): a call whose operation has gone by
    // its turn is dropped; stopping drops the calls still waiting and waits
    // for the running one.
    std::unique_ptr<SerialQueue> worker_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
