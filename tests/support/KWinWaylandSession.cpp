/*
 * Starts a private X server, a session bus and kwin_wayland in that order, since KWin needs the
 * other two, and polls for files and a working X connection to tell when the bus and KWin are up.
 * One 60 s deadline, taken first in the constructor, bounds both waits. KWin's helper script
 * passes XWayland's display and authority back through a file, and the constructor keeps them for
 * x11Environment() and connectX11(). Pointer input goes to the outer server through xdotool.
 */
#include "support/KWinWaylandSession.h"
#include "support/FileText.h"
#include "support/XvfbDisplay.h"

#include <sys/stat.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessarine::testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bare name, which KWin places in XDG_RUNTIME_DIR; each session has a runtime folder of its own,
// so sessions side by side can share the name.
constexpr const char* kSocketName = "wayland-tessarine";

}  // namespace

std::optional<std::string> KWinWaylandSession::missingProgram() {
    for (const char* program : {"kwin_wayland", "Xwayland", "Xvfb", "dbus-daemon", "xdotool"}) {
        if (!findExecutable(program)) {
            return std::string(program) +
                   " is not installed; scripts/setup installs it (packages kwin-wayland, xwayland, xvfb, dbus, "
                   "xdotool)";
        }
    }
    return std::nullopt;
}

KWinWaylandSession::KWinWaylandSession(Options options) {
    const auto deadline = Clock::now() + 60s;
    // Comes first because KWin is given its name below. Screen and KWin output get the same size,
    // so movePointer() and click() can use one set of coordinates.
    host_ = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{.width = options.width, .height = options.height});
    const std::filesystem::path runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::filesystem::path home = dir_ / "home";
    std::filesystem::create_directories(home / ".config");

    // Debian gives kwin_wayland the file capability CAP_SYS_RESOURCE (for
    // its scheduling); where the bounding set lacks it (a container) the
    // kernel refuses to run the file at all. A copy carries no capability
    // and is otherwise the same program.
    const std::filesystem::path kwin = dir_ / "kwin_wayland";
    std::filesystem::copy_file(*findExecutable("kwin_wayland"), kwin);
    std::filesystem::permissions(kwin, std::filesystem::perms::owner_all);

    // The path is chosen here, not by the daemon, so the address is known beforehand and the
    // socket's appearance tells that the bus is there.
    const std::filesystem::path sessionSocket = dir_ / "session-bus";
    sessionBus_ = "unix:path=" + sessionSocket.string();
    // --nofork keeps the daemon as the child itself; had it forked, isRunning() and the later stop
    // would act on a process that has already ended.
    sessionBusProcess_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + sessionBus_}, Environment{},
        dir_ / "session-bus.log");
    while (!std::filesystem::exists(sessionSocket)) {
        if (!sessionBusProcess_->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("the session bus did not start:\n" + readAll(dir_ / "session-bus.log"));
        std::this_thread::sleep_for(20ms);
    }

    // KWin starts this once XWayland is up, with XWayland's display in its
    // environment; the file appears whole (a rename).
    const std::filesystem::path announce = dir_ / "announce.sh";
    const std::filesystem::path announced = dir_ / "xwayland";
    std::ofstream(announce) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > '" << announced.string()
                            << ".new' && mv '" << announced.string() << ".new' '" << announced.string() << "'\n";
    std::filesystem::permissions(announce, std::filesystem::perms::owner_all);

    // Home and the XDG folders lie in dir_, which keeps KWin off the user's own settings. DISPLAY
    // is the outer server here, not XWayland.
    const Environment environment{{"DISPLAY", host_->name()},
                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                  {"HOME", home.string()},
                                  {"XDG_CONFIG_HOME", (home / ".config").string()},
                                  {"XDG_CACHE_HOME", (home / ".cache").string()},
                                  {"XDG_DATA_HOME", (home / ".local/share").string()},
                                  {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                  {"WAYLAND_DISPLAY", ""},
                                  {"XAUTHORITY", ""},
                                  {"QT_QPA_PLATFORM", ""},
                                  {"QT_ACCESSIBILITY", "0"},
                                  {"SESSION_MANAGER", ""}};
    kwin_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kwin.string(), "--x11-display", host_->name(), "--xwayland", "--socket", kSocketName,
                                 "--width", std::to_string(options.width), "--height", std::to_string(options.height),
                                 "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", announce.string()},
        environment, dir_ / "kwin.log");
    while (true) {
        if (display_.empty() && std::filesystem::exists(announced)) {
            std::istringstream lines(readAll(announced));
            std::getline(lines, display_);
            std::getline(lines, xauthority_);
        }
        if (!display_.empty() && std::filesystem::exists(waylandSocket())) {
            xcb_connection_t* connection = connectX11();
            // Read before the disconnect, which frees the connection; xcb wants that call even for
            // a connection with an error.
            const bool answers = !xcb_connection_has_error(connection);
            xcb_disconnect(connection);
            if (answers) break;
        }
        // A throw here skips the destructor, but the members still go in reverse order of
        // declaration: KWin, the bus, the outer server, and dir_ last.
        if (!kwin_->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("kwin_wayland did not start:\n" + log());
        std::this_thread::sleep_for(50ms);
    }
}

// KWin goes first, as a client of both the bus and the outer server. Processes on the bus are
// stopped before the daemon, and dir_ is removed only after this body has run.
KWinWaylandSession::~KWinWaylandSession() {
    kwin_.reset();
    if (sessionBusProcess_) {
        stopProcessesOnSessionBus(sessionBus_);
        sessionBusProcess_.reset();
    }
    host_.reset();
}

std::filesystem::path KWinWaylandSession::waylandSocket() const { return dir_ / "runtime" / kSocketName; }

// The Wayland socket is given as an absolute path, which libwayland takes without XDG_RUNTIME_DIR;
// that variable is not set here.
Environment KWinWaylandSession::x11Environment() const {
    return {{"DISPLAY", display_},
            {"XAUTHORITY", xauthority_},
            {"WAYLAND_DISPLAY", waylandSocket().string()},
            // As Plasma's session sets it for the programs it starts.
            {"XDG_CURRENT_DESKTOP", "KDE"},
            {"KDE_FULL_SESSION", "true"},
            {"KDE_SESSION_VERSION", "5"}};
}

Environment KWinWaylandSession::waylandEnvironment() const {
    return nativeClientEnvironment(waylandSocket(), dir_ / "runtime", sessionBus_);
}

xcb_connection_t* KWinWaylandSession::connectX11() const { return connectWithAuthority(display_, xauthority_); }

std::string KWinWaylandSession::log() const { return readAll(dir_ / "kwin.log"); }

// No error means that xdotool ended well, not that KWin has already dealt with the motion.
std::optional<std::string> KWinWaylandSession::movePointer(int x, int y) {
    // The outer server takes the fake input in order and sends it to KWin's
    // window in that order; KWin's output fills that window from its corner,
    // so the places are the same.
    const auto result =
        runProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {{"DISPLAY", host_->name()}}, 20s);
    if (!result.succeeded()) return "xdotool failed: " + result.output;
    return std::nullopt;
}

// Move and click share one xdotool run, so the press follows its own motion; button 1 is the left
// one.
std::optional<std::string> KWinWaylandSession::click(int x, int y) {
    const auto result = runProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                                   {{"DISPLAY", host_->name()}}, 20s);
    if (!result.succeeded()) return "xdotool failed: " + result.output;
    return std::nullopt;
}

}  // namespace tessarine::testsupport
