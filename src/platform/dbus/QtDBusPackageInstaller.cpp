/*
 * Sends one InstallPackageNames call over D-Bus and suspends the coroutine until the reply
 * arrives. A QDBusPendingCallWatcher turns the reply into an optional error text and sets it on a
 * Signal that the coroutine awaits; a text becomes a PackageInstallError. The reply is delivered
 * by the Qt event loop, so that loop must keep running while a request is open.
 */
#include "platform/dbus/QtDBusPackageInstaller.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <climits>
#include <utility>

namespace tessarine {

namespace {

QString qt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::atomic<int> connectionCounter{0};

}  // namespace

struct QtDBusPackageInstaller::State {
    explicit State(QDBusConnection c) : connection(std::move(c)) {}
    QDBusConnection connection;
    QString privateConnectionName;
    std::string desktopId;
};

QtDBusPackageInstaller::QtDBusPackageInstaller(std::string desktopId, std::optional<std::string> address) {
    if (address) {
        // Connection names are process-wide in Qt, so the counter keeps two installers from ending
        // up on the same private connection.
        const QString name = QStringLiteral("tessarine-package-installer-%1").arg(++connectionCounter);
        state_ = std::make_shared<State>(QDBusConnection::connectToBus(qt(*address), name));
        state_->privateConnectionName = name;
    } else {
        state_ = std::make_shared<State>(QDBusConnection::sessionBus());
    }
    state_->desktopId = std::move(desktopId);
}

QtDBusPackageInstaller::~QtDBusPackageInstaller() {
    // The name is empty for the session bus, whose connection is shared in the process and stays
    // open.
    if (!state_->privateConnectionName.isEmpty()) QDBusConnection::disconnectFromBus(state_->privateConnectionName);
}

Async<void> QtDBusPackageInstaller::installPackageNames(std::vector<std::string> packageNames) {
    if (!state_->connection.isConnected()) {
        // lastError() may hold nothing when no bus was reached, hence the fixed text.
        const QDBusError error = state_->connection.lastError();
        throw PackageInstallError(error.isValid() ? utf8(error.message()) : std::string("No D-Bus session bus"));
    }
    QStringList names;
    for (const auto& name : packageNames) names << qt(name);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QString::fromLatin1(kMethod));
    call << names << QString::fromLatin1(kInteraction) << qt(state_->desktopId) << QVariantMap();
    // The learner may take their time to confirm, and the installation its own.
    QDBusPendingCall pending = state_->connection.asyncCall(call, INT_MAX);

    // The answer: none when installed, else the bus's message.
    Signal<std::optional<std::string>> answered;
    // The watcher has no parent and frees itself with deleteLater() once finished, since it can't
    // be deleted directly inside its own signal.
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answered](QDBusPendingCallWatcher* w) mutable {
                         const QDBusMessage reply = w->reply();
                         w->deleteLater();
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             std::string text = utf8(reply.errorMessage());
                             // A D-Bus error may come without a message but has a name, so the
                             // failure text still says something.
                             if (text.empty()) text = utf8(reply.errorName());
                             answered.set(std::move(text));
                         } else {
                             answered.set(std::nullopt);
                         }
                     });
    const std::optional<std::string> failure = co_await answered.wait();
    // Only the local result is used after the wait, not the object's state.
    if (failure) throw PackageInstallError(*failure);
}

}  // namespace tessarine
