#pragma once
// The floating player window as the window-height rule sees it
// (settings/PlayerWindowHeight.h): its target frame, its screen's available
// area and its size bounds; frames are animated.
//
// Main (GUI) thread only.

#include "settings/PlayerWindowHeight.h"

namespace tessarine::ui {

class FloatingPlayerWindow;

class PlayerWindowResizing final : public ResizablePlayerWindow {
public:
    explicit PlayerWindowResizing(FloatingPlayerWindow& window) : window_(window) {}

    WindowRect frame() const override;
    WindowRect availableArea() const override;
    int minimumHeight() const override;
    int maximumHeight() const override;
    void animateFrame(const WindowRect& frame) override;

    static constexpr int kAnimationMilliseconds = 250;

private:
    FloatingPlayerWindow& window_;
};

}  // namespace tessarine::ui
