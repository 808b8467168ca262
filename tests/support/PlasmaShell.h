#pragma once
// KDE Plasma's shell (plasmashell, its default desktop with its panel and
// system tray, a StatusNotifierItem host) with kded5, whose
// statusnotifierwatcher module is the desktop's watcher, on a test's X
// display (under kwin_x11) and session bus, in a private home. The test
// waits on what it needs of it (the watcher's host, the panel drawn);
// stopped when the object goes, with what the bus or the shell started for
// it (kglobalaccel5, kactivitymanagerd, KIO's workers).
//
//   if (auto missing = PlasmaShell::missingProgram()) GTEST_SKIP() << *missing;
//   PlasmaShell plasma(display.clientEnvironment(), bus.address(), dir.path());

#include "support/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessarine::testsupport {

class PlasmaShell {
public:
    static std::optional<std::string> missingProgram();

    PlasmaShell(Environment environment, const std::string& busAddress, const std::filesystem::path& folder);
    ~PlasmaShell();
    PlasmaShell(const PlasmaShell&) = delete;
    PlasmaShell& operator=(const PlasmaShell&) = delete;

    bool isRunning();
    pid_t shellPid() const;
    // What plasmashell and kded5 printed.
    std::string log() const;

private:
    std::string busAddress_;
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> kded_;
    std::unique_ptr<ChildProcess> shell_;
};

}  // namespace tessarine::testsupport
