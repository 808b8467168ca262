/*
 * Holds the API key in use and keeps it in step with the credential store. Two copies are tracked:
 * key_ is what callers get, storedKey_ is what the store last confirmed, and they differ once the
 * store refuses a change. load() fills both from the store or from the older user setting, and
 * set() replaces them; both return a refusal as text that has passed through redacted(). The mutex
 * is taken inside the small accessors and not around store calls, so these two must not hold it
 * when they call them.
 */
#include "speech/OpenAIKeyStore.h"

#include "platform/Text.h"

#include <utility>

namespace tessarine {

namespace {

const char* storeWriteProblem = "La clé API n'a pas pu être enregistrée dans le trousseau de clés : ";
const char* storeRemoveProblem = "La clé API n'a pas pu être supprimée du trousseau de clés : ";
const char* storeReadProblem = "Le trousseau de clés n'a pas pu être lu : ";

}  // namespace

OpenAIKeyStore::OpenAIKeyStore(Log& log, UserDefaults& userDefaults, CredentialStore& credentialStore,
                               std::string logPrefix)
    : log_(log), userDefaults_(userDefaults), credentialStore_(credentialStore), logPrefix_(std::move(logPrefix)) {}

std::string OpenAIKeyStore::key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

bool OpenAIKeyStore::keyServesThisRunOnly() const {
    std::lock_guard lock(mutex_);
    return thisRunOnly_;
}

bool OpenAIKeyStore::hasStoredKey() const {
    std::lock_guard lock(mutex_);
    return !storedKey_.empty();
}

std::string OpenAIKeyStore::storedKeyEnding() const {
    std::lock_guard lock(mutex_);
    // A key of four characters or fewer yields an empty string, because its ending would be the
    // whole key; "abcdefgh" yields "efgh".
    return storedKey_.size() <= 4 ? std::string() : storedKey_.substr(storedKey_.size() - 4);
}

void OpenAIKeyStore::setStoredKey(std::string key) {
    std::lock_guard lock(mutex_);
    storedKey_ = std::move(key);
}

void OpenAIKeyStore::setKey(std::string key, bool thisRunOnly) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
    // Tests the member, since the parameter has just been moved from. Clearing the key also clears
    // the flag.
    thisRunOnly_ = thisRunOnly && !key_.empty();
}

std::optional<std::string> OpenAIKeyStore::set(const std::string& typed) {
    const std::string key = text::trimmedUnicodeWhitespace(typed);
    // Set before the store is touched: the new key is in use whatever the store answers, and
    // redacted(), which reads the current key, can then strip it from the store's error text.
    setKey(key);
    std::optional<std::string> problem;
    try {
        if (key.empty())
            credentialStore_.remove(std::string(kCredentialEntry));
        else
            credentialStore_.write(std::string(kCredentialEntry), key);
    } catch (const CredentialStoreError& error) {
        const std::string description = redacted(error.description());
        log_.line(line("Credential store error: " + description));
        problem = std::string(key.empty() ? storeRemoveProblem : storeWriteProblem) + description;
    }
    if (problem && !key.empty()) {
        // Kept in memory for this run: the store has no copy of it.
        setKey(key, true);
        log_.line(line("API key kept for this run only"));
        return problem;
    }
    // The store is left as it was when it refused.
    if (!problem) setStoredKey(key);
    log_.line(line(key.empty() ? "API key cleared" : "API key configured"));
    return problem;
}

std::optional<std::string> OpenAIKeyStore::load() {
    const std::string entry(kCredentialEntry);
    const std::string setting(kLegacyKeySetting);

    std::optional<std::string> stored;
    try {
        stored = credentialStore_.read(entry);
    } catch (const CredentialStoreError& error) {
        // The old setting, if any, stays where it is until a write into the
        // store has been confirmed; meanwhile it serves this run.
        const std::string description = redacted(error.description());
        log_.line(line("Credential store error: " + description));
        if (const auto legacy = userDefaults_.stringValue(setting)) {
            const std::string key = text::trimmedUnicodeWhitespace(*legacy);
            if (!key.empty()) setKey(key);
        }
        return storeReadProblem + description;
    }

    const auto legacy = userDefaults_.stringValue(setting);
    // An entry in the store wins over the old setting even when the two differ. It is used exactly
    // as read, without trimming, and the setting is then dropped.
    if (stored) {
        setKey(*stored);
        setStoredKey(*stored);
        if (legacy) userDefaults_.remove(setting);
        return std::nullopt;
    }
    // A setting made only of white space becomes empty here: nothing is written to the store, the
    // setting is removed below and both copies end up empty.
    const std::string legacyKey = legacy ? text::trimmedUnicodeWhitespace(*legacy) : std::string();
    if (!legacyKey.empty()) {
        try {
            credentialStore_.write(entry, legacyKey);
        } catch (const CredentialStoreError& error) {
            const std::string description = redacted(error.description());
            log_.line(line("Credential store error: " + description));
            // Only the key in use is set; storedKey_ stays as it was because the store took
            // nothing. Returning here also leaves the old setting in place, so the next load()
            // tries the move again.
            setKey(legacyKey);
            return storeWriteProblem + description;
        }
        log_.line(line("API key moved to the credential store"));
    }
    // Must come after the write: until that has returned without throwing, the setting may be the
    // only lasting copy of the key.
    if (legacy) userDefaults_.remove(setting);
    setKey(legacyKey);
    setStoredKey(legacyKey);
    return std::nullopt;
}

std::string OpenAIKeyStore::redacted(std::string text) const {
    const std::string current = key();
    if (!current.empty()) {
        for (std::size_t at = text.find(current); at != std::string::npos; at = text.find(current, at))
            text.replace(at, current.size(), "[redacted]");
    }
    // The service quotes keys in its error texts, partly masked ("sk-…").
    for (std::size_t at = text.find("sk-"); at != std::string::npos; at = text.find("sk-", at + 10)) {
        std::size_t end = at + 3;
        while (end < text.size()) {
            const char c = text[end];
            const bool keyChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_' || c == '*' || c == '.';
            if (!keyChar) break;
            ++end;
        }
        while (end > at + 3 && text[end - 1] == '.') --end;  // a sentence's full stop
        text.replace(at, end - at, "[redacted]");
    }
    return text;
}

}  // namespace tessarine
