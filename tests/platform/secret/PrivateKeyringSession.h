#pragma once
// A private desktop keyring for tests: a session bus of its own
// (dbus-run-session) with a fresh home folder in which gnome-keyring-daemon
// creates a login keyring, unlocked with an empty password, and serves the
// Secret Service. Stopped, with its folders removed, when the object goes.
// This process is pointed at the bus for the object's lifetime.
//
//   if (auto missing = PrivateKeyringSession::missingProgram()) GTEST_SKIP() << *missing;
//   PrivateKeyringSession keyring;

#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tessarine::testsupport {

class PrivateKeyringSession {
public:
    // A sentence naming the program that is not installed, or none.
    static std::optional<std::string> missingProgram();

    // Waits at most 15 s for the keyring; throws std::runtime_error with the
    // session's output otherwise.
    PrivateKeyringSession();
    ~PrivateKeyringSession();
    PrivateKeyringSession(const PrivateKeyringSession&) = delete;
    PrivateKeyringSession& operator=(const PrivateKeyringSession&) = delete;

    const std::string& busAddress() const { return busAddress_; }
    // The home folder the keyring keeps its files in.
    std::filesystem::path home() const { return dir_.path() / "home"; }

private:
    void stop();

    TempDir dir_;
    pid_t pid_ = -1;
    std::string busAddress_;
    std::unique_ptr<ScopedEnv> busEnv_;
};

}  // namespace tessarine::testsupport
