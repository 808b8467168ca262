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
// The drag areas: an invisible (InputOnly, override-redirect) window over
// their bounding box, its input shape the areas, stacked right above the
// native window's top-level frame (restacked at each call, so a window
// manager that raised the frame does not leave it below). Such a window
// takes the pointer though the native window shows nothing there (the X
// server clips a window's input to its bounding shape). A press of the
// first button on it and the drag that follows move the native window
// along with the pointer (ConfigureWindow requests, which a window manager
// carries out), and the drag window with it, until the button is released,
// at the release's own place. While the button is held the drag window
// stays (areas taken back meanwhile go at the release: destroying it would
// end the pointer's grab and leave the window short of the pointer), and
// the places given meanwhile, which lag behind the pointer, are not taken.
// Whenever the top-level frame is restacked (StructureNotify on it), the
// drag window is put right above it again, so that a press there never
// goes to the window below after a stacking change.
// Its events come from the toolkit's event loop (a native event filter, on
// a connection owned elsewhere), or from dispatchEvents() on a connection
// of its own.
//
// Under Mutter as a Wayland compositor (XWayland), Mutter takes the input
// shape of an X11 window into its Wayland input region only with a frame of
// the window that comes after it has read a new shape; every other frame
// sets the region back to the whole window (see docs/windows.md). So on
// XWayland under Mutter (the window manager's check window names it; KWin
// keeps the shape and is left alone) the input shape is given again, a
// pixel different each time (its top left corner taken in or left out, in
// turn, so that Mutter reads it anew), without waiting for anything:
// - after each frame, once the frame's own shape is known
//   (inputAreaDrawnOver): the shape request follows the frame's drawing on
//   the connection, so the window manager reads it no earlier than
//   XWayland has the frame, and mostly with it;
// - and, because XWayland hands a frame drawn soon after another on to
//   Mutter only once Mutter has shown the one before (so after Mutter has
//   taken the shape given with it), again 0.01, 0.02, 0.04, 0.07, 0.13,
//   0.25, 0.5 and 1 s after the last frame or change of the input area,
//   with nothing drawn after it.
//
// Main thread only. Requests that fail (a window that went away meanwhile)
// are skipped without an error on the connection's event queue.

#include "platform/ThreadChecker.h"
#include "platform/WindowSystem.h"
#include "platform/xcb/XcbFrameWatch.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;
class QTimer;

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
    void keepOnEveryDesktopWithoutTaskbarEntry(std::uint64_t nativeWindow) override;
    void setKeptAbove(std::uint64_t nativeWindow, bool above) override;
    bool hasCompositingManager() override;
    // True on XWayland.
    bool seesPointerOnlyOverOwnWindows() override;
    // Read from the server, and told from its ConfigureNotify events (see
    // XcbFrameWatch).
    std::optional<WindowArea> frameOnScreen(std::uint64_t nativeWindow) override;
    void watchFrame(std::uint64_t nativeWindow, FrameWatcher watcher) override;
    void requestSent(std::uint64_t nativeWindow) override;
    void setInputArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) override;
    void setShownArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) override;
    // Gives the input shape again on XWayland under Mutter (see above).
    void inputAreaDrawnOver(std::uint64_t nativeWindow) override;
    void setDragAreas(std::uint64_t nativeWindow, int x, int y, const std::vector<WindowArea>& areas) override;
    void watchDrags(std::uint64_t nativeWindow, DragWatcher watcher) override;

    // Handles `event` (an xcb_generic_event_t) when it is one of a drag
    // window's; true then. A press or release of another button than the
    // first is made the native window's own instead (false then).
    bool handleEvent(void* event);
    // On a connection of its own: handles the events that came meanwhile.
    void dispatchEvents();
    // The drag window laid over the native window, 0 while there is none.
    std::uint32_t dragWindow(std::uint64_t nativeWindow) const;

private:
    struct Atoms;
    class EventFilter;
    struct DragWindow {
        std::uint32_t window = 0;
        // Where the native window is, as last given.
        int x = 0;
        int y = 0;
        std::vector<WindowArea> areas;
        // The bounding box of the areas, in the native window's pixels.
        WindowArea box;
        // While the first button is down on it: where the pointer and the
        // native window were at the press.
        bool dragging = false;
        int pressX = 0;
        int pressY = 0;
        int startX = 0;
        int startY = 0;
        // The areas were taken back while the button was held.
        bool takenBack = false;
        // The native window's top-level frame whose restacking is watched.
        std::uint32_t frame = 0;
        // The window right below the frame, as its last ConfigureNotify told
        // (none seen yet: an id no window has).
        std::uint32_t frameBelow = 0xFFFFFFFFu;
    };
    XcbWindowSystem(xcb_connection_t* connection, int screenNumber, bool owned);
    const Atoms& atoms();
    std::uint32_t rootWindow() const;
    bool hasInputShapes();
    bool managedByMutter();
    // The input area given again on XWayland (see above).
    struct HeldInputArea {
        std::vector<WindowArea> areas;
        // The corner pixel is given the other way round than in `areas`.
        bool turned = false;
    };
    void giveInputAreaAgain(std::uint64_t nativeWindow, HeldInputArea& held);
    // (Re)starts the gives after the last frame.
    void startSettling();
    // In milliseconds, each after the one before: about a compositor frame,
    // then more for a loaded machine.
    static constexpr std::array<int, 8> kSettlingDelays{10, 10, 20, 30, 60, 120, 250, 500};
    void setShape(std::uint64_t nativeWindow, std::uint8_t kind, const std::optional<std::vector<WindowArea>>& areas);
    // Places and stacks the drag window over the native window at drag.x, drag.y.
    void placeDragWindow(std::uint64_t nativeWindow, DragWindow& drag);
    void removeDragWindow(std::uint64_t nativeWindow);
    // Moves the native window to where the pointer at (rootX, rootY) takes it.
    void dragTo(std::uint64_t nativeWindow, DragWindow& drag, int rootX, int rootY);
    // The button came up (or the drag window's grab ended): the move ends
    // there, and the watcher is told.
    void endDrag(std::uint64_t nativeWindow);

    xcb_connection_t* connection_;
    int screenNumber_;
    bool owned_;
    XcbFrameWatch frames_;
    std::unique_ptr<Atoms> atoms_;
    std::uint32_t compositorSelection_ = 0;
    std::optional<bool> xwayland_;
    // Whether the window manager is Mutter (GNOME Shell or bare), once it
    // has named itself.
    std::optional<bool> mutter_;
    bool shapeVersionAsked_ = false;
    bool shapes_ = false;
    bool inputShapes_ = false;
    std::map<std::uint64_t, HeldInputArea> heldInputAreas_;
    std::unique_ptr<QTimer> settling_;
    int settlingStep_ = 0;
    std::map<std::uint64_t, DragWindow> dragWindows_;
    std::map<std::uint64_t, DragWatcher> dragWatchers_;
    std::unique_ptr<EventFilter> eventFilter_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
