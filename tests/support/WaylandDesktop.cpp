/*
 * Holds what does not depend on the compositor in use: connecting to its X server, the environment
 * of a native client, and a GTK window run as a Python child process. The child's log file is the
 * way back from that window: startWaylandTarget() polls it until the window is mapped, and
 * presses() later counts lines in the same file.
 */
#include "support/WaylandDesktop.h"
#include "support/FileText.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessarine::testsupport {

xcb_connection_t* connectWithAuthority(const std::string& display, const std::filesystem::path& xauthority) {
    const char* before = std::getenv("XAUTHORITY");
    // Copied because the setenv below may invalidate the pointer that getenv gave. An unset
    // variable is told apart by the null pointer, so that it is removed again afterwards instead
    // of being left empty.
    const std::string saved = before ? before : "";
    ::setenv("XAUTHORITY", xauthority.c_str(), 1);
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (before) {
        ::setenv("XAUTHORITY", saved.c_str(), 1);
    } else {
        ::unsetenv("XAUTHORITY");
    }
    // May be a connection in an error state: the caller has to check it with
    // xcb_connection_has_error.
    return connection;
}

Environment WaylandDesktop::nativeClientEnvironment(const std::filesystem::path& socket,
                                                    const std::filesystem::path& runtime,
                                                    const std::string& sessionBus) {
    // The empty DISPLAY and GDK_BACKEND=wayland keep GTK from opening its window through X11. The
    // memory backend keeps the client away from the user's stored settings.
    return {{"WAYLAND_DISPLAY", socket.string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DISPLAY", ""},
            {"XAUTHORITY", ""},
            {"GDK_BACKEND", "wayland"},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
            {"GSETTINGS_BACKEND", "memory"}};
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> WaylandDesktop::missingWaylandClient() {
    // Tries the very imports with the interpreter that startWaylandTarget() uses, so a missing
    // binding is named here and not met later as a window that never shows.
    const auto result = runProcess(
        {"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk, Gio"},
        {}, 20s);
    if (!result.succeeded())
        return "Python's GTK 4 bindings are missing; scripts/setup installs them (packages python3-gi, "
               "gir1.2-gtk-4.0): " +
               result.output;
    return std::nullopt;
}

std::string WaylandDesktop::WaylandTarget::log() const { return readAll(log_); }

int WaylandDesktop::WaylandTarget::presses() const {
    std::istringstream lines(log());
    int count = 0;
    // Searching backwards from position 0 can match only at the start of a line: "pressed 10 20"
    // counts, a line with the word further in does not.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("pressed ", 0) == 0) ++count;
    return count;
}

std::unique_ptr<WaylandDesktop::WaylandTarget> WaylandDesktop::startWaylandTarget() {
    // The counter goes up first, so the windows of one desktop log to wayland-target-1.log,
    // wayland-target-2.log and so on, and the wait below cannot find an earlier window's "mapped"
    // line.
    const std::filesystem::path log = logFolder() / ("wayland-target-" + std::to_string(++targets_) + ".log");
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 (std::filesystem::path(TESSARINE_TEST_SUPPORT_DIR) / "wayland_target.py").string()},
        waylandEnvironment(), log);
    // Python and GTK take seconds to start on a loaded machine.
    const auto deadline = Clock::now() + 90s;
    while (readAll(log).find("mapped\n") == std::string::npos) {
        // A child that has exited ends the wait at once. The message needs this->log() for the
        // compositor's output, as the local path hides the member's name.
        if (!process->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("the Wayland window did not show:\n" + readAll(log) + "\ncompositor:\n" +
                                     this->log());
        std::this_thread::sleep_for(20ms);
    }
    return std::make_unique<WaylandTarget>(std::move(process), log);
}

}  // namespace tessarine::testsupport
