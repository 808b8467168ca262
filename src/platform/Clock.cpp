/*
 * Reads the steady clock for intervals and the system clock for dates, both as seconds in a
 * double.
 */
#include "platform/Clock.h"

namespace tessarine {

TimePoint SystemClock::now() const { return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()); }

Date SystemClock::wallNow() const {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixSeconds(std::chrono::duration<double>(since).count());
}

}  // namespace tessarine
