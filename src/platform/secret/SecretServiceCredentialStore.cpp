/*
 * Stores, looks up and clears named secrets with libsecret's blocking calls. The three methods use
 * the same schema and "name" attribute, which is how an entry written by one is found by the
 * others. Errors arrive as a GError, which fail turns into a CredentialStoreError.
 */
#include "platform/secret/SecretServiceCredentialStore.h"

#include <libsecret/secret.h>

namespace tessarine {

namespace {

// Static, so the pointer stays valid between calls. The entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema value = {
        SecretServiceCredentialStore::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

// Throws the error's text, freeing it.
[[noreturn]] void fail(GError* error, const char* fallback) {
    // Copies the message before the error that owns it is freed.
    const std::string description = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    throw CredentialStoreError(description);
}

}  // namespace

std::optional<std::string> SecretServiceCredentialStore::read(const std::string& name) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) {
        if (secret) secret_password_free(secret);
        fail(error, "The secret service could not be read");
    }
    // Null without an error means no entry matched, which is different from a stored empty secret.
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return value;
}

void SecretServiceCredentialStore::write(const std::string& name, const std::string& secret) {
    GError* error = nullptr;
    const std::string label = std::string("Tessarine AI: ") + name;
    // The last null ends the variable argument list; libsecret needs it.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error || !stored) fail(error, "The secret service did not store the entry");
}

void SecretServiceCredentialStore::remove(const std::string& name) {
    GError* error = nullptr;
    // The result is ignored because false without an error means nothing matched: removing an
    // absent name succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) fail(error, "The secret service could not delete the entry");
}

}  // namespace tessarine
