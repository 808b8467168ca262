#pragma once
// Where the computer draws its power from. Production reads the kernel's power
// supply class (SysfsPowerSource in platform/linux/); tests use testing::FakePowerSource.
// Implementations are called on the main thread only.

#include <optional>

namespace tessarine {

enum class PowerState { acPower, battery };

class PowerSource {
public:
    virtual ~PowerSource() = default;
    // The current state, or none when no power supply tells anything (no
    // readable information, nothing but peripheral batteries).
    virtual std::optional<PowerState> currentState() = 0;
};

}  // namespace tessarine
