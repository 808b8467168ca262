/*
 * Does the X11 side of the program's window handling over xcb: it lists the windows on screen,
 * sets window manager states, shapes windows, and lays input-only drag windows over native ones.
 * The connection is either opened by connect() and closed here, or borrowed from the toolkit,
 * whose events then come in through the native event filter. handleEvent() passes events to the
 * frame watch, keeps drag windows right above their frames, and turns button and motion events
 * into moves through dragTo() and endDrag(). Drag state is kept per native window. Held input
 * areas are a second track: setInputArea() remembers them and a timer gives them again in steps.
 */
#include "platform/xcb/XcbWindowSystem.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessarine {

namespace {

// Frees what xcb hands out with malloc.
template <typename T>
struct XcbFree {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, XcbFree<T>>;

// AtomIndex picks names out of this list by position, so both must keep the same order:
// windowTypeDnd is 13, and entry 13 here is _NET_WM_WINDOW_TYPE_DND. A name put into the middle of
// one alone would shift the atoms after it.
constexpr std::array kAtomNames{
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_PID",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_DESKTOP",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_NAME",
    "UTF8_STRING",
};
enum AtomIndex : std::size_t {
    clientListStacking,
    supportingWmCheck,
    wmPid,
    frameExtents,
    windowType,
    // The window types that are no application window, through the last.
    windowTypeDesktop,
    windowTypeDock,
    windowTypeNotification,
    windowTypeMenu,
    windowTypeDropdownMenu,
    windowTypePopupMenu,
    windowTypeTooltip,
    windowTypeCombo,
    windowTypeDnd,
    wmState,
    wmStateHidden,
    wmStateSticky,
    wmStateSkipTaskbar,
    wmDesktop,
    wmStateAbove,
    wmName,
    utf8String,
};

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFu;

}  // namespace

struct XcbWindowSystem::Atoms {
    std::array<xcb_atom_t, kAtomNames.size()> atom{};
    xcb_atom_t operator[](AtomIndex i) const { return atom[i]; }
};

namespace {

// The 32-bit items of a property of the given type; empty when it is absent,
// of another type or format, or the window is gone.
std::vector<std::uint32_t> readProperty32(xcb_connection_t* c, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    // When the type differs, the server answers with the real type and no value, so both type and
    // format are compared before the bytes are read as items.
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + std::max(count, 0));
}

std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t maxItems = 4096) {
    // The length asked for counts 32-bit units, so the default allows 4096 items (16 KiB); a
    // longer list is cut there. Each call costs a round trip, so it suits single reads and not
    // loops over many windows.
    return readProperty32(c, xcb_get_property(c, 0, window, property, type, 0, maxItems), type);
}

bool contains(const std::vector<std::uint32_t>& items, std::uint32_t item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Sends a request made with a _checked call and drops its error, if any, so
// that it never reaches the toolkit's event queue as a warning.
void dropError(xcb_connection_t* c, xcb_void_cookie_t cookie) { std::free(xcb_request_check(c, cookie)); }

}  // namespace

std::unique_ptr<XcbWindowSystem> XcbWindowSystem::connect(const std::string& displayName) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
    if (connection == nullptr) return nullptr;
    // xcb_connect gives back an object even when it failed, and that object must be disconnected
    // too, or it leaks.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbWindowSystem>(new XcbWindowSystem(connection, screen, true));
}

namespace {

// An xcb connection does not say which screen it was opened for, so the number comes from DISPLAY:
// ":0.1" gives 1. A name that cannot be parsed gives 0.
int screenOfDisplayVariable() {
    int display = 0;
    int screen = 0;
    char* host = nullptr;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
    std::free(host);
    return screen;
}

}  // namespace

// The toolkit's events, seen before it handles them: those of the drag
// windows are taken.
class XcbWindowSystem::EventFilter final : public QAbstractNativeEventFilter {
public:
    explicit EventFilter(XcbWindowSystem& system) : system_(system) {}
    // True stops the event here; false lets the toolkit go on with it. Events of another platform
    // type are not looked into, since their message has another layout.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
        return system_.handleEvent(message);
    }

private:
    XcbWindowSystem& system_;
};

XcbWindowSystem::XcbWindowSystem(xcb_connection_t* connection)
    : XcbWindowSystem(connection, screenOfDisplayVariable(), false) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        eventFilter_ = std::make_unique<EventFilter>(*this);
        application->installNativeEventFilter(eventFilter_.get());
    }
}

XcbWindowSystem::XcbWindowSystem(xcb_connection_t* connection, int screenNumber, bool owned)
    : connection_(connection), screenNumber_(screenNumber), owned_(owned), frames_(connection) {}

