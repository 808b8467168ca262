#pragma once
// Processor time counters of the whole machine, cumulated since boot, in
// clock ticks. Production reads /proc/stat (ProcStatCpuLoadSource in platform/linux/);
// tests use testing::FakeCpuLoadSource. Called on the main thread only.

#include <cstdint>
#include <optional>

namespace tessarine {

struct CpuTicks {
    std::uint64_t user = 0;    // normal processes in user mode
    std::uint64_t system = 0;  // kernel, interrupts and time taken by the hypervisor
    std::uint64_t idle = 0;    // idle, including waiting for I/O
    std::uint64_t nice = 0;    // niced processes in user mode

    bool operator==(const CpuTicks&) const = default;
};

class CpuLoadSource {
public:
    virtual ~CpuLoadSource() = default;
    // The counters now, or none when they cannot be read.
    virtual std::optional<CpuTicks> sample() = 0;
};

}  // namespace tessarine
