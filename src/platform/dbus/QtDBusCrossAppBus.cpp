/*
 * Carries named notifications with a JSON object between programs as one D-Bus broadcast signal,
 * whose body is the name and a map. post() converts the object with toVariant() and sends it. In
 * the other direction Qt calls the receiver's slot, which passes the message to State::deliver(),
 * and that converts the map back with fromVariant() and calls the handlers observing the name. The
 * receiver's callback and the subscriptions hold only weak pointers to the shared State, so they
 * do nothing once it is gone.
 */
#include "platform/dbus/QtDBusCrossAppBus.h"
#include "platform/dbus/QtText.h"

#include <nlohmann/json.hpp>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace tessarine {

namespace {

using dbus::qt;
using dbus::utf8;

// JSON to what Qt DBus marshals as the wire types of the header.
QVariant toVariant(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string: return qt(value.get<std::string>());
        case nlohmann::json::value_t::boolean: return value.get<bool>();
        case nlohmann::json::value_t::number_integer: return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
        // The JSON parser stores 42 as unsigned, so values that fit are sent as signed and
        // receivers meet one integer type. Larger ones become doubles and may lose digits:
        // 18446744073709551615 arrives as 18446744073709551616.
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<qlonglong>::max()))
                return QVariant::fromValue<qlonglong>(static_cast<qlonglong>(u));
            return static_cast<double>(u);
        }
        case nlohmann::json::value_t::number_float: return value.get<double>();
        case nlohmann::json::value_t::object: {
            QVariantMap map;
            for (const auto& [key, element] : value.items()) {
                // D-Bus has no null, so such a member is left out and the receiver finds the key
                // absent.
                if (element.is_null()) continue;
                QVariant v = toVariant(element);
                if (v.isValid()) map.insert(qt(key), v);
            }
            return map;
        }
        case nlohmann::json::value_t::array: {
            QVariantList list;
            for (const auto& element : value) {
                // Dropping a null moves the later elements up: [1, null, 3] is sent as [1, 3].
                if (element.is_null()) continue;
                QVariant v = toVariant(element);
                if (v.isValid()) list.push_back(v);
            }
            return list;
        }
        // Null and binary values end here as an invalid QVariant, which the loops above test for
        // before inserting.
        default: return {};
    }
}

// Declared ahead because the two functions call each other for nested containers.
nlohmann::json fromVariant(const QVariant& value);

// Qt leaves containers inside a message undecoded as a QDBusArgument. The signature is compared
// before extracting, since reading into a type that does not match gives no usable value.
nlohmann::json fromArgument(const QDBusArgument& argument) {
    const QString signature = argument.currentSignature();
    if (argument.currentType() == QDBusArgument::MapType && signature == QLatin1String("a{sv}")) {
        QVariantMap map;
        argument >> map;
        auto object = nlohmann::json::object();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            nlohmann::json element = fromVariant(it.value());
            // A value of an unsupported type comes back as null and is left out, the counterpart
            // of the nulls dropped when sending.
            if (!element.is_null()) object[utf8(it.key())] = std::move(element);
        }
        return object;
    }
    if (argument.currentType() == QDBusArgument::ArrayType && signature == QLatin1String("av")) {
        QVariantList list;
        argument >> list;
        auto array = nlohmann::json::array();
        for (const auto& v : list) {
            nlohmann::json element = fromVariant(v);
            if (!element.is_null()) array.push_back(std::move(element));
        }
        return array;
    }
    // toVariant() sends lists as "av"; this also accepts a sender that passes a plain string
    // array.
    if (argument.currentType() == QDBusArgument::ArrayType && signature == QLatin1String("as")) {
        QStringList list;
        argument >> list;
        auto array = nlohmann::json::array();
        for (const auto& s : list) array.push_back(utf8(s));
        return array;
    }
    return nullptr;  // a shape the wire form does not use
}

