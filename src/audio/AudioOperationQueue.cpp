/*
 * Runs queued coroutines one at a time. add() starts an operation if none is running; its
 * completion posts a turn that calls finish(), which frees the frame and starts the next. A valid
 * running_.operation marks the queue as occupied, and posted turns check alive_ before touching
 * the queue.
 */
#include "audio/AudioOperationQueue.h"

#include <algorithm>

namespace tessarine {

AudioOperationQueue::AudioOperationQueue(MainQueue& mainQueue, BlockingCalls calls) : mainQueue_(mainQueue) {
    if (calls == BlockingCalls::onWorkerThread)
        worker_ = std::make_unique<SerialQueue>("audio-calls", SerialQueue::Pending::drop);
}

AudioOperationQueue::~AudioOperationQueue() {
    // Expiring the token first disarms turns already posted. The frames go before the worker,
    // whose destruction waits for a call still running.
    alive_.reset();
    waiting_.clear();
    running_ = Entry{};
    worker_.reset();
}

void AudioOperationQueue::add(Owner owner, Async<void> operation) {
    mainThread_.check();
    waiting_.push_back(Entry{owner, std::move(operation), nextId_++});
    if (!running_.operation.isValid()) startNext();
}

void AudioOperationQueue::cancel(Owner owner) {
    mainThread_.check();
    std::erase_if(waiting_, [&](const Entry& entry) { return entry.owner == owner; });
    if (running_.operation.isValid() && running_.owner == owner) {
        running_ = Entry{};
        WeakAlive alive = alive_.weak();
        // An add() may start an operation before this turn comes, hence the second check. It still
        // takes the front of waiting_, so order is kept.
        mainQueue_.post([this, alive] {
            if (alive && !running_.operation.isValid()) startNext();
        });
    }
}

void AudioOperationQueue::waitForRunningCall() {
    mainThread_.check();
    if (worker_) worker_->waitForRunningTask();
}

void AudioOperationQueue::startNext() {
    mainThread_.check();
    if (waiting_.empty()) return;
    running_ = std::move(waiting_.front());
    waiting_.pop_front();
    const std::uint64_t id = running_.id;
    WeakAlive alive = alive_.weak();
    // This runs inside the body's last step: the frame goes, and the next
    // operation starts, on a later turn.
    running_.operation.start([this, alive, id] {
        mainQueue_.post([this, alive, id] {
            if (alive) finish(id);
        });
    });
}

void AudioOperationQueue::finish(std::uint64_t id) {
    mainThread_.check();
    // The id tells a late completion of a cancelled operation from that of its successor.
    if (!running_.operation.isValid() || running_.id != id) return;  // cancelled meanwhile
    try {
        running_.operation.result();
    } catch (...) {
        // Operations report their own errors; nothing more to do here.
    }
    running_ = Entry{};
    startNext();
}

}  // namespace tessarine
