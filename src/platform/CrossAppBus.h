#pragma once
// Named notifications between this program and the companion player (and
// any other program of the learner's session): one program posts a name with
// user info, every program observing that name receives it, with the bus
// name of the sender.
//
// Implementations: QtDBusCrossAppBus (the session bus, platform/dbus/) and
// testing::FakeCrossAppBus. Handlers run on the main thread; post() and
// observe() belong to the main thread too.

#include "platform/Observable.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace tessarine {

class CrossAppBus {
public:
    // `userInfo` is a JSON object (empty when the notification carries
    // none); `sender` names the program that posted it on the bus.
    using Handler =
        std::function<void(const std::string& name, const nlohmann::json& userInfo, const std::string& sender)>;

    virtual ~CrossAppBus() = default;

    // Sends the notification at once, to every observer of the name; false
    // when it could not be sent (no bus).
    virtual bool post(const std::string& name) = 0;
    virtual bool post(const std::string& name, const nlohmann::json& userInfo) = 0;
    // Observes `name` from any sender until the subscription ends.
    [[nodiscard]] virtual Subscription observe(const std::string& name, Handler handler) = 0;
    // Returns once everything posted so far has left this program (before
    // it exits, say); nothing to do where posting is immediate.
    virtual void flush() {}
};

}  // namespace tessarine
