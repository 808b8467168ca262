#pragma once
// Package installation through PackageKit's session interface: the method
// InstallPackageNames of org.freedesktop.PackageKit.Modify2 on the object
// /org/freedesktop/PackageKit of the session service org.freedesktop.PackageKit
// (GNOME Software, KDE's installer and others provide it). The desktop then
// shows its own confirmation and progress; the call returns when it is done,
// which may take minutes, so it runs without a time limit.
//
// No session bus, no such service, a refusal by the learner or a failed
// installation all end the request with a PackageInstallError that carries
// the bus's error message.
//
// Make it on the main thread, which runs the Qt event loop.

#include "platform/PackageInstaller.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class QtDBusPackageInstaller final : public PackageInstaller {
public:
    static constexpr const char* kService = "org.freedesktop.PackageKit";
    static constexpr const char* kPath = "/org/freedesktop/PackageKit";
    static constexpr const char* kInterface = "org.freedesktop.PackageKit.Modify2";
    static constexpr const char* kMethod = "InstallPackageNames";
    // What the installer shows: it asks before installing, then shows progress.
    static constexpr const char* kInteraction = "show-confirm-install,show-progress";

    // `desktopId` names this program to the installer (its desktop entry
    // without ".desktop"). The session bus, or the bus at `address` (tests).
    explicit QtDBusPackageInstaller(std::string desktopId, std::optional<std::string> address = std::nullopt);
    ~QtDBusPackageInstaller() override;
    QtDBusPackageInstaller(const QtDBusPackageInstaller&) = delete;
    QtDBusPackageInstaller& operator=(const QtDBusPackageInstaller&) = delete;

    Async<void> installPackageNames(std::vector<std::string> packageNames) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessarine
