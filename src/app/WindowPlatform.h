#pragma once
// The display platform the floating window needs: an X11 connection, where
// windows may stay on top and place themselves. On a Wayland session the
// program asks for XWayland when it is there.
//
// Main (GUI) thread only, apart from preferX11OnWayland (before Qt starts).

#include "platform/WindowSystem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The platform plugin to ask Qt for, from the environment as `variable`
// reads it: "xcb" on a Wayland session (WAYLAND_DISPLAY) that also offers
// XWayland (DISPLAY), unless QT_QPA_PLATFORM already names one; else none.
std::optional<std::string> preferredPlatformPlugin(
    const std::function<std::optional<std::string>(const char* variable)>& variable);
// Sets QT_QPA_PLATFORM accordingly, from the process's environment. Call it
// before the QApplication is made.
void preferX11OnWayland();

// Whether windows on the Qt platform `platform` place and move themselves:
// not on Wayland itself, where the compositor does it.
bool windowsPlaceThemselves(const std::string& platform);
// The same for the running platform.
bool windowsPlaceThemselves();

// What the console says of the Qt platform `platform` (Qt's plugin name)
// at the start: a line naming it, and on Wayland itself (not XWayland) a
// line saying what does not work there.
std::vector<std::string> platformLines(const std::string& platform);
// Writes them for the running platform to the standard error.
void announcePlatform();

// The window system of the running Qt platform: X11 on Qt's own connection
// when it runs on xcb, else none.
std::unique_ptr<WindowSystem> makeWindowSystem();

}  // namespace tessarine
