#pragma once
// GNOME's window manager and Wayland compositor for tests: Mutter headless
// (`mutter --headless --wayland --virtual-monitor <w>x<h>`) with XWayland,
// or GNOME Shell itself the same way (`gnome-shell --headless ...`, in its
// unsafe mode, so that a test may ask it through org.gnome.Shell.Eval),
// on a session bus and a system bus of its own (Mutter needs both), with
// PipeWire beside it for its screen-cast and remote-desktop services, a
// private runtime folder and a private home. Stopped, with its folders
// removed, when the object goes; works as root.
//
//   if (auto missing = MutterSession::missingProgram()) GTEST_SKIP() << *missing;
//   MutterSession mutter;
//   // X11 clients: mutter.x11Environment(); Wayland clients: waylandEnvironment()
//
// Ready once Mutter has said which X11 display it serves ("Using public X11
// display :N"), its Wayland socket and the X server's authority file are
// there, and the X server answers. Mutter wants /tmp/.X11-unix writable by
// everyone (mode 1777, as the system makes it); a folder left with another
// mode by an earlier server is given that mode when this process owns it.
//
// The pointer on the Wayland side (where X11 sees nothing) moves and clicks
// through Mutter's org.gnome.Mutter.RemoteDesktop service: a remote-desktop
// session tied to a screen cast of the virtual monitor, held by a helper
// process (mutter_pointer.py). A native Wayland window (GTK 4) that logs the
// presses it gets comes from startWaylandTarget() (WaylandDesktop).
//
// GNOME Shell is ready once it has started up and its overview (where it
// starts, as at a login) is closed, showing the desktop.

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WaylandDesktop.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tessarine::testsupport {

class MutterSession : public WaylandDesktop {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        // GNOME Shell instead of bare Mutter.
        bool shell = false;
    };

    // A sentence naming what is not installed, or none.
    static std::optional<std::string> missingProgram(bool shell = false);

    // Starts it all and waits, at most 40 s, until it is ready; throws
    // std::runtime_error with the logs otherwise.
    explicit MutterSession(Options options);
    MutterSession() : MutterSession(Options{}) {}
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    // ":<n>"
    const std::string& x11Display() const { return display_; }
    // The X server's authority file.
    const std::filesystem::path& xauthority() const { return xauthority_; }
    // The Wayland socket, as an absolute path (WAYLAND_DISPLAY takes one).
    std::filesystem::path waylandSocket() const;
    // For an X11 client on XWayland, as the desktop starts one: DISPLAY,
    // XAUTHORITY and WAYLAND_DISPLAY.
    Environment x11Environment() const;
    // For a native Wayland client: WAYLAND_DISPLAY and XDG_RUNTIME_DIR, no
    // DISPLAY.
    Environment waylandEnvironment() const override;
    // A connection to the X server (to be disconnected by the caller); one
    // with an error when it does not answer.
    xcb_connection_t* connectX11() const;
    // Everything Mutter (or GNOME Shell) printed.
    std::string log() const override;
    bool isShell() const { return shell_; }

    // GNOME Shell only: the value of a JavaScript expression evaluated in the
    // shell (org.gnome.Shell.Eval), as the shell gives it back (a string in
    // JSON); none when the shell refused it or did not answer.
    std::optional<std::string> evaluate(const std::string& expression);
    // GNOME Shell only: the titles of the windows it manages from the bottom
    // up, as it stacks them (X11 and Wayland windows alike).
    std::vector<std::string> stackedTitles();
    // GNOME Shell only: writes what the screen shows (Wayland windows too,
    // unlike a grab through X) into `png`; what went wrong, none when done.
    std::optional<std::string> screenshot(const std::filesystem::path& png);

    // The pointer, moved to a place of the virtual monitor (and clicked with
    // the first button there) by the compositor itself, as a mouse would;
    // what went wrong, none when done. The session is made at the first use
    // (at most 20 s).
    std::optional<std::string> movePointer(int x, int y) override;
    std::optional<std::string> click(int x, int y) override;
    // The first button pressed at a place (the pointer moved there first),
    // and let go at one: a drag is a press, moves and a release.
    std::optional<std::string> press(int x, int y);
    std::optional<std::string> release(int x, int y);

protected:
    std::filesystem::path logFolder() const override { return dir_.path(); }

private:
    std::optional<std::string> pointerCommand(const std::string& command);

    TempDir dir_;
    bool shell_ = false;
    std::string display_;
    std::filesystem::path xauthority_;
    std::string sessionBus_;
    std::unique_ptr<ChildProcess> systemBus_;
    std::unique_ptr<ChildProcess> sessionBusProcess_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> mutter_;
    std::unique_ptr<ChildProcess> pointer_;
    int pointerInput_ = -1;
    int commands_ = 0;
};

}  // namespace tessarine::testsupport
