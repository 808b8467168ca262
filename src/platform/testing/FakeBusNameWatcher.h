#pragma once
// Bus names inside the test: the test sets and clears owners, and the
// watchers of the name hear of it synchronously. Main thread only.

#include "platform/BusNames.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tessarine::testing {

class FakeBusNameWatcher final : public BusNameWatcher {
public:
    FakeBusNameWatcher();

    std::optional<std::string> owner(const std::string& name) const override;
    [[nodiscard]] Subscription watch(const std::string& name, Handler handler) override;

    // `name` gets `owner` (none: loses its owner); the watchers are told.
    void setOwner(const std::string& name, std::optional<std::string> owner);
    // Changes the owner without telling the watchers (a change whose signal
    // has not arrived yet).
    void setOwnerSilently(const std::string& name, std::optional<std::string> owner);
    std::size_t ownerQueries() const { return ownerQueries_; }

private:
    struct Watchers {
        std::uint64_t nextId = 1;
        std::multimap<std::string, std::pair<std::uint64_t, std::shared_ptr<Handler>>> handlers;
    };
    std::map<std::string, std::string> owners_;
    std::shared_ptr<Watchers> watchers_;
    mutable std::size_t ownerQueries_ = 0;
};

}  // namespace tessarine::testing
