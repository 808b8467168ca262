#pragma once
// Processor time counters from the first line of /proc/stat ("cpu  user nice
// system idle iowait irq softirq steal ..."), folded into the four counters of
// CpuTicks: system takes irq, softirq and steal, idle takes iowait. Guest time
// is already part of user time and is not added again.
// Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/CpuLoadSource.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessarine {

class ProcStatCpuLoadSource final : public CpuLoadSource {
public:
    explicit ProcStatCpuLoadSource(std::filesystem::path file = "/proc/stat");

    std::optional<CpuTicks> sample() override;

    // The counters of an aggregate "cpu" line; none for anything else.
    static std::optional<CpuTicks> parseCpuLine(std::string_view line);

private:
    std::filesystem::path file_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
