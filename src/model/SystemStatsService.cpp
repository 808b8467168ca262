/*
 * Turns the current load figures into short display texts and a colour name, computed afresh from
 * the observables at each call.
 */
#include "model/SystemStatsService.h"

#include <cstdio>

namespace tessarine {

namespace {

// The format must consume exactly one double; longer output is cut to 63 characters.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string SystemStatsService::cpuUsageText() const {
    mainThread_.check();
    // Exactly 0.1 is no longer idle and reads "0.1%".
    if (asrCpuUsage.get() < 0.1) return "Idle";
    return formatted("%.1f%%", asrCpuUsage.get());
}

std::string SystemStatsService::latencyText() const {
    mainThread_.check();
    if (estimatedLatency.get() < 1) return "< 1ms";
    return formatted("%.0fms", estimatedLatency.get());
}

std::string SystemStatsService::loadColorName() const {
    mainThread_.check();
    // Limits belong to the higher band: 30 is yellow, 60 is red.
    if (asrCpuUsage.get() < 30) return "green";
    if (asrCpuUsage.get() < 60) return "yellow";
    return "red";
}

}  // namespace tessarine
