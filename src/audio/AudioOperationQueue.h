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

#include "platform/Async.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace tessarine {

class AudioOperationQueue {
public:
    using Owner = const void*;

    explicit AudioOperationQueue(MainQueue& mainQueue);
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
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessarine
