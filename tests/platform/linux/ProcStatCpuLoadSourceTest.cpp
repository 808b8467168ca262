/*
 * Writes small stat files, or passes single lines to the parser, and checks how the kernel's
 * counters are folded into user, nice, system and idle. One test reads the real file of the
 * running kernel.
 */
#include "platform/linux/ProcStatCpuLoadSource.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

TEST(ProcStatCpuLoadSource, FoldsTheAggregateLineIntoFourCounters) {
    testsupport::TempDir dir;
    auto file = dir / "stat";
    // The cpu0 line has other numbers, so reading it instead would show. The last two fields, 9
    // and 10, must turn up in no counter: user stays 100 and nice 20.
    std::ofstream(file) << "cpu  100 20 300 4000 50 6 7 8 9 10\n"
                           "cpu0 1 2 3 4 5 6 7 8 9 10\n"
                           "intr 12345\n";
    ProcStatCpuLoadSource source(file);
    auto ticks = source.sample();
    ASSERT_TRUE(ticks.has_value());
    EXPECT_EQ(ticks->user, 100u);
    EXPECT_EQ(ticks->nice, 20u);
    EXPECT_EQ(ticks->system, 300u + 6 + 7 + 8);  // irq, softirq and steal are busy time
    EXPECT_EQ(ticks->idle, 4000u + 50);          // waiting for I/O is idle time
}

TEST(ProcStatCpuLoadSource, AcceptsTheShortLineOfOldKernels) {
    auto ticks = ProcStatCpuLoadSource::parseCpuLine("cpu 1 2 3 4");
    ASSERT_TRUE(ticks.has_value());
    EXPECT_EQ(*ticks, (CpuTicks{.user = 1, .system = 3, .idle = 4, .nice = 2}));
}

TEST(ProcStatCpuLoadSource, RejectsWhatIsNotAnAggregateLine) {
    // In turn: no text, no counters, a single processor's line, three counters instead of four, a
    // non-number, a negative number, a value beyond 64 bits, and another line's name.
    for (const char* line : {"", "cpu", "cpu0 1 2 3 4", "cpu 1 2 3", "cpu 1 2 x 4", "cpu 1 2 3 -4",
                             "cpu 99999999999999999999999 1 1 1", "intr 1 2 3 4"}) {
        EXPECT_EQ(ProcStatCpuLoadSource::parseCpuLine(line), std::nullopt) << line;
    }
}

TEST(ProcStatCpuLoadSource, MissingFileGivesNoSample) {
    testsupport::TempDir dir;
    ProcStatCpuLoadSource source(dir / "absent");
    EXPECT_EQ(source.sample(), std::nullopt);
}

TEST(ProcStatCpuLoadSource, ReadsTheRealFile) {
    ProcStatCpuLoadSource source;
    auto ticks = source.sample();
    ASSERT_TRUE(ticks.has_value());
    EXPECT_GT(ticks->user + ticks->system + ticks->idle + ticks->nice, 0u);
}

}  // namespace
}  // namespace tessarine
