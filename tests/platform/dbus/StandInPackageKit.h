#pragma once
// A stand-in of PackageKit's session service for the tests on a private
// bus: it answers InstallPackageNames of the Modify2 interface at
// /org/freedesktop/PackageKit, recording each call, with success or with
// the error the test sets. serve() puts it on the bus under its name.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

// Answers InstallPackageNames of the Modify2 interface, recording each call,
// with success or with the error the test sets.
class StandInPackageKit final : public QDBusVirtualObject {
public:
    ~StandInPackageKit() override {
        if (served_) QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-packagekit"));
    }

    // On the bus at `address`; false when it could not take the name.
    bool serve(const std::string& address) {
        QDBusConnection service =
            QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("stand-in-packagekit"));
        served_ = true;
        return service.isConnected() &&
               service.registerVirtualObject(QStringLiteral("/org/freedesktop/PackageKit"), this) &&
               service.registerService(QStringLiteral("org.freedesktop.PackageKit"));
    }

    struct Call {
        QStringList packages;
        QString interaction;
        QString desktopId;
        QString signature;
    };

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.PackageKit.Modify2\">"
            "<method name=\"InstallPackageNames\"><arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.PackageKit.Modify2") ||
            message.member() != QLatin1String("InstallPackageNames"))
            return false;
        const auto args = message.arguments();
        Call call;
        call.signature = message.signature();
        if (args.size() == 4) {
            call.packages = args[0].toStringList();
            call.interaction = args[1].toString();
            call.desktopId = args[2].toString();
        }
        calls.push_back(call);
        if (refusal)
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.PackageKit.Modify2.Cancelled"), *refusal));
        else
            connection.send(message.createReply());
        return true;
    }

    std::vector<Call> calls;
    std::optional<QString> refusal;

private:
    bool served_ = false;
};

}  // namespace tessarine::testsupport
