#pragma once
// Waiting on state in the tests that run real programs and servers (the
// program itself, X, the sound servers, the session bus, the stand-in
// services). A test waits for what it needs to see (a line of output, a
// window viewable where it goes, a connection closed), never for a time
// that is "long enough": CI may be a loaded 2-core machine on which
// anything takes many times longer than here. Each wait has an outer bound
// only a fault reaches: tens of seconds, more where the work waited on is
// large (scale it to that work, e.g. to the bytes to be sent).
//
//   ASSERT_TRUE(waitUntil([&] { return owner(name).has_value(); }, 30s)) << "…";
//   const auto frame = waitUntilSteady<Frame>([&] { return display.frame(w); }, 30s);

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tessarine::testsupport {

// Polls `done` every `step` until it holds or `limit` has passed; whether
// it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// Reads `read` every `step` until it gives a value and then the same value
// `reads` times in a row (a window that has settled where it goes, a
// drawing that is finished); that value, or none at `limit`.
template <typename T>
std::optional<T> waitUntilSteady(const std::function<std::optional<T>()>& read, std::chrono::milliseconds limit,
                                 std::chrono::milliseconds step = std::chrono::milliseconds(100), int reads = 3) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<T> last;
    int same = 0;
    while (true) {
        std::optional<T> now = read();
        if (now && last && *now == *last)
            ++same;
        else
            same = now ? 1 : 0;
        last = std::move(now);
        if (same >= reads) return last;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace tessarine::testsupport
