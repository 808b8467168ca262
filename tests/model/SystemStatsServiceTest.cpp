/*
 * Checks the texts and the colour name that the stats service derives from a CPU load and a
 * latency. Each case sets both values on a new service and reads the three results.
 */
#include "model/SystemStatsService.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(SystemStatsServiceTest, DisplayValuesAtTheirThresholds) {
    struct Case {
        double cpu;
        double latency;
        const char* cpuText;
        const char* latencyText;
        const char* color;
    };
    // The colour follows the raw load, not the rounded text: 29.96 shows as 30.0% but is still
    // green. Exact halves go to the even digit: 2.5 gives 2ms, 3.5 gives 4ms.
    const Case cases[] = {
        {0.0, 0.0, "Idle", "< 1ms", "green"},      {0.09, 0.99, "Idle", "< 1ms", "green"},
        {0.1, 1.0, "0.1%", "1ms", "green"},        {29.96, 41.6, "30.0%", "42ms", "green"},
        {30.0, 250.0, "30.0%", "250ms", "yellow"}, {59.99, 1000.4, "60.0%", "1000ms", "yellow"},
        {60.0, 2.5, "60.0%", "2ms", "red"},        {140.25, 3.5, "140.2%", "4ms", "red"},
    };
    for (const auto& c : cases) {
        SystemStatsService stats;
        stats.asrCpuUsage.set(c.cpu);
        stats.estimatedLatency.set(c.latency);
        EXPECT_EQ(stats.cpuUsageText(), c.cpuText) << c.cpu;
        EXPECT_EQ(stats.latencyText(), c.latencyText) << c.latency;
        EXPECT_EQ(stats.loadColorName(), c.color) << c.cpu;
    }
}

}  // namespace
}  // namespace tessarine
