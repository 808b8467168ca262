/*
 * Selects substructure events on the root window and turns the queued create and map events into a
 * list of new windows. Both constructors end in watch(), which also reads the id mask that
 * sameClient() needs later. Each takeCreated() empties the connection's queue, so a window is
 * reported once, by the first call after its creation.
 */
#include "support/TopLevelWindowWatch.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tessarine::testsupport {

TopLevelWindowWatch::TopLevelWindowWatch(const std::string& display)
    : TopLevelWindowWatch(xcb_connect(display.c_str(), nullptr)) {}

TopLevelWindowWatch::TopLevelWindowWatch(xcb_connection_t* connection) : connection_(connection) {
    if (!connection_ || xcb_connection_has_error(connection_)) {
        // xcb_connect gives an object even when it fails, and that object must still be released.
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
        throw std::runtime_error("cannot reach the X display");
    }
    watch();
}

void TopLevelWindowWatch::watch() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    idMask_ = setup->resource_id_mask;
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected = xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &events);
    // Waits for the server's answer, so the selection is in force when the constructor returns.
    // The connection is closed here because the destructor does not run when construction throws.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, selected)) {
        std::free(error);
        xcb_disconnect(connection_);
        connection_ = nullptr;
        throw std::runtime_error("cannot watch the X display's root window");
    }
}

TopLevelWindowWatch::~TopLevelWindowWatch() {
    if (connection_) xcb_disconnect(connection_);
}

std::vector<TopLevelWindowWatch::Created> TopLevelWindowWatch::takeCreated() {
    // A round trip: every event the server sent before its reply is queued.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::vector<Created> created;
    // Takes only what is already queued and does not read the socket, so the loop ends even while
    // other clients keep making windows.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
        // The top bit only marks events sent with SendEvent; it is masked off to leave the event's
        // type.
        switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto* made = reinterpret_cast<const xcb_create_notify_event_t*>(event);
                created.push_back({made->window, made->width, made->height, made->override_redirect != 0, false});
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                // Looks only at windows created in this same batch. One handed out by an earlier
                // call and mapped since is not reported again.
                for (Created& made : created)
                    if (made.window == mapped->window) made.mapped = true;
                break;
            }
            default: break;
        }
        std::free(event);
    }
    return created;
}

bool TopLevelWindowWatch::sameClient(std::uint32_t a, std::uint32_t b) const {
    // Drops the bits a client picks itself and compares the rest. With a mask of 0x1fffff,
    // 0x400001 and 0x400007 both become 0x400000 and match; 0x600001 does not.
    return (a & ~idMask_) == (b & ~idMask_);
}

}  // namespace tessarine::testsupport
