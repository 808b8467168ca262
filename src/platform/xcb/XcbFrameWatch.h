#pragma once
// Where the program's windows' frames are on the X server, and when the
// window manager configured them.
//
// A frame is read from the server itself: the window's place on the root
// window and its size, widened by _NET_FRAME_EXTENTS. The toolkit's own
// idea of it can lag behind (it keeps for a while the place it asked for
// where the window manager put the window elsewhere).
//
// A watched window is told of every ConfigureNotify on it (the real one, or
// the synthetic one a window manager sends when it moved the window or
// answered a request, ICCCM 4.1.5) and on its top-level frame (whose
// StructureNotify is selected for it). Each is told with whether it came
// after the last request noted for the window: an event carries the
// sequence number of the last request the server had handled from this
// connection, so one at or past a request sent right after the program's
// own ConfigureWindow was made once that had reached the server (and gone
// to the window manager as a ConfigureRequest).
//
// Main thread only, on the connection the window's events come from.

#include "platform/WindowSystem.h"

#include <cstdint>
#include <map>
#include <optional>

struct xcb_connection_t;

namespace tessarine {

// The window's ancestor that is a child of the root window (the window
// manager's frame, or the window itself); 0 when it is gone.
std::uint32_t topLevelOf(xcb_connection_t* connection, std::uint32_t window);

class XcbFrameWatch {
public:
    explicit XcbFrameWatch(xcb_connection_t* connection);

    // In the server's pixels; none when the window is gone or not mapped.
    std::optional<WindowArea> frameOnScreen(std::uint32_t window);
    void watch(std::uint32_t window, WindowSystem::FrameWatcher watcher);
    void requestSent(std::uint32_t window);
    // Tells the watchers `event` (an xcb_generic_event_t) is about; it stays
    // the toolkit's.
    void handleEvent(const void* event);

private:
    struct Watched {
        WindowSystem::FrameWatcher watcher;
        // The top-level frame whose StructureNotify is selected (0: none).
        std::uint32_t frame = 0;
        // The sequence number of the request sent right after the last one
        // noted.
        std::optional<std::uint32_t> mark;
    };
    void followFrame(std::uint32_t window, Watched& watched);
    // StructureNotify selected on `window` for this connection; false when
    // it is gone.
    bool selectStructure(std::uint32_t window);

    xcb_connection_t* connection_;
    std::uint32_t extentsAtom_ = 0;
    std::map<std::uint32_t, Watched> watched_;
};

}  // namespace tessarine
