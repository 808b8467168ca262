#pragma once
// A window system for tests: lists the windows it is given (or none, as an
// unreadable list) and records the windows it was asked to keep on every
// desktop or above, and the last input, shown and drag areas of each window.

#include "platform/WindowSystem.h"

#include <map>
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
    void keepOnEveryDesktopWithoutTaskbarEntry(std::uint64_t nativeWindow) override {
        keptOnEveryDesktop.push_back(nativeWindow);
    }

    // Per window, whether it was last asked to be kept above.
    std::map<std::uint64_t, bool> keptAbove;
    bool compositing = true;
    // Per window, the last areas asked for (none: the whole window).
    std::map<std::uint64_t, std::optional<std::vector<WindowArea>>> inputAreas;
    std::map<std::uint64_t, std::optional<std::vector<WindowArea>>> shownAreas;
    struct DragAreas {
        int x = 0;
        int y = 0;
        std::vector<WindowArea> areas;
    };
    std::map<std::uint64_t, DragAreas> dragAreas;

    void setKeptAbove(std::uint64_t nativeWindow, bool above) override { keptAbove[nativeWindow] = above; }
    bool hasCompositingManager() override { return compositing; }
    void setInputArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) override {
        inputAreas[nativeWindow] = areas;
    }
    void setShownArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) override {
        shownAreas[nativeWindow] = areas;
    }
    void setDragAreas(std::uint64_t nativeWindow, int x, int y, const std::vector<WindowArea>& areas) override {
        dragAreas[nativeWindow] = DragAreas{x, y, areas};
    }
};

}  // namespace tessarine::testing
