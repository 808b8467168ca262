#pragma once
// The desktop's windows as the subtitle window's placement sees them, the
// hints that keep a window floating on every desktop or above the ordinary
// windows, the regions of a window that take the pointer and show, and the
// parts of it, not shown, that still move it.
//
// Coordinates are the desktop's own pixels: origin at the top-left corner of
// the virtual desktop (the primary screen's corner when it is the only one),
// y downwards.
//
// Implementations: XcbWindowSystem (X11, XWayland included) and
// NoWindowSystem. Main thread only.

#include <cstdint>
#include <functional>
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

// A rectangle of a window's own pixels, from its top-left corner.
struct WindowArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowArea&, const WindowArea&) = default;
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
    virtual void keepOnEveryDesktopWithoutTaskbarEntry(std::uint64_t nativeWindow) = 0;

    // Puts the native window in the layer above the ordinary windows (where
    // the floating windows are), or takes it out again. On a window not
    // shown yet, the window manager reads it when the window is shown.
    virtual void setKeptAbove(std::uint64_t nativeWindow, bool above) = 0;

    // Whether a compositing manager draws the screen, so that the
    // translucent parts of a window show what lies below them.
    virtual bool hasCompositingManager() = 0;
    // The parts of the native window that take the pointer (clicks anywhere
    // else reach the window below); none: the whole window.
    virtual void setInputArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) = 0;
    // The parts of the native window that are shown at all; none: the whole
    // window.
    virtual void setShownArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) = 0;
    // The parts of the native window (shown or not) where a press and drag
    // of the first button moves the window, laid over it while it stays
    // where it is: its top-left corner at (x, y) on the desktop, in the
    // desktop's pixels. Given again whenever the window or the parts move;
    // none: no such parts (on a window that is hidden or goes away).
    virtual void setDragAreas(std::uint64_t nativeWindow, int x, int y, const std::vector<WindowArea>& areas) = 0;
    // Told when a press on the native window's drag areas starts moving it
    // (true) and when the release ends the move (false), with where its
    // top-left corner is then, in the desktop's pixels. While it moves, the
    // places given to setDragAreas are not taken, and areas taken back are
    // kept until the release. An empty function stops telling.
    using DragWatcher = std::function<void(bool moving, int x, int y)>;
    virtual void watchDrags(std::uint64_t /*nativeWindow*/, DragWatcher /*watcher*/) {}
    // Whether the pointer's place is known only while the pointer is over
    // the parts of the program's own windows that take it (X11 under a
    // Wayland compositor): elsewhere the last place known stays, and no
    // leave is told.
    virtual bool seesPointerOnlyOverOwnWindows() { return false; }
    // The native window's frame (window-manager decorations included) where
    // the window system has it now, in the desktop's pixels; none where it
    // cannot be read (no such window system, a window not shown).
    virtual std::optional<WindowArea> frameOnScreen(std::uint64_t /*nativeWindow*/) { return std::nullopt; }
    // Told each time the native window or its frame was configured (moved,
    // resized, or a request of the program's answered by the window
    // manager), with whether that came after the last requestSent() for it
    // had reached the window system. An empty function stops telling.
    using FrameWatcher = std::function<void(bool afterLastRequest)>;
    virtual void watchFrame(std::uint64_t /*nativeWindow*/, FrameWatcher /*watcher*/) {}
    // Notes that the program has just asked to move or resize the native
    // window (through the toolkit), so that the answer can be told apart.
    virtual void requestSent(std::uint64_t /*nativeWindow*/) {}
    // Tells that the native window has drawn a frame and that its input
    // area stays as last set: where the compositor keeps a window's input
    // area only until its next frame (Mutter with XWayland), it is given
    // again, without waiting for it to be taken.
    virtual void inputAreaDrawnOver(std::uint64_t /*nativeWindow*/) {}
};

// Where no window system can be asked (a Wayland session without XWayland,
// the offscreen platform): no window list, no hints, no regions (the
// compositor draws translucency itself).
class NoWindowSystem final : public WindowSystem {
public:
    std::optional<std::vector<DesktopWindow>> onScreenWindows() override { return std::nullopt; }
    void keepOnEveryDesktopWithoutTaskbarEntry(std::uint64_t) override {}
    void setKeptAbove(std::uint64_t, bool) override {}
    bool hasCompositingManager() override { return true; }
    void setInputArea(std::uint64_t, const std::optional<std::vector<WindowArea>>&) override {}
    void setShownArea(std::uint64_t, const std::optional<std::vector<WindowArea>>&) override {}
    void setDragAreas(std::uint64_t, int, int, const std::vector<WindowArea>&) override {}
};

}  // namespace tessarine
