#pragma once
// Owners of well-known names on the D-Bus session bus, through Qt DBus:
// owner() asks the bus (GetNameOwner), watch() follows NameOwnerChanged
// (QDBusServiceWatcher). Without a bus, names have no owner and nothing
// changes. Make it on the main thread, which runs the Qt event loop.

#include "platform/BusNames.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class QtDBusNameWatcher final : public BusNameWatcher {
public:
    // The session bus, or the bus at `address` (tests).
    explicit QtDBusNameWatcher(std::optional<std::string> address = std::nullopt);
    ~QtDBusNameWatcher() override;
    QtDBusNameWatcher(const QtDBusNameWatcher&) = delete;
    QtDBusNameWatcher& operator=(const QtDBusNameWatcher&) = delete;

    std::optional<std::string> owner(const std::string& name) const override;
    [[nodiscard]] Subscription watch(const std::string& name, Handler handler) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessarine
