#pragma once
// A private desktop keyring for tests: a session bus of its own
// (support/PrivateSessionBus) in whose fresh home folder gnome-keyring-daemon
// creates a login keyring, unlocked with an empty password, and serves the
// Secret Service. Stopped, with its folders removed, when the object goes.
// This process is pointed at the bus for the object's lifetime.
//
//   if (auto missing = PrivateKeyringSession::missingProgram()) GTEST_SKIP() << *missing;
//   PrivateKeyringSession keyring;

#include "support/PrivateSessionBus.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tessarine::testsupport {

class PrivateKeyringSession {
public:
    // Inside a session: the keyring daemon creates and unlocks the login
    // keyring with an empty password (a single line break on its standard
    // input).
    static constexpr const char* kStartKeyring = "echo '' | gnome-keyring-daemon --unlock --components=secrets";

    // A sentence naming the program that is not installed, or none.
    static std::optional<std::string> missingProgram();

    // Waits at most 60 s for the keyring; throws std::runtime_error with the
    // session's output otherwise.
    PrivateKeyringSession();
    ~PrivateKeyringSession();
    PrivateKeyringSession(const PrivateKeyringSession&) = delete;
    PrivateKeyringSession& operator=(const PrivateKeyringSession&) = delete;

    const std::string& busAddress() const { return bus_.address(); }
    // The home folder the keyring keeps its files in.
    std::filesystem::path home() const { return bus_.home(); }

private:
    PrivateSessionBus bus_;
};

}  // namespace tessarine::testsupport
