/*
 * Ranks a graphics device in one of four tiers by its name and, for discrete cards, its memory.
 * detectGPUTier() fetches the default device and hands it to classify(), which lower-cases the
 * name and tries substrings in a fixed order, the first matching family deciding. The reason is
 * logged along the way. An unrecognised device lands in the integrated tier, and only an absent
 * one gives cpuOnly.
 */
#include "audio/SystemCapabilities.h"

#include "platform/Unicode.h"

namespace tessarine {

namespace {

// Case-sensitive: callers pass a lower-cased text and lower-case parts.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr std::uint64_t kGiB = 1ull << 30;

}  // namespace

const char* gpuTierName(SystemCapabilities::GPUTier tier) {
    switch (tier) {
        case SystemCapabilities::GPUTier::cpuOnly: return "cpuOnly";
        case SystemCapabilities::GPUTier::integratedGPU: return "integratedGPU";
        case SystemCapabilities::GPUTier::midRangeGPU: return "midRangeGPU";
        case SystemCapabilities::GPUTier::highEndGPU: return "highEndGPU";
    }
    return "cpuOnly";
}

SystemCapabilities::GPUTier SystemCapabilities::detectGPUTier(GraphicsDeviceSource& graphics, Log& log) {
    return classify(graphics.defaultDevice(), log);
}

SystemCapabilities::GPUTier SystemCapabilities::classify(const std::optional<GraphicsDevice>& device, Log& log) {
    if (!device) {
        log.line("⚠️ No graphics device found (/sys/class/drm), using CPU-only mode");
        return GPUTier::cpuOnly;
    }
    log.line("🖥️ Detected GPU: " + device->name);
    const std::string name = unicode::toLower(device->name);

    if (has(name, "apple")) {
        const bool bigVariant = has(name, "pro") || has(name, "max") || has(name, "ultra");
        if (has(name, "m3") && bigVariant) {
            log.line("   → High-end Apple Silicon (M3 Pro/Max/Ultra)");
            return GPUTier::highEndGPU;
        }
        if (has(name, "m4") && bigVariant) {
            log.line("   → High-end Apple Silicon (M4 Pro/Max/Ultra)");
            return GPUTier::highEndGPU;
        }
        // Takes M3 and M4 without a larger variant, and any M1 or M2: "apple m2 max" is mid-range
        // too.
        if (has(name, "m3") || has(name, "m4") || has(name, "m2") || has(name, "m1")) {
            log.line("   → Mid-range Apple Silicon");
            return GPUTier::midRangeGPU;
        }
        log.line("   → Entry-level Apple GPU");
        return GPUTier::integratedGPU;
    }
    if (has(name, "radeon") || has(name, "nvidia") || has(name, "geforce")) {
        if (!device->memoryBytes) {
            // The driver does not tell its memory (NVIDIA's, nouveau):
            // nothing to rank it by, so the cautious tier.
            log.line("   → Discrete GPU, video memory unknown: integrated tier");
            return GPUTier::integratedGPU;
        }
        const std::uint64_t bytes = *device->memoryBytes;
        // Whole GiB, rounded down for the log only. A card 16 MiB short of 8 GiB is logged as 7GB
        // and ranked mid-range.
        log.line("   → Discrete GPU with ~" + std::to_string(bytes / kGiB) + "GB VRAM");
        // The tiers compare exact bytes and each limit belongs to the tier above: exactly 4 GiB is
        // mid-range, exactly 8 GiB is high-end.
        if (bytes < 4 * kGiB) return GPUTier::integratedGPU;
        if (bytes < 8 * kGiB) return GPUTier::midRangeGPU;
        return GPUTier::highEndGPU;
    }
    if (has(name, "intel")) {
        log.line("   → Intel integrated GPU");
        return GPUTier::integratedGPU;
    }
    log.line("   → Unknown GPU type, defaulting to integrated tier");
    return GPUTier::integratedGPU;
}

}  // namespace tessarine
