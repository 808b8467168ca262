/*
 * Feeds detectGPUTier a graphics device with a given name and video memory and checks both the
 * tier and the exact lines it logs. Names decide for Apple and Intel graphics; for AMD and NVIDIA
 * the amount of video memory does. When there is no device at all, the answer is the CPU-only
 * tier.
 */
#include "audio/SystemCapabilities.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeGraphicsDeviceSource.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using CapabilityTier = SystemCapabilities::GPUTier;
using testing::CapturingLog;
using testing::FakeGraphicsDeviceSource;

// 64 bits wide, as 4 * GiB is already 2^32 and would not fit in 32.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(SystemCapabilities, TiersFollowTheNameAndForDiscreteGraphicsTheVideoMemory) {
    struct Case {
        std::string name;
        // Empty means that the memory could not be read, which is not the same as a small amount.
        std::optional<std::uint64_t> memory;
        CapabilityTier tier;
        std::string reason;
    };
    // The AMD rows mark the borders: 4 GiB is mid-range, 8 GiB high-end, and one byte less than 8
    // GiB stays mid-range and is shown as 7, since the size is rounded down. In the same way 512
    // MiB reads as 0. The NVIDIA row has no memory figure and so gets the integrated tier,
    // whatever its name promises.
    const Case cases[] = {
        {"Apple M1 Max", {}, CapabilityTier::midRangeGPU, "   → Mid-range Apple Silicon"},
        {"Apple M2 Ultra", {}, CapabilityTier::midRangeGPU, "   → Mid-range Apple Silicon"},
        {"Apple M3 Pro", {}, CapabilityTier::highEndGPU, "   → High-end Apple Silicon (M3 Pro/Max/Ultra)"},
        {"Apple M4 Max", {}, CapabilityTier::highEndGPU, "   → High-end Apple Silicon (M4 Pro/Max/Ultra)"},
        {"Apple M3", {}, CapabilityTier::midRangeGPU, "   → Mid-range Apple Silicon"},
        {"Apple M10", {}, CapabilityTier::midRangeGPU, "   → Mid-range Apple Silicon"},  // a substring test
        {"Apple A18", {}, CapabilityTier::integratedGPU, "   → Entry-level Apple GPU"},
        {"Advanced Micro Devices, Inc. [AMD/ATI] Rembrandt [Radeon 680M]", 512 * 1024 * 1024ull,
         CapabilityTier::integratedGPU, "   → Discrete GPU with ~0GB VRAM"},
        {"AMD Radeon Graphics [1002:73ff]", 4 * GiB, CapabilityTier::midRangeGPU, "   → Discrete GPU with ~4GB VRAM"},
        {"AMD Radeon Graphics [1002:73bf]", 8 * GiB, CapabilityTier::highEndGPU, "   → Discrete GPU with ~8GB VRAM"},
        {"AMD Radeon Graphics [1002:73bf]", 8 * GiB - 1, CapabilityTier::midRangeGPU,
         "   → Discrete GPU with ~7GB VRAM"},
        {"NVIDIA Corporation GA106 [GeForce RTX 3060]",
         {},
         CapabilityTier::integratedGPU,
         "   → Discrete GPU, video memory unknown: integrated tier"},
        {"Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]",
         {},
         CapabilityTier::integratedGPU,
         "   → Intel integrated GPU"},
        {"Red Hat, Inc. Virtio 1.0 GPU",
         {},
         CapabilityTier::integratedGPU,
         "   → Unknown GPU type, defaulting to integrated tier"},
    };
    for (const auto& c : cases) {
        // A new log for each case, because the whole list of lines is compared below.
        CapturingLog log;
        FakeGraphicsDeviceSource graphics(GraphicsDevice{c.name, c.memory});
        EXPECT_EQ(SystemCapabilities::detectGPUTier(graphics, log), c.tier) << c.name;
        // Two lines and no more: the name as found, then the reason for the tier.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"🖥️ Detected GPU: " + c.name, c.reason})) << c.name;
    }
}

TEST(SystemCapabilities, NoGraphicsDeviceIsTheCpuOnlyTier) {
    CapturingLog log;
    // Built without a device. This differs from an unrecognised one, which still counts as
    // integrated graphics.
    FakeGraphicsDeviceSource none;
    EXPECT_EQ(SystemCapabilities::detectGPUTier(none, log), CapabilityTier::cpuOnly);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"⚠️ No graphics device found (/sys/class/drm), using CPU-only mode"}));
}

}  // namespace
}  // namespace tessarine