XcbWindowSystem::~XcbWindowSystem() {
    // The filter goes first, so that no event reaches an object being taken apart.
    if (eventFilter_) {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(eventFilter_.get());
    }
    if (connection_ != nullptr && !xcb_connection_has_error(connection_)) {
        // On a borrowed connection the server would keep these windows until the toolkit
        // disconnects, so they are destroyed by hand and the request is flushed.
        for (const auto& [native, drag] : dragWindows_) xcb_destroy_window(connection_, drag.window);
        xcb_flush(connection_);
    }
    if (owned_ && connection_ != nullptr) xcb_disconnect(connection_);
}

// Interned at the first call and kept. All requests go out in the first loop and the replies are
// read in the second, so all names together cost about one round trip. A name that got no reply
// stays XCB_ATOM_NONE and is not asked for again.
const XcbWindowSystem::Atoms& XcbWindowSystem::atoms() {
    mainThread_.check();
    if (!atoms_) {
        auto atoms = std::make_unique<Atoms>();
        std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
        for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
            cookies[i] =
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
        }
        for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], &error));
            std::free(error);
            atoms->atom[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        atoms_ = std::move(atoms);
    }
    return *atoms_;
}

std::optional<std::vector<DesktopWindow>> XcbWindowSystem::onScreenWindows() {
    mainThread_.check();
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen this object works on; a number past the last screen ends with nothing
    // left, which means no answer rather than an empty list.
    for (int i = 0; i < screenNumber_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return std::nullopt;
    const xcb_window_t root = screens.data->root;
    const Atoms& a = atoms();

    // A window manager that says it is there: its check window names itself.
    bool managed = false;
    const auto check = property32(connection_, root, a[supportingWmCheck], XCB_ATOM_WINDOW, 1);
    if (!check.empty()) {
        // A window manager that died can leave its property on the root. The id it names then
        // points to no window, or to one that does not name itself, and the desktop counts as
        // unmanaged.
        const auto self = property32(connection_, check.front(), a[supportingWmCheck], XCB_ATOM_WINDOW, 1);
        managed = !self.empty() && self.front() == check.front();
    }

    // Bottom to top.
    std::vector<std::uint32_t> stacking;
    if (managed) stacking = property32(connection_, root, a[clientListStacking], XCB_ATOM_WINDOW);
    if (!managed || stacking.empty()) {
        // From here the list is the root's raw children, also bottom to top. Clearing the flag
        // turns on the override-redirect test below, because the raw tree can hold menus and
        // tooltips that a client list would not.
        managed = false;
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), &error));
        std::free(error);
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    // Every request for every window goes out first and the replies are read
    // after, so that the whole list costs one round trip.
    struct Requests {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t types;
        xcb_get_property_cookie_t states;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t extents;
        xcb_get_property_cookie_t pid;
    };
    std::vector<Requests> requests;
    requests.reserve(stacking.size());
    // Walked backwards, so the result runs from the topmost window down.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const xcb_window_t window = *it;
        requests.push_back({window, xcb_get_window_attributes(connection_, window),
                            xcb_get_property(connection_, 0, window, a[windowType], XCB_ATOM_ATOM, 0, 64),
                            xcb_get_property(connection_, 0, window, a[wmState], XCB_ATOM_ATOM, 0, 64),
                            xcb_get_geometry(connection_, window),
                            xcb_translate_coordinates(connection_, window, root, 0, 0),
                            xcb_get_property(connection_, 0, window, a[frameExtents], XCB_ATOM_CARDINAL, 0, 4),
                            xcb_get_property(connection_, 0, window, a[wmPid], XCB_ATOM_CARDINAL, 0, 1)});
    }

    std::vector<DesktopWindow> windows;
    for (const Requests& r : requests) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, r.attributes, &error));
        std::free(error);
        const auto types = readProperty32(connection_, r.types, XCB_ATOM_ATOM);
        const auto states = readProperty32(connection_, r.states, XCB_ATOM_ATOM);
        error = nullptr;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection_, r.geometry, &error));
        std::free(error);
        error = nullptr;
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(connection_, r.origin, &error));
        std::free(error);
        // left, right, top, bottom
        const auto extents = readProperty32(connection_, r.extents, XCB_ATOM_CARDINAL);
        const auto pid = readProperty32(connection_, r.pid, XCB_ATOM_CARDINAL);

        // The tests come after all replies of the window have been read: xcb keeps an unread reply
        // in memory until the connection closes. A window that vanished since the list was made
        // has no attributes and is left out here.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (!managed && attributes->override_redirect) continue;
        if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        bool desktopPart = false;
        // Relies on the window types standing side by side in AtomIndex, from windowTypeDesktop
        // through windowTypeDnd; a type added outside that range would not be filtered.
        for (std::size_t t = windowTypeDesktop; t <= windowTypeDnd; ++t) {
            desktopPart = desktopPart || contains(types, a.atom[t]);
        }
        if (desktopPart || contains(states, a[wmStateHidden])) continue;
        if (!geometry || !origin) continue;

        DesktopWindow entry;
        const double border = geometry->border_width;
        // The translated origin lies inside the border. With origin 10,40, border 1, size 800x600
        // and extents 4, 4, 24, 4, the entry becomes 5,15 and 810x630.
        entry.x = origin->dst_x - border;
        entry.y = origin->dst_y - border;
        entry.width = geometry->width + 2 * border;
        entry.height = geometry->height + 2 * border;
        if (extents.size() == 4) {
            entry.x -= extents[0];
            entry.y -= extents[2];
            entry.width += extents[0] + extents[1];
            entry.height += extents[2] + extents[3];
        }
        if (!pid.empty()) entry.processId = pid.front();
        windows.push_back(entry);
    }
    return windows;
}