nlohmann::json fromVariant(const QVariant& value) {
    const int type = value.userType();
    // These Qt DBus types have no constant in QMetaType, so they are tested before the switch. A
    // QDBusVariant is a wrapper, unwrapped by recursion until the value itself is reached.
    if (type == qMetaTypeId<QDBusArgument>()) return fromArgument(value.value<QDBusArgument>());
    if (type == qMetaTypeId<QDBusVariant>()) return fromVariant(value.value<QDBusVariant>().variant());
    if (type == qMetaTypeId<QDBusObjectPath>()) return utf8(value.value<QDBusObjectPath>().path());
    switch (type) {
        case QMetaType::QString: return utf8(value.toString());
        case QMetaType::Bool: return value.toBool();
        // Signed integers, and the byte, widen to 64 bits; the unsigned ones below keep their own
        // branch so that values above the signed maximum survive.
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong: return static_cast<std::int64_t>(value.toLongLong());
        case QMetaType::UShort:
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong: return static_cast<std::uint64_t>(value.toULongLong());
        case QMetaType::Double: {
            const double d = value.toDouble();
            // JSON has no NaN or infinity; the null makes the enclosing object or array leave the
            // value out.
            return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
        }
        case QMetaType::QVariantMap: {
            auto object = nlohmann::json::object();
            const QVariantMap map = value.toMap();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                nlohmann::json element = fromVariant(it.value());
                if (!element.is_null()) object[utf8(it.key())] = std::move(element);
            }
            return object;
        }
        case QMetaType::QVariantList: {
            auto array = nlohmann::json::array();
            for (const auto& v : value.toList()) {
                nlohmann::json element = fromVariant(v);
                if (!element.is_null()) array.push_back(std::move(element));
            }
            return array;
        }
        case QMetaType::QStringList: {
            auto array = nlohmann::json::array();
            for (const auto& s : value.toStringList()) array.push_back(utf8(s));
            return array;
        }
        default: return nullptr;
    }
}

// Qt keeps connections by name for the whole process and returns the existing one for a name in
// use, so every private connection needs a new number.
std::atomic<int> connectionCounter{0};

}  // namespace

// Receives the broadcast signal for its bus.
class CrossAppSignalReceiver : public QObject {
    Q_OBJECT
public:
    explicit CrossAppSignalReceiver(std::function<void(const QDBusMessage&)> deliver) : deliver_(std::move(deliver)) {}

public Q_SLOTS:
    // Found by its text in the SLOT() of connect and disconnect: renaming it or changing its
    // parameter breaks the link at run time, not when compiling.
    void onNotification(const QDBusMessage& message) { deliver_(message); }

private:
    std::function<void(const QDBusMessage&)> deliver_;
};

struct QtDBusCrossAppBus::State {
    explicit State(QDBusConnection c) : connection(std::move(c)) {}

    QDBusConnection connection;
    // Empty for the shared session connection, which tells the destructor not to close it.
    QString privateConnectionName;  // set when this object opened the connection
    std::unique_ptr<CrossAppSignalReceiver> receiver;
    bool connected = false;
    // Tells apart subscriptions to the same name; numbers are not reused, so an ended subscription
    // cannot remove a later one.
    std::uint64_t nextId = 1;
    // Notification name to subscription number and handler. There is no lock, so observing, ending
    // a subscription and delivery must not overlap on different threads.
    std::multimap<std::string, std::pair<std::uint64_t, std::shared_ptr<Handler>>> handlers;

    void deliver(const QDBusMessage& message) {
        // Another program may send a signal of the same name with a different body; anything but a
        // string and a map is ignored.
        if (message.signature() != QLatin1String("sa{sv}")) return;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2) return;
        const std::string name = utf8(arguments[0].toString());
        auto [first, last] = handlers.equal_range(name);
        // Leaves before the conversion, so notifications nobody observes cost little.
        if (first == last) return;
        nlohmann::json userInfo = fromVariant(arguments[1]);
        if (!userInfo.is_object()) userInfo = nlohmann::json::object();
        // The sender's unique bus name, which a handler can compare with uniqueName() to recognise
        // its own program's posts.
        const std::string sender = utf8(message.service());
        // A copy: a handler may end its own or another subscription.
        std::vector<std::shared_ptr<Handler>> called;
        for (auto it = first; it != last; ++it) called.push_back(it->second.second);
        // The map's iterators are no longer used here, since a handler may change the map. A
        // handler ended during this round is still called if it was copied; one added is first
        // called for the next message.
        for (const auto& handler : called) (*handler)(name, userInfo, sender);
    }
};

