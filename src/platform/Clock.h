#pragma once
// Time as the rest of the program sees it. Production uses SystemClock; tests
// use testing::ManualMainQueue, which is also a Clock and only moves when told.
// Thread-safe: now() and wallNow() may be called from any thread.

#include "platform/Date.h"

#include <chrono>

namespace tessarine {

using Duration = std::chrono::duration<double>;  // seconds
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

inline constexpr Duration seconds(double s) { return Duration(s); }

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for intervals, timers and time limits.
    virtual TimePoint now() const = 0;
    // Calendar time, for stored dates.
    virtual Date wallNow() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    Date wallNow() const override;
};

}  // namespace tessarine