void XcbWindowSystem::keepOnEveryDesktopWithoutTaskbarEntry(std::uint64_t nativeWindow) {
    mainThread_.check();
    if (connection_ == nullptr || xcb_connection_has_error(connection_) || nativeWindow == 0) return;
    const auto window = static_cast<xcb_window_t>(nativeWindow);
    const Atoms& a = atoms();

    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, a[wmDesktop], XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
    // The list is replaced as a whole, so the states already there are read first and sent along;
    // a wanted state already present is not added twice.
    std::vector<std::uint32_t> states = property32(connection_, window, a[wmState], XCB_ATOM_ATOM);
    for (xcb_atom_t wanted : {a[wmStateSticky], a[wmStateSkipTaskbar]}) {
        if (!contains(states, wanted)) states.push_back(wanted);
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, a[wmState], XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection_);
}

bool XcbWindowSystem::seesPointerOnlyOverOwnWindows() {
    if (!xwayland_) {
        // XWayland sees the pointer only over its own surfaces: where the
        // pointer leaves them for a Wayland window it tells no leave and
        // keeps the last place. A program started in a Wayland session is
        // told the compositor's socket; XWayland names its screen's outputs
        // "XWAYLAND<n>".
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // A set variable settles it, and the loop over the outputs then does not run. The answer
        // is kept, as a server does not turn into XWayland while connected.
        xwayland_ = wayland != nullptr && *wayland != '\0';
        Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
            connection_, xcb_randr_get_screen_resources_current(connection_, rootWindow()), nullptr));
        if (resources) {
            const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
            const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
            for (int i = 0; i < count && !*xwayland_; ++i) {
                Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                    connection_, xcb_randr_get_output_info(connection_, outputs[i], resources->config_timestamp),
                    nullptr));
                if (!info) continue;
                const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                       static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
                xwayland_ = name.rfind("XWAYLAND", 0) == 0;
            }
        }
    }
    return *xwayland_;
}

xcb_window_t XcbWindowSystem::rootWindow() const {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_NONE};
}

void XcbWindowSystem::setKeptAbove(std::uint64_t nativeWindow, bool above) {
    if (connection_ == nullptr || xcb_connection_has_error(connection_) || nativeWindow == 0) return;
    const auto window = static_cast<xcb_window_t>(nativeWindow);
    const Atoms& a = atoms();
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), &error));
    std::free(error);
    if (!attributes) return;
    // A property written by hand counts only before the window is mapped; afterwards the window
    // manager looks after the list and has to be asked. That is why the two cases part here.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        // Not managed yet: the window manager reads the property when the
        // window is mapped.
        std::vector<std::uint32_t> states = property32(connection_, window, a[wmState], XCB_ATOM_ATOM);
        const bool present = contains(states, a[wmStateAbove]);
        if (above == present) return;
        if (above) {
            states.push_back(a[wmStateAbove]);
        } else {
            states.erase(std::remove(states.begin(), states.end(), a[wmStateAbove]), states.end());
        }
        dropError(connection_,
                  xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window, a[wmState], XCB_ATOM_ATOM, 32,
                                              static_cast<std::uint32_t>(states.size()), states.data()));
        return;
    }
    // Managed: asked of the window manager (EWMH), as from an application.
    xcb_client_message_event_t message{};
    // EWMH wants the message to be about the window but sent to the root: the window manager has
    // selected substructure redirection there, and the event mask given to the send makes it reach
    // such listeners.
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = a[wmState];
    message.data.data32[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    message.data.data32[1] = a[wmStateAbove];
    message.data.data32[2] = 0;
    message.data.data32[3] = 1;
    xcb_send_event(connection_, 0, rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

bool XcbWindowSystem::hasCompositingManager() {
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return false;
    // The owner of the selection, _NET_WM_CM_S0 for screen 0, is the running compositor. The atom
    // stays the same and is kept; the owner is asked every time, because a compositor may start or
    // stop meanwhile.
    if (compositorSelection_ == XCB_NONE) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber_);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            &error));
        std::free(error);
        if (!reply) return false;
        compositorSelection_ = reply->atom;
    }
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, compositorSelection_), &error));
    std::free(error);
    return owner && owner->owner != XCB_NONE;
}

