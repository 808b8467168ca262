#pragma once
// A main queue and clock that move only when a test says so. advance(d) runs,
// in order of due time (then of scheduling), every task and timer that falls
// due within d, moving the clock to each one's due time as it runs it.
// Thread-safe for post(); advance() and runPending() belong to the test thread,
// which counts as the main thread.

#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tessarine::testing {

class ManualMainQueue final : public MainQueue, public Clock {
public:
    // The manual clock starts at this calendar date (2026-01-01T00:00:00Z).
    static constexpr double kDefaultWallStartReference = 788918400.0;

    ManualMainQueue();

    // MainQueue
    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    [[nodiscard]] Timer schedule(Duration interval, bool repeats, Task task) override;
    bool isMainThread() const override;
    const Clock& clock() const override { return *this; }

    // Clock
    TimePoint now() const override;
    Date wallNow() const override;

    // Runs everything due by now + d, then leaves the clock at now + d.
    void advance(Duration d);
    // Runs tasks that are due now (posted work included), without moving time.
    // Returns how many ran.
    std::size_t runPending();
    // Number of tasks and timers still waiting.
    std::size_t pendingCount() const;
    // Sets the calendar time that corresponds to the current moment.
    void setWallNow(Date date);

private:
    struct Item {
        Task task;
        Duration interval{0};
        bool repeats = false;
        std::atomic<bool> cancelled{false};
    };
    using Key = std::pair<TimePoint, std::uint64_t>;

    std::uint64_t enqueue(TimePoint due, std::shared_ptr<Item> item);
    bool runOneDueBy(TimePoint limit);

    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Item>> queue_;
    std::uint64_t sequence_ = 0;
    TimePoint now_{};
    double wallOffset_ = kDefaultWallStartReference;
    std::thread::id mainThread_;
};

}  // namespace tessarine::testing
