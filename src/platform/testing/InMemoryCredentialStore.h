#pragma once
// A credential store in memory, for tests. Reads, writes and removals can be
// made to fail, as a locked or unreachable keyring would. Thread-safe.

#include "platform/CredentialStore.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tessarine::testing {

class InMemoryCredentialStore final : public CredentialStore {
public:
    static constexpr const char* kFailureDescription = "The keyring is locked";

    std::optional<std::string> read(const std::string& name) override;
    void write(const std::string& name, const std::string& secret) override;
    void remove(const std::string& name) override;

    // While set, the operation throws CredentialStoreError(kFailureDescription).
    void setFailReads(bool fail);
    void setFailWrites(bool fail);
    void setFailRemoves(bool fail);

    // The entry as stored, without going through the failure switches.
    std::optional<std::string> entry(const std::string& name) const;
    int writeCount() const;
    // The threads each write and removal was made on, in order.
    std::vector<std::thread::id> changeThreads() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    bool failReads_ = false, failWrites_ = false, failRemoves_ = false;
    int writes_ = 0;
    std::vector<std::thread::id> changeThreads_;
};

}  // namespace tessarine::testing
