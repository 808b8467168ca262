/*
 * Answers where a window's frame stands on the X server and tells watchers when the window or its
 * frame is configured. watch() stores the watcher and selects structure events on both windows;
 * handleEvent() then looks for the event's window among the watched ones. requestSent() marks a
 * point in the connection's request sequence, and handleEvent() compares an event's sequence
 * number with that mark to tell the watcher which side it lies on. A window manager can put a
 * window into another frame, so requestSent() and a ReparentNotify both look the frame up again.
 */
#include "platform/xcb/XcbFrameWatch.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace tessarine {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeReply>;

// The reply of `cookie`, an error dropped.
template <typename T, typename Cookie, typename Read>
Owned<T> replyOf(xcb_connection_t* c, Cookie cookie, Read read) {
    xcb_generic_error_t* error = nullptr;
    Owned<T> reply(read(c, cookie, &error));
    std::free(error);
    return reply;
}

// `a` is `b` or a later sequence number (they wrap around).
bool atOrAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace

// Climbs one parent per round trip until the parent is the root. After 16 levels it gives up and
// answers as for a window that is gone.
std::uint32_t topLevelOf(xcb_connection_t* c, std::uint32_t window) {
    for (int depth = 0; depth < 16; ++depth) {
        auto tree = replyOf<xcb_query_tree_reply_t>(c, xcb_query_tree(c, window), xcb_query_tree_reply);
        if (!tree) return XCB_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_NONE) return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

XcbFrameWatch::XcbFrameWatch(xcb_connection_t* connection) : connection_(connection) {}

std::optional<WindowArea> XcbFrameWatch::frameOnScreen(std::uint32_t window) {
    xcb_connection_t* c = connection_;
    if (c == nullptr || xcb_connection_has_error(c) || window == XCB_NONE) return std::nullopt;
    if (extentsAtom_ == XCB_NONE) {
        constexpr char kName[] = "_NET_FRAME_EXTENTS";
        auto atom =
            replyOf<xcb_intern_atom_reply_t>(c, xcb_intern_atom(c, 0, sizeof(kName) - 1, kName), xcb_intern_atom_reply);
        // Kept for later calls. Without it the property request fails and the sides stay 0.
        if (atom) extentsAtom_ = atom->atom;
    }
    // One round trip for all of it.
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto extentsCookie = xcb_get_property(c, 0, window, extentsAtom_, XCB_ATOM_CARDINAL, 0, 4);
    auto attributes = replyOf<xcb_get_window_attributes_reply_t>(c, attributesCookie, xcb_get_window_attributes_reply);
    auto geometry = replyOf<xcb_get_geometry_reply_t>(c, geometryCookie, xcb_get_geometry_reply);
    auto extents = replyOf<xcb_get_property_reply_t>(c, extentsCookie, xcb_get_property_reply);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry) return std::nullopt;
    auto origin = replyOf<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), xcb_translate_coordinates_reply);
    if (!origin) return std::nullopt;
    // left, right, top, bottom
    std::uint32_t sides[4] = {0, 0, 0, 0};
    // A window without this property, or with one of another format or length, counts as having no
    // decoration.
    if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == sizeof(sides))
        std::memcpy(sides, xcb_get_property_value(extents.get()), sizeof(sides));
    const int border = geometry->border_width;
    // The origin lies inside the border, so the border is taken off the place once and added to
    // the size twice. An 800x600 window at 105,130 with no border and sides 5, 5, 30, 5 gives
    // 100,100 and 810x635.
    return WindowArea{.x = origin->dst_x - border - static_cast<int>(sides[0]),
                      .y = origin->dst_y - border - static_cast<int>(sides[2]),
                      .width = geometry->width + 2 * border + static_cast<int>(sides[0] + sides[1]),
                      .height = geometry->height + 2 * border + static_cast<int>(sides[2] + sides[3])};
}

void XcbFrameWatch::watch(std::uint32_t window, WindowSystem::FrameWatcher watcher) {
    if (!watcher) {
        watched_.erase(window);
        return;
    }
    // A window watched again keeps the frame and mark it had.
    Watched& watched = watched_[window];
    watched.watcher = std::move(watcher);
    // Its own configures (the toolkit selects them on its windows already).
    selectStructure(window);
    followFrame(window, watched);
}

void XcbFrameWatch::followFrame(std::uint32_t window, Watched& watched) {
    xcb_connection_t* c = connection_;
    if (c == nullptr || xcb_connection_has_error(c)) return;
    const std::uint32_t frame = topLevelOf(c, window);
    if (frame == XCB_NONE || frame == window || frame == watched.frame) return;
    // Noted only once selected, so a failed try is made again at the next call.
    if (selectStructure(frame)) watched.frame = frame;
}

bool XcbFrameWatch::selectStructure(std::uint32_t window) {
    xcb_connection_t* c = connection_;
    // Added to what this connection selects on it already.
    auto attributes = replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, window),
                                                                 xcb_get_window_attributes_reply);
    if (!attributes) return false;
    if (attributes->your_event_mask & XCB_EVENT_MASK_STRUCTURE_NOTIFY) return true;
    // The server replaces this connection's whole mask, so the old bits are sent along; without
    // them the toolkit would lose its events.
    const std::uint32_t mask[] = {attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    Owned<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, mask)));
    return !error;
}

void XcbFrameWatch::requestSent(std::uint32_t window) {
    const auto found = watched_.find(window);
    if (found == watched_.end() || connection_ == nullptr || xcb_connection_has_error(connection_)) return;
    // The frame may be another one by now (a window manager that came).
    followFrame(window, found->second);
    // A no-op changes nothing but takes a sequence number later than the program's own request.
    found->second.mark = xcb_no_operation(connection_).sequence;
    xcb_flush(connection_);
}

void XcbFrameWatch::handleEvent(const void* message) {
    if (message == nullptr || watched_.empty()) return;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client: a synthetic ConfigureNotify comes as 0x96
    // and becomes 0x16.
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_REPARENT_NOTIFY) {
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(message);
        const auto found = watched_.find(reparent->window);
        if (found != watched_.end()) followFrame(found->first, found->second);
        return;
    }
    if (type != XCB_CONFIGURE_NOTIFY) return;
    const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
    for (auto& [window, watched] : watched_) {
        if (configure->window != window && (watched.frame == 0 || configure->window != watched.frame)) continue;
        // With no request noted, every event counts as after. The difference is read as signed, so
        // 2 is after 0xFFFFFFFE (4) while 5 is before 7 (-2).
        const bool after = !watched.mark || atOrAfter(event->full_sequence, *watched.mark);
        // A copy: the watcher may stop watching.
        const WindowSystem::FrameWatcher watcher = watched.watcher;
        if (watcher) watcher(after);
        // The watcher may have erased this entry, so the loop must not go on.
        return;
    }
}

}  // namespace tessarine
