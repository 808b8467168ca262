#pragma once
// A graphics device source that answers what the test sets.

#include "platform/GraphicsDevice.h"

namespace tessarine::testing {

class FakeGraphicsDeviceSource final : public GraphicsDeviceSource {
public:
    explicit FakeGraphicsDeviceSource(std::optional<GraphicsDevice> device = std::nullopt)
        : device_(std::move(device)) {}
    void setDevice(std::optional<GraphicsDevice> device) { device_ = std::move(device); }
    std::optional<GraphicsDevice> defaultDevice() override { return device_; }

private:
    std::optional<GraphicsDevice> device_;
};

}  // namespace tessarine::testing
