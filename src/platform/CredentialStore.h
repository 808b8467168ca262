#pragma once
// The platform's secure store for secrets (on Linux the Secret Service, the
// login keyring): one entry per name. There is no fallback to a file or a
// setting; a store that cannot be reached is an error.
//
// Calls may block while the store answers (they talk to another process), so
// keep them off the main thread where that matters. Thread-safe.
//
// Implementations: SecretServiceCredentialStore (platform/secret/) and
// testing::InMemoryCredentialStore.

#include <optional>
#include <stdexcept>
#include <string>

namespace tessarine {

// A store that could not be reached, read or written. The description comes
// from the store and never holds the secret.
class CredentialStoreError : public std::runtime_error {
public:
    explicit CredentialStoreError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret under `name`; none when there is no entry. Throws
    // CredentialStoreError.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Creates or replaces the entry; returns only once the store has
    // confirmed the write. Throws CredentialStoreError.
    virtual void write(const std::string& name, const std::string& secret) = 0;
    // Deletes the entry; a missing entry is not an error. Throws
    // CredentialStoreError.
    virtual void remove(const std::string& name) = 0;
};

}  // namespace tessarine
