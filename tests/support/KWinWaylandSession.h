#pragma once
// KDE Plasma's Wayland compositor for tests: `kwin_wayland` with XWayland,
// drawing its screen into a window of a private X server of its own
// (Xvfb; KWin's nested X11 backend), on a session bus of its own, with a
// private runtime folder and home. Stopped, with its folders removed, when
// the object goes; works as root.
//
//   if (auto missing = KWinWaylandSession::missingProgram()) GTEST_SKIP() << *missing;
//   KWinWaylandSession kwin;
//   // X11 clients: kwin.x11Environment(); Wayland clients: waylandEnvironment()
//
// KWin takes the outer server's pointer over its window as its own pointer
// input, as it takes a mouse's: the pointer is moved and clicked there
// (XTest, through xdotool), so that KWin routes it to its Wayland and
// XWayland windows, and X on XWayland sees it only where an X11 window takes
// it. The outer server's screen shows everything KWin draws, Wayland windows
// included (host().grabScreen()).
//
// Ready once KWin has started the program it starts when XWayland is up
// (which writes out the X11 display it was given), its Wayland socket is
// there and the X server answers.

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WaylandDesktop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tessarine::testsupport {

class XvfbDisplay;

class KWinWaylandSession : public WaylandDesktop {
public:
    struct Options {
        int width = 1280;
        int height = 800;
    };

    // A sentence naming what is not installed, or none.
    static std::optional<std::string> missingProgram();

    // Starts it all and waits, at most 60 s, until it is ready; throws
    // std::runtime_error with the logs otherwise.
    explicit KWinWaylandSession(Options options);
    KWinWaylandSession() : KWinWaylandSession(Options{}) {}
    ~KWinWaylandSession() override;
    KWinWaylandSession(const KWinWaylandSession&) = delete;
    KWinWaylandSession& operator=(const KWinWaylandSession&) = delete;

    // XWayland's display, ":<n>".
    const std::string& x11Display() const { return display_; }
    // The Wayland socket, as an absolute path.
    std::filesystem::path waylandSocket() const;
    // For an X11 client on XWayland, as Plasma's session starts one:
    // DISPLAY, XAUTHORITY, WAYLAND_DISPLAY and the desktop's name.
    Environment x11Environment() const;
    Environment waylandEnvironment() const override;
    // A connection to XWayland (to be disconnected by the caller); one with
    // an error when it does not answer.
    xcb_connection_t* connectX11() const;
    std::string log() const override;
    // The outer X server KWin draws into.
    XvfbDisplay& host() { return *host_; }

    std::optional<std::string> movePointer(int x, int y) override;
    std::optional<std::string> click(int x, int y) override;

protected:
    std::filesystem::path logFolder() const override { return dir_.path(); }

private:
    TempDir dir_;
    std::unique_ptr<XvfbDisplay> host_;
    std::string display_;
    std::string xauthority_;
    std::string sessionBus_;
    std::unique_ptr<ChildProcess> sessionBusProcess_;
    std::unique_ptr<ChildProcess> kwin_;
};

}  // namespace tessarine::testsupport
