#pragma once
// The window system on X11 (XWayland included), through xcb.
//
// The window list: with an EWMH window manager running, its client list in
// stacking order (_NET_CLIENT_LIST_STACKING), each client's owner from
// _NET_WM_PID and its frame from its position on the root window widened by
// _NET_FRAME_EXTENTS; without one, the root window's mapped children in
// stacking order (override-redirect popups left out). Only viewable windows
// are listed, and none of the types that are parts of the desktop rather
// than application windows (desktop, dock, notification, the menus,
// tooltip, combo, drag and drop); tool windows are listed.
//
// The hints: _NET_WM_DESKTOP 0xFFFFFFFF (every desktop) and
// _NET_WM_STATE_STICKY and _NET_WM_STATE_SKIP_TASKBAR added to the window's
// _NET_WM_STATE, set on the unmapped window so that the window manager reads
// them when it maps it.
//
// Kept above: _NET_WM_STATE_ABOVE, written into the property of a window
// not mapped yet, else asked of the window manager by a _NET_WM_STATE client
// message. A compositing manager is there when the selection
// _NET_WM_CM_S<screen> has an owner. The input and shown areas are the
// window's input and bounding shapes (the SHAPE extension; the input kind
// needs its version 1.1); without the extension they are left alone.
//
// Main thread only. Requests that fail (a window that went away meanwhile)
// are skipped without an error on the connection's event queue.

#include "platform/ThreadChecker.h"
#include "platform/WindowSystem.h"

#include <memory>
#include <string>

struct xcb_connection_t;

namespace tessarine {

class XcbWindowSystem final : public WindowSystem {
public:
    // Its own connection to the display (none: $DISPLAY); null when the
    // display cannot be reached.
    static std::unique_ptr<XcbWindowSystem> connect(const std::string& displayName = {});
    // On a connection owned elsewhere (the toolkit's), which must outlive
    // this object; the root window is the one of the screen $DISPLAY names.
    explicit XcbWindowSystem(xcb_connection_t* connection);
    ~XcbWindowSystem() override;
    XcbWindowSystem(const XcbWindowSystem&) = delete;
    XcbWindowSystem& operator=(const XcbWindowSystem&) = delete;

    std::optional<std::vector<DesktopWindow>> onScreenWindows() override;
    void keepOnEveryDesktop(std::uint64_t nativeWindow) override;
    void setKeptAbove(std::uint64_t nativeWindow, bool above) override;
    bool hasCompositingManager() override;
    void setInputArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) override;
    void setShownArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) override;

private:
    struct Atoms;
    XcbWindowSystem(xcb_connection_t* connection, int screenNumber, bool owned);
    const Atoms& atoms();
    std::uint32_t rootWindow() const;
    bool hasInputShapes();
    void setShape(std::uint64_t nativeWindow, std::uint8_t kind, const std::optional<std::vector<WindowArea>>& areas);

    xcb_connection_t* connection_;
    int screenNumber_;
    bool owned_;
    std::unique_ptr<Atoms> atoms_;
    std::uint32_t compositorSelection_ = 0;
    bool shapeVersionAsked_ = false;
    bool shapes_ = false;
    bool inputShapes_ = false;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
