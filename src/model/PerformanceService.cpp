/*
 * Combines the stored choice, the power source and a smoothed processor load into one mode in
 * force, and announces it in the log and by notification. Two repeating timers and setSelectedMode
 * drive it: updatePowerSource and updateCPULoad refresh the inputs, resolveEffectiveMode reads
 * them without changing anything, and applyPerformanceMode publishes the result. The constructor
 * therefore samples before it resolves, and starts the timers last. A choice made through
 * setSelectedMode is applied by a block posted to the main queue, so effectiveMode gives the
 * previous result until that block runs.
 */
#include "model/PerformanceService.h"

#include <charconv>
#include <string>

namespace tessarine {

namespace {

// A double as the console writes it: the shortest text that reads back the
// same value, with ".0" for whole numbers ("0.2", "1.0").
std::string decimalText(double value) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 1.0 is converted to "1" and needs the suffix, 0.3 does not; the "n" keeps it off "inf" and
    // "nan".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

bool noCounterWentBack(const CpuTicks& now, const CpuTicks& before) {
    return now.user >= before.user && now.system >= before.system && now.idle >= before.idle && now.nice >= before.nice;
}

}  // namespace

PerformanceService::PerformanceService(UserDefaults& defaults, NotificationCenter& notifications, MainQueue& queue,
                                       Log& log, PowerSource& power, CpuLoadSource& cpu)
    : defaults_(defaults), notifications_(notifications), queue_(queue), log_(log), power_(power), cpu_(cpu) {
    if (auto stored = defaults_.stringValue(kModeKey)) {
        // An unknown stored text leaves the automatic default in place.
        if (auto mode = fromRawValue<PerformanceMode>(*stored)) selectedMode_.set(*mode);
    }
    updatePowerSource();
    updateCPULoad();
    updateEffectiveMode();
    isInitializing_ = false;
    startMonitoring();
}

PerformanceService::~PerformanceService() {
    // Expires the token first, so blocks already posted return without touching the destroyed
    // object.
    alive_.reset();
    stopMonitoring();
}

void PerformanceService::setSelectedMode(PerformanceMode mode) {
    mainThread_.check();
    selectedMode_.set(mode);
    selectedModeDidChange();
}

void PerformanceService::selectedModeDidChange() {
    mainThread_.check();
    if (isInitializing_) return;
    defaults_.setString(kModeKey, std::string(rawValue(selectedMode_.get())));
    queue_.post([this, weak = alive_.weak()] {
        if (weak) applyPerformanceMode();
    });
}

void PerformanceService::updatePowerSource() {
    mainThread_.check();
    const bool onAC = power_.currentState().value_or(PowerState::acPower) == PowerState::acPower;
    if (onAC == isOnACPower_.get()) return;
    isOnACPower_.set(onAC);
    log_.line(std::string("🔌 PerformanceService: Power state changed - ") + (onAC ? "AC Power" : "Battery"));
    applyPerformanceMode();
}

void PerformanceService::updateCPULoad() {
    mainThread_.check();
    const auto sample = cpu_.sample();
    if (!sample) return;
    std::optional<CpuTicks> before = previousTicks_;
    // Replaced before the checks below, so a rejected sample still becomes the baseline of the
    // next one.
    previousTicks_ = sample;
    CpuTicks ticks = *sample;
    if (before) {
        // Counters fall when a processor goes offline; such a sample says
        // nothing about the last interval and only starts a new one.
        if (!noCounterWentBack(*sample, *before)) return;
        ticks = CpuTicks{.user = sample->user - before->user,
                         .system = sample->system - before->system,
                         .idle = sample->idle - before->idle,
                         .nice = sample->nice - before->nice};
    }
    const double total = static_cast<double>(ticks.user) + static_cast<double>(ticks.system) +
                         static_cast<double>(ticks.idle) + static_cast<double>(ticks.nice);
    // With no ticks since the previous sample the share would divide by zero; the old load stays.
    if (!(total > 0)) return;
    const double busy =
        (static_cast<double>(ticks.user) + static_cast<double>(ticks.system) + static_cast<double>(ticks.nice)) / total;
    // Smoothing keeps a short peak from switching the mode: from a load of 0.2, fully busy samples
    // give 0.44, 0.608 and 0.7256, so only the third passes the 0.7 limit.
    systemCPULoad_.set(0.3 * busy + 0.7 * systemCPULoad_.get());
}

PerformanceMode PerformanceService::resolveEffectiveMode() const {
    mainThread_.check();
    const PerformanceMode selected = selectedMode_.get();
    if (selected != PerformanceMode::automatic) return selected;
    // On battery the load does not count. On mains, exactly 0.3 and exactly 0.7 both give
    // balanced.
    if (!isOnACPower_.get()) return PerformanceMode::lowCPU;
    const double load = systemCPULoad_.get();
    if (load > 0.7) return PerformanceMode::lowCPU;
    if (load < 0.3) return PerformanceMode::lowLatency;
    return PerformanceMode::balanced;
}

void PerformanceService::updateEffectiveMode() {
    mainThread_.check();
    const PerformanceMode resolved = resolveEffectiveMode();
    if (resolved == effectiveMode_.get()) return;
    effectiveMode_.set(resolved);
    log_.line(std::string("⚡ PerformanceService: Mode set to ") + std::string(displayName(resolved)));
}

void PerformanceService::applyPerformanceMode() {
    mainThread_.check();
    const PerformanceMode previous = effectiveMode_.get();
    const PerformanceMode resolved = resolveEffectiveMode();
    effectiveMode_.set(resolved);
    // A fixed choice is announced again even when nothing changed, for example after a power
    // change; automatic mode stays quiet, as its timer comes here every 10 s.
    if (resolved == previous && selectedMode_.get() == PerformanceMode::automatic) return;
    log_.line(std::string("⚡ PerformanceService: Mode is ") + std::string(displayName(resolved)));
    log_.line("   Audio interval: " + decimalText(audioInterval(resolved)) + "s");
    log_.line("   Transcription interval: " + decimalText(transcriptionInterval(resolved)) + "s");
    notifications_.post(kSettingsChangedNotification, {}, {{"mode", std::string(rawValue(resolved))}});
}

void PerformanceService::startMonitoring() {
    mainThread_.check();
    // The timers belong to this object and are cancelled with it.
    powerMonitorTimer_ = queue_.schedule(kPowerCheckInterval, true, [this] { updatePowerSource(); });
    cpuMonitorTimer_ = queue_.schedule(kLoadCheckInterval, true, [this] {
        // No samples are taken under a fixed mode, so the first one after a return to automatic
        // covers the whole time since the last sample.
        if (selectedMode_.get() != PerformanceMode::automatic) return;
        updateCPULoad();
        applyPerformanceMode();
    });
}

void PerformanceService::stopMonitoring() {
    mainThread_.check();
    powerMonitorTimer_.cancel();
    cpuMonitorTimer_.cancel();
}

}  // namespace tessarine
