#pragma once
// The computer's main graphics processor, as far as the system tells: its
// name and, when known, the memory it can work in.
//
// Implementations: SysfsGraphicsDeviceSource (platform/linux/, reading
// /sys/class/drm) and testing::FakeGraphicsDeviceSource. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>

namespace tessarine {

struct GraphicsDevice {
    // As shown to people, for instance "Advanced Micro Devices, Inc.
    // [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]".
    std::string name;
    // Memory of its own (video memory) in bytes; none when not known.
    std::optional<std::uint64_t> memoryBytes;

    bool operator==(const GraphicsDevice&) const = default;
};

class GraphicsDeviceSource {
public:
    virtual ~GraphicsDeviceSource() = default;
    // The device that drives the display, else the first one; none when the
    // system tells of no graphics device.
    virtual std::optional<GraphicsDevice> defaultDevice() = 0;
};

}  // namespace tessarine
