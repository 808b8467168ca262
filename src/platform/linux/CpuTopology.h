#pragma once
// The processor's physical cores, as the kernel describes them: each CPU's
// package and core number from /sys/devices/system/cpu/cpuN/topology
// (physical_package_id, core_id), or, where /sys lacks them, the
// "processor", "physical id" and "core id" lines of /proc/cpuinfo. Two
// hardware threads of one core (SMT) count once. Only the CPUs this process
// may run on count (its affinity mask), so a program confined to four CPUs
// sees at most four cores. Thread-safe; reads a few small files.

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace tessarine {

class CpuTopology {
public:
    // The physical cores among `allowed` CPUs (all CPUs when absent); none
    // when neither /sys nor /proc/cpuinfo under `root` tells.
    static std::optional<int> physicalCores(const std::filesystem::path& root,
                                            const std::optional<std::set<int>>& allowed);
    // The cores this process may run on, from the real files.
    static std::optional<int> physicalCores();

    // The CPUs of this process's affinity mask; none when it cannot be read.
    static std::optional<std::set<int>> allowedCpus();
    // A kernel CPU list ("0-3,8,10-11"); none when malformed.
    static std::optional<std::set<int>> parseCpuList(std::string_view text);
};

}  // namespace tessarine
