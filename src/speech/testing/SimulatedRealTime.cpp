/*
 * Advances a manual clock from one event to the next, so that audio delivery, queue work and
 * inference interleave repeatably. run() lets the inference tasks go until they wait, then moves
 * to the earlier of their wake-up and the end; moveTo() stops at each buffer's due time on the
 * way. setAudio() must come first, as it sets the origin for all due times.
 */
#include "speech/testing/SimulatedRealTime.h"

#include <algorithm>
#include <stdexcept>

namespace tessarine::testing {

SimulatedRealTime::SimulatedRealTime(ManualMainQueue& queue, ManualInferenceRunner& runner)
    : queue_(queue), runner_(runner), origin_(queue.now()) {}

void SimulatedRealTime::setAudio(std::size_t count, Duration bufferDuration, Deliver deliver) {
    origin_ = queue_.now();
    bufferDuration_ = bufferDuration;
    count_ = count;
    next_ = 0;
    deliver_ = std::move(deliver);
}

TimePoint SimulatedRealTime::dueTime(std::size_t index) const {
    // With 100 ms buffers, buffer 2 is due at 300 ms.
    return origin_ + bufferDuration_ * static_cast<double>(index + 1);
}

Duration SimulatedRealTime::elapsed() const { return queue_.now() - origin_; }

void SimulatedRealTime::moveTo(TimePoint until) {
    while (next_ < count_ && dueTime(next_) <= until) {
        const TimePoint due = dueTime(next_);
        if (due > queue_.now()) queue_.advance(due - queue_.now());
        // Advanced before the call, so a callback that moves the clock itself continues with the
        // next buffer instead of repeating this one.
        const std::size_t index = next_++;
        if (deliver_) deliver_(index);
    }
    if (until > queue_.now()) queue_.advance(until - queue_.now());
    queue_.runPending();
}

void SimulatedRealTime::spend(Duration d) { moveTo(queue_.now() + d); }

void SimulatedRealTime::run(Duration extra) {
    const TimePoint end = origin_ + bufferDuration_ * static_cast<double>(count_) + extra;
    // Steps without any wait in between would mean a task that never waits.
    int idleRounds = 0;
    while (queue_.now() < end) {
        const std::optional<Duration> wait = runner_.runUntilWaiting();
        queue_.runPending();
        if (wait && *wait <= Duration(0)) {
            if (++idleRounds > 1000) throw std::logic_error("an inference task never waits");
            continue;
        }
        idleRounds = 0;
        const TimePoint next = wait ? std::min(queue_.now() + *wait, end) : end;
        moveTo(next);
    }
    runner_.runUntilWaiting();
    queue_.runPending();
}

}  // namespace tessarine::testing
