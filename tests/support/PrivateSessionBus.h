#pragma once
// A D-Bus session bus of the test's own (dbus-run-session), with a fresh
// home folder for what runs inside it. Stopped, with its folders removed,
// when the object goes. This process is pointed at the bus
// (DBUS_SESSION_BUS_ADDRESS) for the object's lifetime.
//
//   if (auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
//   PrivateSessionBus bus;

#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tessarine::testsupport {

class PrivateSessionBus {
public:
    // A sentence naming the program that is not installed, or none.
    static std::optional<std::string> missingProgram();

    // `insideSession`: shell commands run inside the session, with the bus
    // address and the private home in their environment, before the bus
    // counts as ready (a daemon to start, say); failing ends the session.
    // Waits at most 60 s; throws std::runtime_error with the session's
    // output otherwise.
    explicit PrivateSessionBus(const std::string& insideSession = "");
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }
    // The home folder of what runs inside the session.
    std::filesystem::path home() const { return dir_.path() / "home"; }

private:
    void stop();

    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::unique_ptr<ScopedEnv> busEnv_;
};

}  // namespace tessarine::testsupport
