#pragma once
// The learner's key for the remote realtime service: kept in the credential
// store under "openai-api-key" and mirrored in memory. A key found under the
// old plain setting "openaiAPIKey" is moved into the store once; the setting
// is removed only after the store has confirmed the write. The key is never
// written to a setting, a log line or an error text: redacted() takes it
// (and any "sk-…" key the service quotes) out of a text.
//
// Every member may be called from any thread; the key in memory sits behind
// a mutex. The store calls block (the keyring answers over the bus).

#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class OpenAIKeyStore {
public:
    static constexpr std::string_view kCredentialEntry = "openai-api-key";
    static constexpr std::string_view kLegacyKeySetting = "openaiAPIKey";

    // `logPrefix` begins every console line.
    OpenAIKeyStore(Log& log, UserDefaults& userDefaults, CredentialStore& credentialStore, std::string logPrefix);

    // The key as typed, trimmed of white space and line breaks, kept in
    // memory and written into the store (an empty key deletes the entry).
    // The French text for the learner when the store refused; none otherwise.
    std::optional<std::string> set(const std::string& typed);
    // The key from the store, after moving a key found under the old plain
    // setting into it. The French text for the learner when the store could
    // not be read or written; none otherwise.
    std::optional<std::string> load();
    // The key in memory; empty when none.
    std::string key() const;
    // The key in memory is one the store refused: it serves until the
    // program ends, and the next start does not find it.
    bool keyServesThisRunOnly() const;
    // The store holds a key, as far as this run has seen (read at load,
    // written or removed since): the one the next start takes, also while
    // another one, refused by the store, serves this run.
    bool hasStoredKey() const;
    // The last four characters of that key (what the learner can tell it
    // by); empty without one.
    std::string storedKeyEnding() const;
    std::string redacted(std::string text) const;

private:
    void setKey(std::string key, bool thisRunOnly = false);
    std::string line(std::string_view text) const { return logPrefix_ + std::string(text); }

    Log& log_;
    UserDefaults& userDefaults_;
    CredentialStore& credentialStore_;
    const std::string logPrefix_;
    mutable std::mutex mutex_;
    void setStoredKey(std::string key);

    std::string key_;           // guarded by mutex_
    bool thisRunOnly_ = false;  // guarded by mutex_
    std::string storedKey_;     // guarded by mutex_
};

}  // namespace tessarine
