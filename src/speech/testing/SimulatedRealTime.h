#pragma once
// Plays audio and inference together on simulated time, for tests and
// benchmarks of timed engines driven by a ManualInferenceRunner. Audio is a
// sequence of equal buffers; buffer i is handed over once the manual clock
// has reached the end of its sound, as a capture tap would, and the runner's
// tasks run whenever they are due. A transcription that takes time spends it
// through spend() (the scripted toolkit's waiter), so audio keeps arriving
// and main-queue work keeps running while it "computes".
//
// Test thread only.

#include "platform/testing/ManualMainQueue.h"
#include "speech/testing/ManualInferenceRunner.h"

#include <cstddef>
#include <functional>

namespace tessarine::testing {

class SimulatedRealTime {
public:
    using Deliver = std::function<void(std::size_t index)>;

    SimulatedRealTime(ManualMainQueue& queue, ManualInferenceRunner& runner);

    // `count` buffers of `bufferDuration` each, from now on; `deliver(i)`
    // hands buffer i over. Replaces audio not yet delivered.
    void setAudio(std::size_t count, Duration bufferDuration, Deliver deliver);
    // Moves the clock to `until`, handing over every buffer due by then;
    // main-queue work runs as the clock passes it.
    void moveTo(TimePoint until);
    void spend(Duration d);
    // Runs inference and audio until every buffer has been handed over and
    // `extra` more time has passed.
    void run(Duration extra = Duration(0));

    std::size_t delivered() const { return next_; }
    // Time since setAudio().
    Duration elapsed() const;

private:
    TimePoint dueTime(std::size_t index) const;

    ManualMainQueue& queue_;
    ManualInferenceRunner& runner_;
    TimePoint origin_{};
    Duration bufferDuration_{0};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    Deliver deliver_;
};

}  // namespace tessarine::testing