bool XcbWindowSystem::hasInputShapes() {
    if (!shapeVersionAsked_) {
        // Set before the query, so the server is asked just once, even when the extension is
        // absent or the query fails.
        shapeVersionAsked_ = true;
        // A request of an absent extension makes xcb shut down the connection, so its presence is
        // checked first. The reply belongs to xcb and is not freed here.
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_shape_id);
        if (extension != nullptr && extension->present) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_shape_query_version_reply_t> version(
                xcb_shape_query_version_reply(connection_, xcb_shape_query_version(connection_), &error));
            std::free(error);
            // The input kind came with version 1.1.
            shapes_ = version != nullptr;
            // Version 1.0 allows the bounding shape alone; 1.1 and anything later allow the input
            // shape as well.
            inputShapes_ =
                version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 1));
        }
    }
    return inputShapes_;
}

namespace {

// The areas as a shape request's rectangles, empty ones left out.
std::vector<xcb_rectangle_t> shapeRectangles(const std::vector<WindowArea>& areas) {
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(areas.size());
    for (const WindowArea& area : areas) {
        // A negative size would turn into a huge one in the unsigned 16-bit field: -1 becomes
        // 65535.
        if (area.width <= 0 || area.height <= 0) continue;
        rectangles.push_back({static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                              static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height)});
    }
    return rectangles;
}

}  // namespace

void XcbWindowSystem::setShape(std::uint64_t nativeWindow, std::uint8_t kind,
                               const std::optional<std::vector<WindowArea>>& areas) {
    if (connection_ == nullptr || xcb_connection_has_error(connection_) || nativeWindow == 0) return;
    // Called even for the bounding kind, because it also fills in shapes_, which the next line
    // reads.
    const bool inputShapes = hasInputShapes();
    if (kind == XCB_SHAPE_SK_INPUT ? !inputShapes : !shapes_) return;
    const auto window = static_cast<xcb_window_t>(nativeWindow);
    if (!areas) {
        // No value and an empty list are opposites: without a value the shape is removed and the
        // full window counts again, while an empty list below sets a shape of no rectangles, so
        // nothing of the window counts.
        dropError(connection_, xcb_shape_mask_checked(connection_, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE));
        return;
    }
    const std::vector<xcb_rectangle_t> rectangles = shapeRectangles(*areas);
    dropError(connection_,
              xcb_shape_rectangles_checked(connection_, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                                           0, static_cast<std::uint32_t>(rectangles.size()), rectangles.data()));
}

namespace {

// The areas with the window's top left pixel taken out where they hold it,
// else added.
std::vector<WindowArea> withCornerTurned(const std::vector<WindowArea>& areas) {
    const auto holdsCorner = [](const WindowArea& area) {
        return area.x <= 0 && area.x + area.width > 0 && area.y <= 0 && area.y + area.height > 0;
    };
    // Either way the result differs from the given areas in the one pixel at 0,0.
    if (std::none_of(areas.begin(), areas.end(), holdsCorner)) {
        std::vector<WindowArea> turned = areas;
        turned.push_back({0, 0, 1, 1});
        return turned;
    }
    std::vector<WindowArea> turned;
    for (const WindowArea& area : areas) {
        if (!holdsCorner(area)) {
            turned.push_back(area);
            continue;
        }
        // Left of the pixel, right of it, and above and below it in its
        // column.
        turned.push_back({area.x, area.y, -area.x, area.height});
        // For {0, 0, 100, 40} the left and upper pieces are empty and go away below; {1, 0, 99,
        // 40} and {0, 1, 1, 39} stay, 3999 pixels of 4000. Each area that holds the pixel is
        // split, since one left whole would cover it again.
        turned.push_back({1, area.y, area.x + area.width - 1, area.height});
        turned.push_back({0, area.y, 1, -area.y});
        turned.push_back({0, 1, 1, area.y + area.height - 1});
    }
    std::erase_if(turned, [](const WindowArea& area) { return area.width <= 0 || area.height <= 0; });
    return turned;
}

}  // namespace

