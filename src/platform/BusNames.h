#pragma once
// Who owns a well-known name on the session bus, and when that changes.
// The companion player owns its name while it runs; its owner is also the
// only sender whose state notifications this program believes.
//
// Implementations: QtDBusNameWatcher (platform/dbus/) and
// testing::FakeBusNameWatcher. Main thread only; handlers run there.

#include "platform/Observable.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarine {

class BusNameWatcher {
public:
    // The unique name (":1.42") of the new owner; none when the name lost its owner.
    using Handler = std::function<void(const std::optional<std::string>& owner)>;

    virtual ~BusNameWatcher() = default;

    // The current owner of `name`, asked of the bus; none without an owner
    // (or without a bus).
    virtual std::optional<std::string> owner(const std::string& name) const = 0;
    // Calls `handler` each time `name` gets or loses its owner, until the
    // subscription ends.
    [[nodiscard]] virtual Subscription watch(const std::string& name, Handler handler) = 0;
};

}  // namespace tessarine
