#pragma once
// Xfce's panel (xfce4-panel, its default panel, with the status tray that is
// both a StatusNotifierItem watcher and host, and an XEmbed tray) on a
// test's X display and session bus, as a desktop's tray that starts after
// the program. Its settings daemon (xfconfd) is started by the bus, in the
// bus's private home. The test waits on what it needs of it (the watcher's
// bus name, an item registered); stopped when the object goes.
//
//   if (auto missing = XfcePanel::missingProgram()) GTEST_SKIP() << *missing;
//   XfcePanel panel(display.clientEnvironment(), bus.address(), dir / "panel.log");

#include "support/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessarine::testsupport {

class XfcePanel {
public:
    static std::optional<std::string> missingProgram() {
        if (!findExecutable("xfce4-panel"))
            return std::string("xfce4-panel is not installed; scripts/setup installs it (package xfce4-panel)");
        return std::nullopt;
    }

    XfcePanel(Environment environment, const std::string& busAddress, const std::filesystem::path& log) {
        environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", busAddress);
        panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xfce4-panel", "--disable-wm-check"},
                                                environment, log);
    }
    ~XfcePanel() { stop(); }
    XfcePanel(const XfcePanel&) = delete;
    XfcePanel& operator=(const XfcePanel&) = delete;

    bool isRunning() { return panel_ && panel_->isRunning(); }
    // Ends the panel (its tray goes with it).
    void stop() {
        if (panel_) panel_->stop();
        panel_.reset();
    }

private:
    std::unique_ptr<ChildProcess> panel_;
};

}  // namespace tessarine::testsupport
