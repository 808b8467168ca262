/*
 * Polls a condition against a steady clock, testing it before the deadline so that even a zero
 * limit checks it once.
 */
#include "support/Waiting.h"

namespace tessarine::testsupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace tessarine::testsupport