bool XcbWindowSystem::managedByMutter() {
    // Kept only once a name was read. An early false, from before the window manager is up, is not
    // remembered, and the next call asks again.
    if (mutter_) return *mutter_;
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return false;
    // The window manager names itself on its check window: "GNOME Shell"
    // or "Mutter". Asked again until one has answered.
    const Atoms& a = atoms();
    const auto check = property32(connection_, rootWindow(), a[supportingWmCheck], XCB_ATOM_WINDOW, 1);
    if (check.empty()) return false;
    // XCB_ATOM_NONE as the type would mean any type, and as the property it is an error.
    if (a[wmName] == XCB_ATOM_NONE || a[utf8String] == XCB_ATOM_NONE) return false;
    Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, check.front(), a[wmName], a[utf8String], 0, 64), nullptr));
    if (!value || value->format != 8) return false;
    const std::string manager(static_cast<const char*>(xcb_get_property_value(value.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
    mutter_ = manager.find("Mutter") != std::string::npos || manager.find("GNOME Shell") != std::string::npos;
    return *mutter_;
}

void XcbWindowSystem::setInputArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) {
    // The shape is asked for in any case. What follows is for XWayland under Mutter alone, where
    // the areas are remembered to be given again later. The connection tests stand before the
    // calls that send requests.
    setShape(nativeWindow, XCB_SHAPE_SK_INPUT, areas);
    if (nativeWindow == 0 || connection_ == nullptr || xcb_connection_has_error(connection_) || !hasInputShapes() ||
        !seesPointerOnlyOverOwnWindows() || !managedByMutter())
        return;
    if (!areas) {
        // Forgotten, or the timer would put the old areas back over the full window.
        heldInputAreas_.erase(nativeWindow);
        return;
    }
    HeldInputArea& held = heldInputAreas_[nativeWindow];
    held.areas = *areas;
    // setShape() has just set the plain areas, so the next turn starts with the changed corner.
    held.turned = false;
    startSettling();
}

void XcbWindowSystem::inputAreaDrawnOver(std::uint64_t nativeWindow) {
    mainThread_.check();
    const auto found = heldInputAreas_.find(nativeWindow);
    if (found == heldInputAreas_.end()) return;
    giveInputAreaAgain(nativeWindow, found->second);
    startSettling();
}

void XcbWindowSystem::giveInputAreaAgain(std::uint64_t nativeWindow, HeldInputArea& held) {
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return;
    // Alternates between the plain areas and the ones with the corner pixel turned, so each shape
    // differs from the one sent before it.
    held.turned = !held.turned;
    const std::vector<WindowArea> areas = held.turned ? withCornerTurned(held.areas) : held.areas;
    const std::vector<xcb_rectangle_t> rectangles = shapeRectangles(areas);
    // Not waited for: a window gone meanwhile makes an error that
    // handleEvent drops.
    xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(nativeWindow), 0, 0, static_cast<std::uint32_t>(rectangles.size()),
                         rectangles.data());
    xcb_flush(connection_);
}

void XcbWindowSystem::startSettling() {
    if (QCoreApplication::instance() == nullptr) return;
    if (!settling_) {
        settling_ = std::make_unique<QTimer>();
        settling_->setSingleShot(true);
        QObject::connect(settling_.get(), &QTimer::timeout, [this] {
            for (auto& [native, held] : heldInputAreas_) giveInputAreaAgain(native, held);
            // One turn is given per delay: with three delays, the first two timeouts bring the
            // step to 1 and 2 and start the next wait, and the third reaches 3 and stops.
            if (++settlingStep_ < static_cast<int>(kSettlingDelays.size()))
                settling_->start(kSettlingDelays[static_cast<std::size_t>(settlingStep_)]);
        });
    }
    // A call during a running series starts it over for every held window, since they share one
    // timer.
    settlingStep_ = 0;
    settling_->start(kSettlingDelays.front());
}

void XcbWindowSystem::setShownArea(std::uint64_t nativeWindow, const std::optional<std::vector<WindowArea>>& areas) {
    setShape(nativeWindow, XCB_SHAPE_SK_BOUNDING, areas);
}

