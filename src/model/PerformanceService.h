#pragma once
// Holds the learner's performance mode (`selectedMode`, kept under the
// setting "performanceMode") and publishes the mode in force
// (`effectiveMode`): the chosen mode itself, or for `automatic` one of the
// three fixed modes picked from the power source and the processor load.
// The power source is checked every 30 s and, in automatic mode, the load
// every 10 s, on MainQueue timers.
//
// Main thread only: construct it, call it and subscribe to it on the main
// queue. Its timers and its deferred work stop when it is destroyed.

#include "platform/AliveToken.h"
#include "platform/ThreadChecker.h"
#include "model/PerformanceMode.h"
#include "platform/Clock.h"
#include "platform/CpuLoadSource.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/PowerSource.h"
#include "platform/UserDefaults.h"

#include <memory>
#include <optional>

namespace tessarine {

class PerformanceService {
public:
    static constexpr const char* kModeKey = "performanceMode";
    static constexpr const char* kSettingsChangedNotification = "PerformanceSettingsChanged";
    static constexpr Duration kPowerCheckInterval = seconds(30);
    static constexpr Duration kLoadCheckInterval = seconds(10);

    // Reads the stored choice, the power source and one load sample, resolves
    // the effective mode, then starts monitoring.
    PerformanceService(UserDefaults& defaults, NotificationCenter& notifications, MainQueue& queue, Log& log,
                       PowerSource& power, CpuLoadSource& cpu);
    ~PerformanceService();
    PerformanceService(const PerformanceService&) = delete;
    PerformanceService& operator=(const PerformanceService&) = delete;

    PerformanceMode selectedMode() const { return selectedMode_.get(); }
    // Stores the choice under "performanceMode" and applies it on a later turn
    // of the main queue (also when it is the mode already chosen).
    void setSelectedMode(PerformanceMode mode);
    // Never `automatic`.
    PerformanceMode effectiveMode() const { return effectiveMode_.get(); }
    bool isOnACPower() const { return isOnACPower_.get(); }
    // Smoothed share of busy processor time, 0..1.
    double systemCPULoad() const { return systemCPULoad_.get(); }

    [[nodiscard]] Subscription subscribeSelectedMode(Observable<PerformanceMode>::Handler handler) {
        return selectedMode_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeEffectiveMode(Observable<PerformanceMode>::Handler handler) {
        return effectiveMode_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeIsOnACPower(Observable<bool>::Handler handler) {
        return isOnACPower_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeSystemCPULoad(Observable<double>::Handler handler) {
        return systemCPULoad_.subscribe(std::move(handler));
    }

    // Re-reads the power source; on a change publishes it, logs it and applies
    // the mode. No readable information counts as mains power.
    void updatePowerSource();
    // Takes one processor-load sample into systemCPULoad. The busy share is
    // taken over the time since the previous sample (since boot for the first
    // one), then smoothed: 0.3 x busy + 0.7 x previous load.
    void updateCPULoad();
    // The mode that should be in force now.
    PerformanceMode resolveEffectiveMode() const;
    // Publishes the resolved mode when it differs.
    void updateEffectiveMode();
    // Publishes the resolved mode and announces it (console and
    // "PerformanceSettingsChanged"), unless automatic mode resolved to the
    // mode already in force.
    void applyPerformanceMode();
    void startMonitoring();
    void stopMonitoring();

private:
    void selectedModeDidChange();

    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    MainQueue& queue_;
    Log& log_;
    PowerSource& power_;
    CpuLoadSource& cpu_;

    bool isInitializing_ = true;
    Observable<PerformanceMode> selectedMode_{PerformanceMode::automatic};
    Observable<PerformanceMode> effectiveMode_{PerformanceMode::balanced};
    Observable<bool> isOnACPower_{true};
    Observable<double> systemCPULoad_{0.0};
    std::optional<CpuTicks> previousTicks_;
    Timer powerMonitorTimer_;
    Timer cpuMonitorTimer_;
    // Work posted to the main queue runs only while this is alive.
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
