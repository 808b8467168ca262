/*
 * Looks up and follows the owners of bus names over one connection, held in a State that the
 * object shares out only weakly. owner() asks once and waits for the reply, while watch() keeps
 * one QDBusServiceWatcher per call in a map under a fresh id. The Subscription it returns erases
 * that id through a weak pointer, so it may be ended after the object is gone.
 */
#include "platform/dbus/QtDBusNameWatcher.h"
#include "platform/dbus/QtText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

namespace tessarine {

namespace {

using dbus::qt;
using dbus::utf8;

std::atomic<int> nameWatcherConnectionCounter{0};

}  // namespace

struct QtDBusNameWatcher::State {
    explicit State(QDBusConnection c) : connection(std::move(c)) {}
    QDBusConnection connection;
    QString privateConnectionName;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::unique_ptr<QDBusServiceWatcher>> watchers;
};

QtDBusNameWatcher::QtDBusNameWatcher(std::optional<std::string> address) {
    if (address) {
        // Qt looks connections up by name across the whole process, so each private one needs its
        // own: the first is "tessarine-bus-names-1".
        const QString name = QStringLiteral("tessarine-bus-names-%1").arg(++nameWatcherConnectionCounter);
        state_ = std::make_shared<State>(QDBusConnection::connectToBus(qt(*address), name));
        state_->privateConnectionName = name;
    } else {
        state_ = std::make_shared<State>(QDBusConnection::sessionBus());
    }
}

QtDBusNameWatcher::~QtDBusNameWatcher() {
    state_->watchers.clear();
    // Only a connection opened here is closed; the session bus connection is shared with other Qt
    // users in the process.
    if (!state_->privateConnectionName.isEmpty()) QDBusConnection::disconnectFromBus(state_->privateConnectionName);
}

std::optional<std::string> QtDBusNameWatcher::owner(const std::string& name) const {
    if (!state_->connection.isConnected() || state_->connection.interface() == nullptr) return std::nullopt;
    const QDBusReply<QString> reply = state_->connection.interface()->serviceOwner(qt(name));
    // A name without an owner comes back as an error reply, so it ends here too.
    if (!reply.isValid() || reply.value().isEmpty()) return std::nullopt;
    return utf8(reply.value());
}

Subscription QtDBusNameWatcher::watch(const std::string& name, Handler handler) {
    if (!state_->connection.isConnected()) return Subscription();
    auto watcher =
        std::make_unique<QDBusServiceWatcher>(qt(name), state_->connection, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                     [handler = std::move(handler)](const QString&, const QString&, const QString& newOwner) {
                         // Qt reports a vanished owner as an empty string, which handlers get as
                         // nullopt.
                         if (newOwner.isEmpty())
                             handler(std::nullopt);
                         else
                             handler(utf8(newOwner));
                     });
    const std::uint64_t id = state_->nextId++;
    state_->watchers.emplace(id, std::move(watcher));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
        if (auto state = weak.lock()) state->watchers.erase(id);
    });
}

}  // namespace tessarine
