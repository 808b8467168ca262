#pragma once
// What the tests of an X11 client on XWayland need from the Wayland
// compositor around it, whichever it is (MutterSession for GNOME,
// KWinWaylandSession for KDE Plasma): the pointer moved and clicked by the
// compositor itself, as a mouse would (X sees it only over the X11 windows
// that take it), and a native Wayland window under the X11 windows.

#include "support/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tessarine::testsupport {

// An X connection to a compositor's Xwayland `display` with the authority
// file it wrote (xcb reads that file from the environment only).
xcb_connection_t* connectWithAuthority(const std::string& display, const std::filesystem::path& xauthority);

class WaylandDesktop {
public:
    virtual ~WaylandDesktop() = default;

    // The pointer, moved to a place of the screen (and clicked with the
    // first button there) through the compositor's own input; what went
    // wrong, none when done.
    virtual std::optional<std::string> movePointer(int x, int y) = 0;
    virtual std::optional<std::string> click(int x, int y) = 0;
    // For a native Wayland client: WAYLAND_DISPLAY and XDG_RUNTIME_DIR, no
    // DISPLAY.
    virtual Environment waylandEnvironment() const = 0;
    // Everything the compositor printed.
    virtual std::string log() const = 0;

    // A GTK 4 window as large as the screen, undecorated, shown natively on
    // Wayland; waits, at most 20 s, until it is mapped. Its log says
    // "pressed <x> <y>" for each press of a button on it, in its own
    // coordinates, and "enter"/"leave" as the pointer comes and goes.
    class WaylandTarget {
    public:
        WaylandTarget(std::unique_ptr<ChildProcess> process, std::filesystem::path log)
            : process_(std::move(process)), log_(std::move(log)) {}
        std::string log() const;
        // The presses logged so far.
        int presses() const;

    private:
        std::unique_ptr<ChildProcess> process_;
        std::filesystem::path log_;
    };
    std::unique_ptr<WaylandTarget> startWaylandTarget();

    // Python's GObject bindings with GTK 4, which the Wayland window needs;
    // a sentence naming what is missing, or none.
    static std::optional<std::string> missingWaylandClient();

protected:
    // Where the Wayland windows' logs go.
    virtual std::filesystem::path logFolder() const = 0;
    // What waylandEnvironment() gives, for a compositor's socket, runtime
    // folder and session bus.
    static Environment nativeClientEnvironment(const std::filesystem::path& socket,
                                               const std::filesystem::path& runtime, const std::string& sessionBus);

private:
    int targets_ = 0;
};

}  // namespace tessarine::testsupport