namespace {

WindowArea boundingBox(const std::vector<WindowArea>& areas) {
    int left = 0, top = 0, right = 0, bottom = 0;
    // The first area that is not empty sets all four edges; starting from 0 could pull the box to
    // the origin. {10, 5, 20, 10} and {40, 0, 10, 8} give {10, 0, 40, 15}. With none left the box
    // is 0 wide, which setDragAreas() reads as nothing to drag.
    bool any = false;
    for (const WindowArea& area : areas) {
        if (area.width <= 0 || area.height <= 0) continue;
        if (!any) {
            left = area.x, top = area.y, right = area.x + area.width, bottom = area.y + area.height;
            any = true;
            continue;
        }
        left = std::min(left, area.x);
        top = std::min(top, area.y);
        right = std::max(right, area.x + area.width);
        bottom = std::max(bottom, area.y + area.height);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace

// Here x and y are the native window's place on the root, and the areas are relative to that
// window. One input-only window covers the box around them, and its input shape cuts it down to
// the areas.
void XcbWindowSystem::setDragAreas(std::uint64_t nativeWindow, int x, int y, const std::vector<WindowArea>& areas) {
    mainThread_.check();
    if (connection_ == nullptr || xcb_connection_has_error(connection_) || nativeWindow == 0) return;
    const WindowArea box = boundingBox(areas);
    auto found = dragWindows_.find(nativeWindow);
    if (box.width <= 0 || box.height <= 0 || !hasInputShapes()) {
        // While the button is held, the drag window and its grab stay until
        // the release.
        if (found != dragWindows_.end() && found->second.dragging) {
            // endDrag() removes the window later, unless new areas come before the release and
            // clear this flag.
            found->second.takenBack = true;
            return;
        }
        removeDragWindow(nativeWindow);
        return;
    }
    if (found == dragWindows_.end()) {
        DragWindow drag;
        drag.window = xcb_generate_id(connection_);
        // The values follow the order of the mask bits, override-redirect before the event mask.
        // The first keeps the window manager from framing or stacking the window; motion is
        // reported only while a button is held.
        const std::uint32_t values[] = {
            1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION};
        dropError(connection_, xcb_create_window_checked(
                                   connection_, 0, drag.window, rootWindow(), static_cast<std::int16_t>(x + box.x),
                                   static_cast<std::int16_t>(y + box.y), static_cast<std::uint16_t>(box.width),
                                   static_cast<std::uint16_t>(box.height), 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                   XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values));
        found = dragWindows_.emplace(nativeWindow, drag).first;
    }
    DragWindow& drag = found->second;
    // The shape is relative to the drag window, so the box's corner is taken off: with a box at
    // 10,0 the area at 40,0 becomes 30,0. Unchanged areas skip this request.
    if (drag.areas != areas) {
        std::vector<xcb_rectangle_t> rectangles;
        rectangles.reserve(areas.size());
        for (const WindowArea& area : areas) {
            if (area.width <= 0 || area.height <= 0) continue;
            rectangles.push_back({static_cast<std::int16_t>(area.x - box.x), static_cast<std::int16_t>(area.y - box.y),
                                  static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height)});
        }
        xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, drag.window,
                             0, 0, static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
        drag.areas = areas;
    }
    drag.box = box;
    drag.takenBack = false;
    // While dragged, the window follows the pointer; the places given
    // meanwhile lag behind it.
    if (!drag.dragging) {
        drag.x = x;
        drag.y = y;
    }
    // Shape and place are set before mapping, so a new window does not take input in a wrong spot.
    // Mapping one already mapped does nothing.
    placeDragWindow(nativeWindow, drag);
    xcb_map_window(connection_, drag.window);
    xcb_flush(connection_);
}

void XcbWindowSystem::placeDragWindow(std::uint64_t nativeWindow, DragWindow& drag) {
    // Stacking against a sibling works only between children of the same parent. The drag window
    // is a child of the root, so the ancestor at that level is used and not the native window,
    // which may sit inside a frame.
    const xcb_window_t frame = topLevelOf(connection_, static_cast<xcb_window_t>(nativeWindow));
    if (frame == XCB_NONE) return;
    if (frame != drag.frame) {
        // Its restacking is told from now on. The mask is this connection's
        // own for the frame (the toolkit's, where the frame is its window):
        // what it selects already stays.
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, frame), &error));
        std::free(error);
        if (attributes) {
            const std::uint32_t mask[] = {attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            dropError(connection_, xcb_change_window_attributes_checked(connection_, frame, XCB_CW_EVENT_MASK, mask));
            drag.frame = frame;
            // No window has this id, so the first ConfigureNotify of the new frame counts as a
            // restacking.
            drag.frameBelow = 0xFFFFFFFFu;
        }
    }
    // In the order of the mask bits again. Negative places go through the unsigned type and come
    // out the same, as the server reads the coordinates as signed.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(drag.x + drag.box.x),
                                    static_cast<std::uint32_t>(drag.y + drag.box.y),
                                    static_cast<std::uint32_t>(drag.box.width),
                                    static_cast<std::uint32_t>(drag.box.height),
                                    frame,
                                    XCB_STACK_MODE_ABOVE};
    dropError(connection_, xcb_configure_window_checked(connection_, drag.window,
                                                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                            XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                                            XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                                        values));
}

