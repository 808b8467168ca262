#include "support/PrivateKeyringSession.h"

#include "support/ChildProcess.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <stdexcept>

namespace tessarine::testsupport {

std::optional<std::string> PrivateKeyringSession::missingProgram() {
    if (auto missing = PrivateSessionBus::missingProgram()) return missing;
    if (!findExecutable("gnome-keyring-daemon"))
        return std::string("gnome-keyring-daemon is not installed; scripts/setup installs it (package gnome-keyring)");
    return std::nullopt;
}

PrivateKeyringSession::PrivateKeyringSession() : bus_(kStartKeyring) {
    // The process keeps its session-bus connection; when this private bus
    // goes away at the end, that must not end the process.
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    } else {
        const std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot reach the private session bus: " + message);
    }
}

PrivateKeyringSession::~PrivateKeyringSession() { secret_service_disconnect(); }

}  // namespace tessarine::testsupport
