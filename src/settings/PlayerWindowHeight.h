#pragma once
// Growing the floating player window to make room for a third subtitle
// line. The window is reached through a small interface so that the rule
// can be checked without a screen; the application gives it the floating
// window it finds among its windows.
//
// Main thread only.

namespace tessarine {

// A rectangle in screen coordinates, y downwards (the top-left origin).
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// What the rule needs of the floating window.
class ResizablePlayerWindow {
public:
    virtual ~ResizablePlayerWindow() = default;
    // Where the window is, or is going when its frame is animating.
    virtual WindowRect frame() const = 0;
    // The available area of the window's screen (without panels).
    virtual WindowRect availableArea() const = 0;
    // The window's own bounds on its height.
    virtual int minimumHeight() const = 0;
    virtual int maximumHeight() const = 0;
    // Moves and resizes the window to `frame`, animated.
    virtual void animateFrame(const WindowRect& frame) = 0;
};

// When the window is lower than `height`, it grows to it (no further than
// its maximum height and its screen's available height, no lower than its
// minimum) with its bottom edge and its width kept, then is kept inside the
// available area. Nothing without a window or when it is high enough.
void ensurePlayerWindowHeight(ResizablePlayerWindow* window, int height);

}  // namespace tessarine