void XcbWindowSystem::removeDragWindow(std::uint64_t nativeWindow) {
    const auto found = dragWindows_.find(nativeWindow);
    if (found == dragWindows_.end()) return;
    const bool dragging = found->second.dragging;
    const int x = found->second.x;
    const int y = found->second.y;
    xcb_destroy_window(connection_, found->second.window);
    xcb_flush(connection_);
    dragWindows_.erase(found);
    if (dragging) {
        if (const auto watcher = dragWatchers_.find(nativeWindow); watcher != dragWatchers_.end() && watcher->second) {
            // A copy, since the watcher may call watchDrags() and so destroy the stored function
            // while it runs.
            const DragWatcher tell = watcher->second;
            tell(false, x, y);
        }
    }
}

void XcbWindowSystem::watchDrags(std::uint64_t nativeWindow, DragWatcher watcher) {
    mainThread_.check();
    if (watcher) {
        dragWatchers_[nativeWindow] = std::move(watcher);
    } else {
        dragWatchers_.erase(nativeWindow);
    }
}

void XcbWindowSystem::dragTo(std::uint64_t nativeWindow, DragWindow& drag, int rootX, int rootY) {
    // Counted from the press and not from the last event, so lost motions add up to no error.
    // Window at 100,50, pressed at 130,60, pointer now at 150,55: the window goes to 120,45.
    const int x = drag.startX + (rootX - drag.pressX);
    const int y = drag.startY + (rootY - drag.pressY);
    if (x == drag.x && y == drag.y) return;
    drag.x = x;
    drag.y = y;
    const std::uint32_t place[] = {static_cast<std::uint32_t>(drag.x), static_cast<std::uint32_t>(drag.y)};
    dropError(connection_, xcb_configure_window_checked(connection_, static_cast<xcb_window_t>(nativeWindow),
                                                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place));
    // The drag window is no child of the native one and has to be moved along with it.
    placeDragWindow(nativeWindow, drag);
    xcb_flush(connection_);
}

void XcbWindowSystem::endDrag(std::uint64_t nativeWindow) {
    const auto found = dragWindows_.find(nativeWindow);
    if (found == dragWindows_.end() || !found->second.dragging) return;
    DragWindow& drag = found->second;
    // Cleared first, so that removeDragWindow() does not tell the watcher as well. The place is
    // copied next because the removal leaves `drag` dangling.
    drag.dragging = false;
    const int x = drag.x;
    const int y = drag.y;
    if (drag.takenBack) removeDragWindow(nativeWindow);
    // Told last: the watcher may give the areas again.
    if (const auto watcher = dragWatchers_.find(nativeWindow); watcher != dragWatchers_.end() && watcher->second) {
        const DragWatcher tell = watcher->second;
        tell(false, x, y);
    }
}

std::uint32_t XcbWindowSystem::dragWindow(std::uint64_t nativeWindow) const {
    const auto found = dragWindows_.find(nativeWindow);
    return found == dragWindows_.end() ? 0 : found->second.window;
}

