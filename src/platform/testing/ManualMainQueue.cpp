/*
 * Holds work in a map ordered by due time and then by sequence number, so its first entry is the
 * next to run. Posts, delays and timers enter through enqueue(), and advance() and runPending()
 * both draw on runOneDueBy(). That method takes one item out under the lock and runs it after
 * letting go, so a task may itself post, schedule or read the clock.
 */
#include "platform/testing/ManualMainQueue.h"

#include <algorithm>

namespace tessarine::testing {

ManualMainQueue::ManualMainQueue() : mainThread_(std::this_thread::get_id()) {}

std::uint64_t ManualMainQueue::enqueue(TimePoint due, std::shared_ptr<Item> item) {
    std::lock_guard lock(mutex_);
    const auto seq = sequence_++;
    queue_.emplace(Key{due, seq}, std::move(item));
    return seq;
}

void ManualMainQueue::post(Task task) {
    auto item = std::make_shared<Item>();
    item->task = std::move(task);
    enqueue(now(), std::move(item));
}

void ManualMainQueue::postAfter(Duration delay, Task task) {
    auto item = std::make_shared<Item>();
    item->task = std::move(task);
    enqueue(now() + std::max(delay, Duration(0)), std::move(item));
}

Timer ManualMainQueue::schedule(Duration interval, bool repeats, Task task) {
    auto item = std::make_shared<Item>();
    item->task = std::move(task);
    item->interval = std::max(interval, Duration(0));
    // A repeating item with no interval would come due again at the same moment and keep advance()
    // looping forever, so it runs once instead.
    item->repeats = repeats && interval > Duration(0);
    enqueue(now() + item->interval, item);
    std::weak_ptr<Item> weak = item;
    return Timer([weak] {
        // Cancelling marks the item and leaves it queued until its due time; the weak pointer
        // makes this harmless once the item is gone.
        if (auto i = weak.lock()) i->cancelled = true;
    });
}

bool ManualMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

TimePoint ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Date ManualMainQueue::wallNow() const {
    std::lock_guard lock(mutex_);
    return Date::fromReferenceSeconds(wallOffset_ + now_.time_since_epoch().count());
}

void ManualMainQueue::setWallNow(Date date) {
    std::lock_guard lock(mutex_);
    // Stores the gap between calendar and clock: setting 1000 at clock 5 keeps 995, and at clock
    // 15 wallNow() gives 1010.
    wallOffset_ = date.secondsSinceReferenceDate() - now_.time_since_epoch().count();
}

bool ManualMainQueue::runOneDueBy(TimePoint limit) {
    // Times are floating seconds: a delay reached as a + b + c and the same
    // advance given as a + (b + c) can differ in their last digits. A task
    // within a microsecond past the limit is due by it and runs with the
    // clock at the limit, so that the clock stays where the test put it.
    constexpr Duration kDueTolerance{1e-6};
    std::shared_ptr<Item> item;
    {
        std::lock_guard lock(mutex_);
        while (!queue_.empty()) {
            auto it = queue_.begin();
            if (it->first.first > limit + kDueTolerance) return false;
            item = it->second;
            if (it->first.first > now_) now_ = std::max(now_, std::min(it->first.first, limit));
            queue_.erase(it);
            if (item->cancelled) {
                item.reset();
                continue;
            }
            // Queued again before it runs, as the same item, so a task that cancels its own timer
            // also stops the next round.
            if (item->repeats) queue_.emplace(Key{now_ + item->interval, sequence_++}, item);
            break;
        }
    }
    if (!item) return false;
    item->task();
    return true;
}

void ManualMainQueue::advance(Duration d) {
    TimePoint limit;
    {
        std::lock_guard lock(mutex_);
        limit = now_ + d;
    }
    while (runOneDueBy(limit)) {
    }
    std::lock_guard lock(mutex_);
    // A task may have called advance() itself and moved the clock past this limit; it must not go
    // back.
    if (now_ < limit) now_ = limit;
}

std::size_t ManualMainQueue::runPending() {
    std::size_t n = 0;
    while (runOneDueBy(now())) ++n;
    return n;
}

std::size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& [k, item] : queue_)
        if (!item->cancelled) ++n;
    return n;
}

}  // namespace tessarine::testing
