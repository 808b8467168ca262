/*
 * Checks how physical cores are counted from the kernel's CPU descriptions, mostly on made-up
 * machines written under a temporary folder. CpuTree writes the sysfs topology files, the cpuinfo
 * text or neither, and its root is handed to physicalCores() along with an optional set of allowed
 * CPUs. The cases cover shared cores, offline and disallowed CPUs, the second source and missing
 * data. The last test reads the real machine, so it checks bounds and not an exact number.
 */
#include "platform/linux/CpuTopology.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

struct CpuEntry {
    int number;
    int package;
    int core;
};

// A machine's /sys/devices/system/cpu and /proc/cpuinfo under a folder.
class CpuTree {
public:
    // Without `online` that file is not written at all, which differs from writing an empty list.
    void sys(const std::vector<CpuEntry>& cpus, const char* online = nullptr) {
        const auto base = dir_.path() / "sys/devices/system/cpu";
        std::filesystem::create_directories(base / "cpufreq");  // not a CPU
        for (const CpuEntry& cpu : cpus) {
            const auto topology = base / ("cpu" + std::to_string(cpu.number)) / "topology";
            std::filesystem::create_directories(topology);
            std::ofstream(topology / "physical_package_id") << cpu.package << "\n";
            std::ofstream(topology / "core_id") << cpu.core << "\n";
        }
        if (online) std::ofstream(base / "online") << online << "\n";
    }
    void cpuinfo(const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "proc");
        std::ofstream(dir_.path() / "proc/cpuinfo") << text;
    }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

TEST(CpuTopology, ParsesKernelCpuLists) {
    EXPECT_EQ(CpuTopology::parseCpuList("0-3,8,10-11\n"), (std::set<int>{0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(CpuTopology::parseCpuList("5"), (std::set<int>{5}));
    // One bad part makes the whole list unreadable: "1,,2" gives no result, not {1, 2}. A reversed
    // range such as "3-1" is refused too, not taken as empty.
    for (const char* bad : {"", "a", "3-1", "1,,2", "-1", "0-"})
        EXPECT_EQ(CpuTopology::parseCpuList(bad), std::nullopt) << bad;
}

TEST(CpuTopology, HardwareThreadsOfOneCoreCountOnceAcrossPackages) {
    CpuTree tree;
    // Two packages of two cores, two threads each; core numbers repeat per package.
    tree.sys({{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {4, 0, 0}, {5, 0, 1}, {6, 1, 0}, {7, 1, 1}}, "0-7");
    // A core is identified by package and core number together. The eight CPUs give the pairs
    // (0,0), (0,1), (1,0) and (1,1), hence 4; core numbers alone would give 2.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::nullopt), 4);
}

TEST(CpuTopology, OnlyOnlineAndAllowedCpusCount) {
    CpuTree tree;
    tree.sys({{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 0}, {5, 0, 1}, {6, 0, 2}, {7, 0, 3}}, "0-5");
    // CPUs 0 to 3 are online on four different cores, and 4 and 5 are second threads of cores 0
    // and 1, so the count stays 4.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::nullopt), 4);
    // cpu2's sibling cpu6 is offline; cpu4 shares core 0 with cpu0.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::set<int>{0, 4, 6}), 1);
    // Core 2 counts through cpu2 alone; its other thread need not be online.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::set<int>{0, 1, 2}), 3);
}

TEST(CpuTopology, FallsBackOnProcCpuinfo) {
    CpuTree tree;
    tree.cpuinfo(
        "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 1\n\n"
        "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n");
    // No sysfs tree was written, so the answer comes from cpuinfo: processors 0 and 2 share core
    // 0, and 1 and 3 share core 1.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::nullopt), 2);
    // The allowed set applies to this source as well: 1 and 3 are both on core 1, which leaves one
    // core.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::set<int>{1, 3}), 1);
}

TEST(CpuTopology, UnknownWithoutCoreNumbers) {
    CpuTree tree;
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::nullopt), std::nullopt);
    // An ARM kernel's cpuinfo: processors without core numbers.
    tree.cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n");
    // Two processors are listed, yet the result is unknown and not 2, since nothing tells whether
    // they share a core.
    EXPECT_EQ(CpuTopology::physicalCores(tree.root(), std::nullopt), std::nullopt);
}

TEST(CpuTopology, ThisMachineHasAtLeastOneCoreAndNoMoreThanItsThreads) {
    const auto allowed = CpuTopology::allowedCpus();
    ASSERT_TRUE(allowed.has_value());
    const auto cores = CpuTopology::physicalCores();
    ASSERT_TRUE(cores.has_value());
    EXPECT_GE(*cores, 1);
    // Each counted core has at least one allowed CPU, so the allowed CPUs are an upper limit.
    EXPECT_LE(*cores, static_cast<int>(allowed->size()));
}

}  // namespace
}  // namespace tessarine
