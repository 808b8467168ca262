#pragma once
// Installs distribution packages by name through the desktop's package
// installer, which asks the learner to confirm (and for the administrator's
// password when the system wants it) in windows of its own.
//
// Implementations: QtDBusPackageInstaller (platform/dbus/, PackageKit's
// session interface) and testing::FakePackageInstaller. Main thread only.

#include "platform/Async.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tessarine {

// An installation that did not happen: no installer on the desktop, the
// learner refused, or the installation failed. what() says why.
class PackageInstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    // Ends when the installer has finished with the request; throws
    // PackageInstallError when the packages were not installed.
    virtual Async<void> installPackageNames(std::vector<std::string> packageNames) = 0;
};

}  // namespace tessarine
