/*
 * Picks the Qt platform plugin before Qt starts and, once it runs, answers questions about the
 * platform in use. The choice goes through the environment: preferX11OnWayland sets a variable
 * that Qt reads when the application object is made, so a later call has no effect on it. The
 * other functions read QGuiApplication::platformName(), so they need that object to exist.
 */
#include "app/WindowPlatform.h"

#include "platform/xcb/XcbWindowSystem.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace tessarine {

std::optional<std::string> preferredPlatformPlugin(
    const std::function<std::optional<std::string>(const char* variable)>& variable) {
    // A variable that is set but empty counts as unset.
    const auto nonEmpty = [&](const char* name) {
        const auto value = variable(name);
        return value && !value->empty();
    };
    if (nonEmpty("QT_QPA_PLATFORM")) return std::nullopt;
    if (nonEmpty("WAYLAND_DISPLAY") && nonEmpty("DISPLAY")) return std::string("xcb");
    return std::nullopt;
}

void preferX11OnWayland() {
    const auto plugin = preferredPlatformPlugin([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
    // Overwriting (the 1) matters when the variable exists but is empty: the check above takes it
    // as unset, and with 0 the empty value would stay.
    if (plugin) ::setenv("QT_QPA_PLATFORM", plugin->c_str(), 1);
}

bool windowsPlaceThemselves(const std::string& platform) {
    // "wayland", "wayland-egl", "wayland-brcm"…
    return platform.rfind("wayland", 0) != 0;
}

bool windowsPlaceThemselves() { return windowsPlaceThemselves(QGuiApplication::platformName().toStdString()); }

std::vector<std::string> platformLines(const std::string& platform) {
    std::vector<std::string> lines{"🪟 Tessarine: Qt platform " + platform};
    if (!windowsPlaceThemselves(platform)) {
        lines.push_back(
            "⚠️ Tessarine: running on Wayland itself, not XWayland: the subtitle window cannot stay above other "
            "windows nor show on every desktop, its clear parts take the clicks too, the compositor places every "
            "window, and a video in a window is not found (the whole screen is used). Start with "
            "QT_QPA_PLATFORM=xcb where XWayland runs.");
    }
    return lines;
}

void announcePlatform() {
    for (const std::string& line : platformLines(QGuiApplication::platformName().toStdString()))
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::unique_ptr<WindowSystem> makeWindowSystem() {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // The connection stays Qt's own; if the interface or the connection is null, the result is
        // still an object, the NoWindowSystem below.
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (xcb_connection_t* connection = x11->connection()) return std::make_unique<XcbWindowSystem>(connection);
        }
    }
    return std::make_unique<NoWindowSystem>();
}

}  // namespace tessarine
