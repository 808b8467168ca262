#pragma once
// Watches the windows made right under an X display's root: the top-level
// windows of every client (and a window manager's frames), as `xev -root
// -event substructure` shows them, through a connection of its own.
//
//   TopLevelWindowWatch watch(display.name());
//   … the program does something and has synced with the server …
//   for (const auto& made : watch.takeCreated()) …
//
// Test thread only.

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tessarine::testsupport {

class TopLevelWindowWatch {
public:
    // Throws std::runtime_error when the display cannot be reached.
    explicit TopLevelWindowWatch(const std::string& display);
    // Over a connection of its own that it takes (MutterSession::connectX11).
    explicit TopLevelWindowWatch(xcb_connection_t* connection);
    ~TopLevelWindowWatch();
    TopLevelWindowWatch(const TopLevelWindowWatch&) = delete;
    TopLevelWindowWatch& operator=(const TopLevelWindowWatch&) = delete;

    struct Created {
        std::uint32_t window = 0;
        int width = 0;
        int height = 0;
        bool overrideRedirect = false;
        // Mapped (shown) before the call that reported it.
        bool mapped = false;
    };
    // The windows made under the root since the watch began or the last
    // call, in order: everything the server handled before this call (a
    // round trip of the watch's own: what another client asked for and then
    // synced on is in).
    std::vector<Created> takeCreated();

    // Whether two windows were made by the same client (the server gives
    // each client a range of ids of its own).
    bool sameClient(std::uint32_t a, std::uint32_t b) const;

private:
    void watch();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t idMask_ = 0;
};

}  // namespace tessarine::testsupport