// True takes the event from the toolkit, false leaves it there. The frame watch sees each event
// first, even those taken afterwards, and copes with a null message itself.
bool XcbWindowSystem::handleEvent(void* message) {
    mainThread_.check();
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    frames_.handleEvent(message);
    if (event == nullptr) return false;
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == 0 && !heldInputAreas_.empty()) {
        // A shape given again (not waited for) to a window that has gone.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        // Type 0 is an error. The extension's major opcode is given out by the server at run time,
        // so it is looked up. Only a failed rectangles request on a held window is taken; that
        // window is also forgotten, so the timer stops sending shapes for it.
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection_, &xcb_shape_id);
        if (shape != nullptr && error->major_code == shape->major_opcode && error->minor_code == XCB_SHAPE_RECTANGLES &&
            heldInputAreas_.count(error->resource_id) != 0) {
            heldInputAreas_.erase(error->resource_id);
            return true;
        }
    }
    if (dragWindows_.empty()) return false;
    xcb_window_t window = XCB_NONE;
    switch (type) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: window = reinterpret_cast<const xcb_button_press_event_t*>(event)->event; break;
        case XCB_MOTION_NOTIFY: window = reinterpret_cast<const xcb_motion_notify_event_t*>(event)->event; break;
        case XCB_CONFIGURE_NOTIFY: {
            // A frame restacked (another window is right below it now): its
            // drag window goes right above it again. The event stays the
            // toolkit's too (it may be its own window's).
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            // A listener on the parent gets the same news with event set to the parent; one report
            // per change is enough.
            if (configure->event != configure->window) return false;
            for (auto& [native, drag] : dragWindows_) {
                // above_sibling is the window right below the frame. Where it has not changed, the
                // event is taken as a mere move or resize and nothing is restacked.
                if (drag.frame != configure->window || drag.frameBelow == configure->above_sibling) continue;
                drag.frameBelow = configure->above_sibling;
                placeDragWindow(native, drag);
                xcb_flush(connection_);
            }
            return false;
        }
        default: return false;
    }
    const auto found = std::find_if(dragWindows_.begin(), dragWindows_.end(),
                                    [window](const auto& entry) { return entry.second.window == window; });
    if (found == dragWindows_.end()) return false;
    const std::uint64_t native = found->first;
    DragWindow& drag = found->second;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        // Only the first button moves the window: the others go on to the
        // native window below, at the same place, as if this one were not
        // there (a right click opens the menu there as elsewhere).
        auto* button = static_cast<xcb_button_press_event_t*>(message);
        if (button->detail != XCB_BUTTON_INDEX_1) {
            // The event is rewritten in place, as the toolkit gets the same memory next. With the
            // pointer at 150 on the root and the window at 100, event_x becomes 50.
            button->event = static_cast<xcb_window_t>(native);
            button->child = XCB_NONE;
            button->event_x = static_cast<std::int16_t>(button->root_x - drag.x);
            button->event_y = static_cast<std::int16_t>(button->root_y - drag.y);
            return false;
        }
    }
    if (type == XCB_BUTTON_PRESS) {
        const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
        // A second press during a drag must not move the starting point.
        if (drag.dragging) return true;
        drag.dragging = true;
        drag.pressX = press->root_x;
        drag.pressY = press->root_y;
        drag.startX = drag.x;
        drag.startY = drag.y;
        const int x = drag.x;
        const int y = drag.y;
        if (const auto watcher = dragWatchers_.find(native); watcher != dragWatchers_.end() && watcher->second) {
            // Told last, and from copies: the watcher may give new areas or end the watch, and
            // `drag` is not touched after it.
            const DragWatcher tell = watcher->second;
            tell(true, x, y);
        }
        return true;
    }
    if (type == XCB_BUTTON_RELEASE) {
        // The release's place counts: the moves before it may have been
        // dropped on the way (the toolkit keeps only the last of those
        // queued).
        const auto* release = reinterpret_cast<const xcb_button_release_event_t*>(event);
        if (!drag.dragging) return true;
        dragTo(native, drag, release->root_x, release->root_y);
        endDrag(native);
        return true;
    }
    const auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
    // Motion with another button held also arrives here; it is taken without a move.
    if (!drag.dragging) return true;
    // The state holds the buttons down at the moment of the motion. The drag ends at the last
    // known place; where the pointer is now does not count.
    if ((motion->state & XCB_BUTTON_MASK_1) == 0) {
        // The button came up unseen (its release went elsewhere).
        endDrag(native);
        return true;
    }
    dragTo(native, drag, motion->root_x, motion->root_y);
    return true;
}

void XcbWindowSystem::dispatchEvents() {
    mainThread_.check();
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return;
    // Drains the queue without waiting. Every event is freed here, taken or not, so this fits a
    // connection no toolkit reads; on a shared one the toolkit would miss those events.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handleEvent(event);
        std::free(event);
    }
}

std::optional<WindowArea> XcbWindowSystem::frameOnScreen(std::uint64_t nativeWindow) {
    mainThread_.check();
    return frames_.frameOnScreen(static_cast<std::uint32_t>(nativeWindow));
}

void XcbWindowSystem::watchFrame(std::uint64_t nativeWindow, FrameWatcher watcher) {
    mainThread_.check();
    frames_.watch(static_cast<std::uint32_t>(nativeWindow), std::move(watcher));
}

// Belongs right after the request, on the same connection: the mark is taken from a no-op sent
// now, and events the server made before it reached that no-op count as earlier.
void XcbWindowSystem::requestSent(std::uint64_t nativeWindow) {
    mainThread_.check();
    frames_.requestSent(static_cast<std::uint32_t>(nativeWindow));
}

}  // namespace tessarine