QtDBusCrossAppBus::QtDBusCrossAppBus(Log& log, std::optional<std::string> address) {
    if (address) {
        const QString name = QStringLiteral("tessarine-cross-app-%1").arg(++connectionCounter);
        state_ = std::make_shared<State>(QDBusConnection::connectToBus(qt(*address), name));
        state_->privateConnectionName = name;
    } else {
        state_ = std::make_shared<State>(QDBusConnection::sessionBus());
    }
    // Without a bus the object can still be used: post() and requestName() return false,
    // uniqueName() is empty, flush() returns at once, and handlers are registered but not called.
    if (!state_->connection.isConnected()) {
        const QDBusError error = state_->connection.lastError();
        log.line("⚠️ CrossAppBus: No D-Bus session bus (" +
                 (error.isValid() ? utf8(error.message()) : std::string("not connected")) +
                 "); the companion player will not hear of vocabulary changes until the next start");
        return;
    }
    // The State owns the receiver and the receiver owns this callback, so a shared pointer here
    // would form a cycle and neither would be freed. Locking it keeps the State alive until the
    // delivery ends.
    std::weak_ptr<State> weak = state_;
    state_->receiver = std::make_unique<CrossAppSignalReceiver>([weak](const QDBusMessage& message) {
        if (auto state = weak.lock()) state->deliver(message);
    });
    // The empty service name accepts the signal from any sender; path, interface and member narrow
    // it to this notification.
    state_->connected = state_->connection.connect(QString(), QString::fromLatin1(kPath),
                                                   QString::fromLatin1(kInterface), QString::fromLatin1(kMember),
                                                   state_->receiver.get(), SLOT(onNotification(QDBusMessage)));
    if (!state_->connected)
        log.line("⚠️ CrossAppBus: Cannot listen on the D-Bus session bus: " +
                 utf8(state_->connection.lastError().message()));
}

QtDBusCrossAppBus::~QtDBusCrossAppBus() {
    // The signal is disconnected while the receiver still exists, then the receiver goes, and the
    // connection last. There is no receiver when the constructor found no bus.
    if (state_->receiver) {
        state_->connection.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                      QString::fromLatin1(kMember), state_->receiver.get(),
                                      SLOT(onNotification(QDBusMessage)));
    }
    state_->receiver.reset();
    // Only a connection opened here is closed; the session connection is shared with other users
    // of Qt DBus in the process.
    if (!state_->privateConnectionName.isEmpty()) QDBusConnection::disconnectFromBus(state_->privateConnectionName);
}

bool QtDBusCrossAppBus::isConnected() const { return state_->connection.isConnected(); }

std::string QtDBusCrossAppBus::uniqueName() const {
    return state_->connection.isConnected() ? utf8(state_->connection.baseService()) : std::string();
}

bool QtDBusCrossAppBus::requestName(const std::string& name) {
    if (!state_->connection.isConnected() || state_->connection.interface() == nullptr) return false;
    // With no queueing and no replacement the first program to ask keeps the name, and a second
    // gets false at once instead of waiting for it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        state_->connection.interface()->registerService(qt(name), QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool QtDBusCrossAppBus::post(const std::string& name) { return post(name, nlohmann::json::object()); }

bool QtDBusCrossAppBus::post(const std::string& name, const nlohmann::json& userInfo) {
    if (!state_->connection.isConnected()) return false;
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                      QString::fromLatin1(kMember));
    // Anything but an object is sent as an empty map, so that the body always has the signature
    // deliver() demands.
    const QVariant info = userInfo.is_object() ? toVariant(userInfo) : QVariant(QVariantMap());
    message << qt(name) << info.toMap();
    // True means that the message was queued for sending, not that anyone received it.
    return state_->connection.send(message);
}

// The bus handles one connection's messages in order, so its answer to this call shows that the
// signals posted earlier have reached it. Useful before the program exits.
void QtDBusCrossAppBus::flush() {
    if (!state_->connection.isConnected()) return;
    QDBusMessage roundTrip =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // Blocks the calling thread for at most 2000 ms; the reply is not looked at, so a timeout goes
    // unreported.
    state_->connection.call(roundTrip, QDBus::Block, 2000);
}

Subscription QtDBusCrossAppBus::observe(const std::string& name, Handler handler) {
    const std::uint64_t id = state_->nextId++;
    state_->handlers.emplace(name, std::make_pair(id, std::make_shared<Handler>(std::move(handler))));
    std::weak_ptr<State> weak = state_;
    // Holds a weak pointer, so the subscription may outlive the bus object. Ending it a second
    // time finds no entry and changes nothing.
    return Subscription([weak, name, id] {
        auto state = weak.lock();
        if (!state) return;
        auto [first, last] = state->handlers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            // Several handlers may share the name, so the number picks the one to remove. The loop
            // must stop after the erase, which makes the iterator invalid.
            if (it->second.first == id) {
                state->handlers.erase(it);
                return;
            }
        }
    });
}

}  // namespace tessarine

#include "QtDBusCrossAppBus.moc"
