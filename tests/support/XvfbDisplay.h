#pragma once
// A private X server for tests (Xvfb, on a display number it picks itself),
// optionally with a window manager on it (openbox, or the one of the Xfce
// or KDE Plasma desktop), both stopped when the object goes. The test's own $DISPLAY is left alone: clients get
// clientEnvironment() or name() explicitly.
//
//   if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
//   XvfbDisplay display({.windowManager = true});
//
// It also reads windows back (their owner, their properties, their title
// and frame) over a connection of its own, starts the helper that maps a
// plain window, and grabs the whole screen into a PNG file.

#include "support/ChildProcess.h"
#include "support/MutterSession.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tessarine::testsupport {

class KWinWaylandSession;

class XvfbDisplay {
public:
    static constexpr const char* kMissingMessage =
        "Xvfb or openbox is not installed; scripts/setup installs them (packages xvfb, openbox)";

    // The window managers it can run: openbox, or the one of a desktop as
    // that desktop starts it, on a session bus of its own (a dbus-daemon
    // started with it): Xfce's xfwm4, KDE Plasma's kwin_x11.
    enum class WindowManager { openbox, xfwm4, kwin };

    struct Options {
        bool windowManager = false;
        WindowManager manager = WindowManager::openbox;
        int width = 1280;
        int height = 800;
        // A compositing manager drawing translucent windows as such: beside
        // openbox (or none) xcompmgr; xfwm4 and KWin composite themselves
        // and are started with their compositing on or off
        // (--compositor=off, KWIN_COMPOSE=N). Ready once it owns the
        // screen's _NET_WM_CM_S<n>.
        bool compositor = false;
        // Instead of Xvfb and openbox: GNOME's Mutter, headless, with
        // XWayland (MutterSession), whose display this is; Mutter is the
        // window manager and composites (windowManager and compositor are
        // not looked at).
        bool mutter = false;
        // The same with GNOME Shell itself in place of bare Mutter.
        bool gnomeShell = false;
        // The same with KDE Plasma's KWin as the Wayland compositor
        // (KWinWaylandSession).
        bool kwinWayland = false;
    };

    // Xvfb (and openbox) are installed.
    static bool available();
    static constexpr const char* kCompositorMissingMessage =
        "xcompmgr is not installed; scripts/setup installs it (package xcompmgr)";
    static bool compositorAvailable();
    // A sentence naming what a window manager needs that is not installed,
    // or none.
    static std::optional<std::string> missingWindowManager(WindowManager manager);

    // Starts the server (and the window manager) and waits, at most 60 s,
    // until it answers (and the manager has taken the screen), then starts
    // the compositing manager when asked and waits, at most 60 s more, until
    // it has taken the screen; throws std::runtime_error with the logs
    // otherwise.
    explicit XvfbDisplay(Options options);
    XvfbDisplay() : XvfbDisplay(Options{}) {}
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<n>"
    const std::string& name() const { return name_; }
    // The Mutter session, when it is one; null otherwise.
    MutterSession* mutter() const { return mutter_.get(); }
    // The KWin session on Wayland, when it is one; null otherwise.
    KWinWaylandSession* kwinWayland() const { return kwinWayland_.get(); }
    // The Wayland compositor around XWayland, either of them; null on Xvfb.
    WaylandDesktop* waylandDesktop() const;
    // DISPLAY for a client program; Wayland cleared (under Mutter, as the
    // desktop starts an X11 client: its authority and Wayland socket too).
    Environment clientEnvironment() const;

    // The viewable top-level windows whose _NET_WM_PID is `pid` (clients,
    // under a window manager).
    std::vector<std::uint32_t> windowsOfProcess(std::int64_t pid);
    // The names of the atoms a window's ATOM-list property holds.
    std::vector<std::string> atomNames(std::uint32_t window, const std::string& property);
    // A window's CARDINAL property; empty when absent.
    std::vector<std::uint32_t> cardinals(std::uint32_t window, const std::string& property);
    // A window's WINDOW property (WM_TRANSIENT_FOR); empty when absent.
    std::vector<std::uint32_t> windowsIn(std::uint32_t window, const std::string& property);
    // Its parent window (the window manager's frame of a client); none when
    // the window is gone.
    std::optional<std::uint32_t> parentOf(std::uint32_t window);
    // Its title: _NET_WM_NAME (UTF-8), else WM_NAME; empty when it has none.
    std::string title(std::uint32_t window);
    // The window manager's clients from the bottom up
    // (_NET_CLIENT_LIST_STACKING), and the active one (_NET_ACTIVE_WINDOW,
    // none when no client is active); empty and none without a manager.
    std::vector<std::uint32_t> stackingOrder();
    std::optional<std::uint32_t> activeWindow();

