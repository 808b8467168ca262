#pragma once
// A window system for tests: lists the windows it is given (or none, as an
// unreadable list) and records the windows it was asked to keep on every
// desktop.

#include "platform/WindowSystem.h"

#include <optional>
#include <vector>

namespace tessarine::testing {

class FakeWindowSystem final : public WindowSystem {
public:
    std::optional<std::vector<DesktopWindow>> windows = std::vector<DesktopWindow>{};
    std::vector<std::uint64_t> keptOnEveryDesktop;
    int listings = 0;

    std::optional<std::vector<DesktopWindow>> onScreenWindows() override {
        ++listings;
        return windows;
    }
    void keepOnEveryDesktop(std::uint64_t nativeWindow) override { keptOnEveryDesktop.push_back(nativeWindow); }
};

}  // namespace tessarine::testing
