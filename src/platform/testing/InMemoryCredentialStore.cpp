/*
 * Keeps secrets in a map behind one mutex, and throws CredentialStoreError instead of doing the
 * work when the switch for that operation is set. Writes and removals log their thread before they
 * look at the switch, so the log also holds failed attempts, while the write count grows on
 * success alone.
 */
#include "platform/testing/InMemoryCredentialStore.h"

namespace tessarine::testing {

std::optional<std::string> InMemoryCredentialStore::read(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so a failing read throws even for a name that has no entry.
    if (failReads_) throw CredentialStoreError(kFailureDescription);
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void InMemoryCredentialStore::write(const std::string& name, const std::string& secret) {
    std::lock_guard lock(mutex_);
    // With failWrites_ set, a write makes changeThreads() one longer but leaves writeCount() and
    // the entry unchanged.
    changeThreads_.push_back(std::this_thread::get_id());
    if (failWrites_) throw CredentialStoreError(kFailureDescription);
    entries_[name] = secret;
    ++writes_;
}

void InMemoryCredentialStore::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    changeThreads_.push_back(std::this_thread::get_id());
    if (failRemoves_) throw CredentialStoreError(kFailureDescription);
    // Erasing a name without an entry does nothing, so a second removal succeeds too.
    entries_.erase(name);
}

void InMemoryCredentialStore::setFailReads(bool fail) {
    std::lock_guard lock(mutex_);
    failReads_ = fail;
}

void InMemoryCredentialStore::setFailWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

void InMemoryCredentialStore::setFailRemoves(bool fail) {
    std::lock_guard lock(mutex_);
    failRemoves_ = fail;
}

std::optional<std::string> InMemoryCredentialStore::entry(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::thread::id> InMemoryCredentialStore::changeThreads() const {
    std::lock_guard lock(mutex_);
    return changeThreads_;
}

int InMemoryCredentialStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace tessarine::testing
