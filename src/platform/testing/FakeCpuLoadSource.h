#pragma once
// A processor-load source that reports the counters the test sets, as a real
// machine would: cumulated, so a test that wants a load of 0.5 over the next
// sample adds equal busy and idle ticks with addTicks(). Counts its reads.

#include "platform/CpuLoadSource.h"

namespace tessarine::testing {

class FakeCpuLoadSource final : public CpuLoadSource {
public:
    explicit FakeCpuLoadSource(std::optional<CpuTicks> ticks = std::nullopt) : ticks_(ticks) {}

    std::optional<CpuTicks> sample() override {
        ++reads_;
        return ticks_;
    }
    // Replaces the counters; none makes the next samples fail.
    void setTicks(std::optional<CpuTicks> ticks) { ticks_ = ticks; }
    // Adds busy (user) and idle ticks to the counters, starting from zero.
    void addTicks(std::uint64_t busy, std::uint64_t idle) {
        CpuTicks t = ticks_.value_or(CpuTicks{});
        t.user += busy;
        t.idle += idle;
        ticks_ = t;
    }
    int reads() const { return reads_; }

private:
    std::optional<CpuTicks> ticks_;
    int reads_ = 0;
};

}  // namespace tessarine::testing
