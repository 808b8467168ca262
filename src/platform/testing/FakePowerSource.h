#pragma once
// A power source that reports what the test sets. Counts its reads.

#include "platform/PowerSource.h"

namespace tessarine::testing {

class FakePowerSource final : public PowerSource {
public:
    explicit FakePowerSource(std::optional<PowerState> state = PowerState::acPower) : state_(state) {}

    std::optional<PowerState> currentState() override {
        ++reads_;
        return state_;
    }
    void setState(std::optional<PowerState> state) { state_ = state; }
    int reads() const { return reads_; }

private:
    std::optional<PowerState> state_;
    int reads_ = 0;
};

}  // namespace tessarine::testing
