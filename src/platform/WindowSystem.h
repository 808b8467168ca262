#pragma once
// The desktop's windows as the subtitle window's placement sees them, and
// the hints that keep a window floating on every desktop.
//
// Coordinates are the desktop's own pixels: origin at the top-left corner of
// the virtual desktop (the primary screen's corner when it is the only one),
// y downwards.
//
// Implementations: XcbWindowSystem (X11, XWayland included) and
// NoWindowSystem. Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

namespace tessarine {

struct DesktopWindow {
    // The owning process, when the window names it.
    std::optional<std::int64_t> processId;
    // The frame, window-manager decorations included.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const DesktopWindow&, const DesktopWindow&) = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The windows on screen that belong to applications (no docks, panels,
    // desktops, notifications or menus), frontmost first. None when the
    // window list cannot be read.
    virtual std::optional<std::vector<DesktopWindow>> onScreenWindows() = 0;

    // Asks the window manager to show the native window on every desktop and
    // to leave it out of the taskbar. Called on a window that exists but is
    // not shown yet, each time before it is shown.
    virtual void keepOnEveryDesktop(std::uint64_t nativeWindow) = 0;
};

// Where no window system can be asked (a Wayland session without XWayland,
// the offscreen platform): no window list, no hints.
class NoWindowSystem final : public WindowSystem {
public:
    std::optional<std::vector<DesktopWindow>> onScreenWindows() override { return std::nullopt; }
    void keepOnEveryDesktop(std::uint64_t) override {}
};

}  // namespace tessarine
