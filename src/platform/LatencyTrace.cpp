/*
 * Gates every call on a flag computed once from the environment, then keeps a mutex-guarded set of
 * the stage names already printed. mark() prints a stage only when its insertion into the set
 * succeeds, and begin() empties the set so that stages can print again.
 */
#include "platform/LatencyTrace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace tessarine::latencytrace {

namespace {

bool askedFor() {
    const char* value = std::getenv("TESSARINE_LATENCY_TRACE");
    return value && *value && std::string_view(value) != "0";
}

struct Trace {
    std::mutex mutex;
    std::set<std::string, std::less<>> stamped;
};

Trace& trace() {
    static Trace instance;
    return instance;
}

}  // namespace

bool enabled() {
    static const bool on = askedFor();
    return on;
}

void begin() {
    if (!enabled()) return;
    Trace& t = trace();
    std::lock_guard guard(t.mutex);
    t.stamped.clear();
}

void mark(std::string_view stage) {
    if (!enabled()) return;
    // Read before taking the lock, so that waiting for another thread's output does not delay the
    // stamp.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    Trace& t = trace();
    std::lock_guard guard(t.mutex);
    if (!t.stamped.emplace(stage).second) return;
    const double seconds = std::chrono::duration<double>(now).count();
    std::fprintf(stderr, "⏱ trace %.*s %.6f\n", static_cast<int>(stage.size()), stage.data(), seconds);
    std::fflush(stderr);
}

}  // namespace tessarine::latencytrace
