#pragma once
// The credential store on the Secret Service (the login keyring of GNOME
// Keyring, KeePassXC, KWallet, ...) through libsecret. An entry is an item of
// the default collection with the schema "app.tessarine.ai.Credential" and
// one attribute, "name". Every call talks to the service over the session
// bus and may block, an unlock prompt included; when no service answers or
// the collection stays locked the call fails, and nothing is kept anywhere
// else. Thread-safe.

#include "platform/CredentialStore.h"

namespace tessarine {

class SecretServiceCredentialStore final : public CredentialStore {
public:
    static constexpr const char* kSchemaName = "app.tessarine.ai.Credential";

    std::optional<std::string> read(const std::string& name) override;
    void write(const std::string& name, const std::string& secret) override;
    void remove(const std::string& name) override;
};

}  // namespace tessarine