    // A window's frame in root coordinates (without decorations); none when
    // the window is gone.
    struct Frame {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Frame&) const = default;
    };
    std::optional<Frame> frame(std::uint32_t window);
    // Whether the window is viewable: mapped, its parents too (under a
    // window manager, once the manager has mapped its frame).
    bool isViewable(std::uint32_t window);
    // The window's frame once it is viewable and has kept the same frame on
    // a few reads in a row (the window manager has placed it and the program
    // has laid it out where it goes): what a click aimed at a part of it
    // needs. None when that is not so within `limit`.
    std::optional<Frame> settledFrame(std::uint32_t window, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The viewable override-redirect windows whose _NET_WM_PID is `pid`
    // (popups: menus, cards), which no window manager lists; tooltips left
    // out.
    std::vector<std::uint32_t> popupsOfProcess(std::int64_t pid);

    // A window's shape of the SHAPE extension's bounding or input kind, as
    // its rectangles in the window's own pixels (the whole window when none
    // was set); none when the window is gone.
    enum class ShapeKind { bounding, input };
    std::optional<std::vector<Frame>> shape(std::uint32_t window, ShapeKind kind);

    // The viewable InputOnly windows right under the root that the window
    // manager leaves alone (override-redirect), such as a drag area laid
    // over another window, with their frames.
    std::vector<Frame> inputOnlyWindows();

    // Sets the screen's X resources (the root window's RESOURCE_MANAGER, as
    // xrdb does), e.g. "Xft.dpi:\t144\n", for the clients started after.
    void setResources(const std::string& resources);

    // Writes the whole screen as it shows now to `png`, through a small Qt
    // program run on this display (under KWin on Wayland on the server KWin
    // draws into); what went wrong, none when written.
    std::optional<std::string> grabScreen(const std::filesystem::path& png);

    // What a part of the screen shows now, read straight from the server
    // (a few milliseconds, for a watch that polls): rows top to bottom, each
    // pixel 0x00RRGGBB. Empty when the part is off the screen or the read
    // fails.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> rgb;
        std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
    };
    Pixels grabPixels(int x, int y, int width, int height);

    // A helper process that maps a plain window of the given frame, names
    // `pid` (its own when none) as its owner and gives it the window type
    // `windowType` (an atom name) when one is given, and waits, at most 30 s,
    // until the window is viewable; stopped when the handle goes. What it
    // prints (its window, then a line "clicked <x> <y>" for each button
    // press on it) goes to `output` when given.
    std::unique_ptr<ChildProcess> mapWindow(int x, int y, int width, int height,
                                            std::optional<std::int64_t> pid = std::nullopt,
                                            const std::string& windowType = {},
                                            std::filesystem::path* output = nullptr);
    // Another program's window as a video player's would be: a GTK 3 window
    // (gtk_video_window.py, Python's GObject bindings), maximized, titled
    // `title`; waits, at most 30 s, until it is viewable. Its window goes to
    // `window`; its log (a line "pressed <x> <y>" for each button press on
    // it) to `output` when given. Stopped when the handle goes.
    static std::optional<std::string> missingGtkWindow();
    std::unique_ptr<ChildProcess> mapMaximizedGtkWindow(const std::string& title, std::uint32_t& window,
                                                        std::filesystem::path* output = nullptr);
    // What the window manager printed.
    std::string windowManagerLog() const;

private:
    void startWindowManager(const Options& options);
    std::uint32_t atom(const std::string& name);
    std::vector<std::uint32_t> clientWindows();

    TempDir dir_;
    std::string name_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManagerBus_;
    std::string windowManagerBusAddress_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::filesystem::path windowManagerLog_;
    std::unique_ptr<ChildProcess> compositor_;
    std::unique_ptr<MutterSession> mutter_;
    std::unique_ptr<KWinWaylandSession> kwinWayland_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    int helpers_ = 0;
};

}  // namespace tessarine::testsupport
