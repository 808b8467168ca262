#pragma once
// The cross-application bus on the D-Bus session bus.
//
// Wire form: every notification is one broadcast signal
//     path       /app/tessarine/CrossApp
//     interface  app.tessarine.CrossApp
//     member     Notification
//     arguments  s  the notification name, as given ("app.tessarine.vocabulary.inbox")
//                a{sv}  the user info: JSON strings as s, booleans as b,
//                       integers as x, other numbers as d, objects as a{sv},
//                       arrays as av; null values are left out
// sent with no destination. Observing a name adds a match rule for that
// signal and compares the first argument; the handler gets the sender's
// unique bus name (":1.42").
//
// Without a session bus (no DBUS_SESSION_BUS_ADDRESS, or the bus refuses
// the connection) the constructor logs one line, post() returns false and
// observers never hear anything; everything else keeps working.
//
// Make it on the main thread, which runs the Qt event loop: handlers are
// called there, from the loop. post() and observe() belong to that thread.

#include "platform/CrossAppBus.h"
#include "platform/Log.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class QtDBusCrossAppBus final : public CrossAppBus {
public:
    static constexpr const char* kPath = "/app/tessarine/CrossApp";
    static constexpr const char* kInterface = "app.tessarine.CrossApp";
    static constexpr const char* kMember = "Notification";

    // The session bus, or the bus at `address` (tests).
    explicit QtDBusCrossAppBus(Log& log, std::optional<std::string> address = std::nullopt);
    ~QtDBusCrossAppBus() override;
    QtDBusCrossAppBus(const QtDBusCrossAppBus&) = delete;
    QtDBusCrossAppBus& operator=(const QtDBusCrossAppBus&) = delete;

    bool isConnected() const;
    // This program's unique name on the bus; empty without a bus.
    std::string uniqueName() const;
    // Takes the well-known `name` on this connection (the companion's side
    // owns its name this way); false when another connection owns it or
    // there is no bus. Released when this object goes.
    bool requestName(const std::string& name);

    bool post(const std::string& name) override;
    bool post(const std::string& name, const nlohmann::json& userInfo) override;
    [[nodiscard]] Subscription observe(const std::string& name, Handler handler) override;
    // A round trip to the bus daemon: the signals sent before it have been
    // written out and taken by the bus when it returns.
    void flush() override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessarine
