#pragma once
// The graphics capability of the computer, in four tiers, from the name of
// its main graphics device and, for discrete graphics, its video memory. The
// audio setup's success screen recommends a speech engine from it; it reads
// the device's name for display from the GraphicsDeviceSource itself.

#include "platform/GraphicsDevice.h"
#include "platform/Log.h"

namespace tessarine {

class SystemCapabilities {
public:
    enum class GPUTier { cpuOnly, integratedGPU, midRangeGPU, highEndGPU };

    SystemCapabilities() = delete;

    // Classifies the source's default device and logs why; never fails. No
    // graphics device at all is cpuOnly.
    static GPUTier detectGPUTier(GraphicsDeviceSource& graphics, Log& log);
    static GPUTier classify(const std::optional<GraphicsDevice>& device, Log& log);
};

const char* gpuTierName(SystemCapabilities::GPUTier tier);

}  // namespace tessarine
