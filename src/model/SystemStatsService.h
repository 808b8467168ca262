#pragma once
// Display values of the recognition load: processor use and estimated
// latency, with their texts and a colour name. Nothing in the program feeds
// it or shows it yet; it holds what a load display would read.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/Date.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class SystemStatsService {
public:
    // Percent of a processor the recognition uses.
    Observable<double> asrCpuUsage{0.0};
    // Milliseconds.
    Observable<double> estimatedLatency{0.0};
    std::optional<Date> lastTranscriptionTime;
    std::vector<double> latencyHistory;
    // Cancelled with the service.
    Timer updateTimer;

    // "Idle" below 0.1 %, else "12.3%".
    std::string cpuUsageText() const;
    // "< 1ms" below 1 ms, else "42ms".
    std::string latencyText() const;
    // "green" below 30 %, "yellow" below 60 %, else "red".
    std::string loadColorName() const;

private:
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
