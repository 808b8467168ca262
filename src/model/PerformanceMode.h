#pragma once
// How hard the computer works for live subtitles. `automatic` (stored "auto")
// lets PerformanceService pick one of the three fixed modes from the power
// source and the processor load.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class PerformanceMode {
    lowLatency,
    balanced,
    lowCPU,
    automatic,  // "auto"
};

template <>
struct EnumTraits<PerformanceMode> {
    static constexpr std::string_view typeName = "PerformanceMode";
    static constexpr std::array cases{PerformanceMode::lowLatency, PerformanceMode::balanced, PerformanceMode::lowCPU,
                                      PerformanceMode::automatic};
};

constexpr std::string_view rawValue(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency: return "lowLatency";
        case PerformanceMode::balanced: return "balanced";
        case PerformanceMode::lowCPU: return "lowCPU";
        case PerformanceMode::automatic: return "auto";
    }
    return {};
}

// French name shown in the settings and the console.
constexpr std::string_view displayName(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency: return "Faible latence";
        case PerformanceMode::balanced: return "Équilibré";
        case PerformanceMode::lowCPU: return "Économie CPU";
        case PerformanceMode::automatic: return "Automatique";
    }
    return {};
}

// Seconds between audio deliveries announced for the mode.
constexpr double audioInterval(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency: return 0.2;
        case PerformanceMode::balanced: return 0.3;
        case PerformanceMode::lowCPU: return 0.5;
        case PerformanceMode::automatic: return 0.3;
    }
    return 0.3;
}

// Seconds between transcriptions announced for the mode.
constexpr double transcriptionInterval(PerformanceMode mode) {
    switch (mode) {
        case PerformanceMode::lowLatency: return 0.3;
        case PerformanceMode::balanced: return 0.5;
        case PerformanceMode::lowCPU: return 1.0;
        case PerformanceMode::automatic: return 0.5;
    }
    return 0.5;
}

}  // namespace tessarine
