/*
 * Finds out whether the desktop offers a tray, over D-Bus and over X11, and calls back when the
 * answer changes. The constructor hooks up the change notices and does a first read. From then on
 * a notice only starts the timer in Watch, whose timeout reads both trays, compares the result
 * with the values before and calls changed_ on a difference. What is reported therefore comes from
 * the last read, not from the notices. Without a session bus or an xcb connection, that half reads
 * as absent and the other still works.
 */
#include "ui/shell/TrayPresence.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace tessarine::ui {

namespace {

// The property call blocks, so this bounds how long one read can hold up the GUI thread in it.
constexpr int kWatcherReplyMs = 3000;

// The screen number of the X display the program runs on (":0.1" → 1).
int trayDisplayScreen() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return 0;
    const std::string name(display);
    const auto colon = name.rfind(':');
    // The search starts at the colon, so a dot in a host name is not taken for the screen's:
    // "a.b:0" gives 0.
    const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
    if (dot == std::string::npos) return 0;
    return std::atoi(name.c_str() + dot + 1);
}

xcb_atom_t trayAtom(xcb_connection_t* connection, const std::string& name) {
    // The 0 has the server create an atom that does not exist yet, so the selection can be watched
    // before a tray has claimed it. The reply is malloc'ed by xcb and freed here.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

// What follows the two trays: the bus name's owner and the watcher's host
// signals, the X events of the tray selection; each change reads again on
// the next turn of the main queue.
struct TrayPresence::Watch final : QAbstractNativeEventFilter {
    explicit Watch(TrayPresence& presence) : self(presence) {
        again.setSingleShot(true);
        // With a single shot of zero length, several notices in one turn end in one read.
        again.setInterval(0);
        QObject::connect(&again, &QTimer::timeout, [this] {
            // The old values are copied first because refresh() overwrites them in place.
            const bool host = self.statusNotifierHost_;
            const QString owner = self.watcherOwner_;
            const std::uint32_t tray = self.xembedTray_;
            self.refresh();
            if (host != self.statusNotifierHost_ || owner != self.watcherOwner_ || tray != self.xembedTray_) {
                if (self.changed_) self.changed_();
            }
        });
    }
    ~Watch() override {
        // Qt keeps a bare pointer to the filter, so it must be taken out before this object goes.
        if (filtering) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || message == nullptr) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, as the MANAGER message is; unmasked, it
        // would match no case.
        switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
                // The announcement names the selection taken in its second value; those for other
                // selections are passed over.
                if (client->type == manager && client->format == 32 && client->data.data32[1] == selection)
                    again.start();
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                if (destroyed->window != 0 && destroyed->window == self.xembedTray_) again.start();
                break;
            }
            default: break;
        }
        // False lets Qt handle the event as well.
        return false;
    }

    TrayPresence& self;
    QTimer again;
    std::unique_ptr<QDBusServiceWatcher> busName;
    xcb_connection_t* connection = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    bool filtering = false;
};

TrayPresence::TrayPresence(std::function<void()> changed)
    : changed_(std::move(changed)), watch_(std::make_unique<Watch>(*this)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watch_->busName = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcherService), bus,
                                                                QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(watch_->busName.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                         [this] { watch_->again.start(); });
        // A host that registers, or goes, after the watcher came.
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            // The signals go straight to the timer's start slot; their arguments are not needed,
            // since the state is read afresh.
            bus.connect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                        QString::fromLatin1(signal), &watch_->again, SLOT(start()));
        }
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            // On other platforms the connection stays null, and readXEmbed() then reports no tray.
            watch_->connection = x11->connection();
        }
    }
    if (watch_->connection != nullptr) {
        // Screen 1, for example, gives _NET_SYSTEM_TRAY_S1.
        watch_->selection = trayAtom(watch_->connection, "_NET_SYSTEM_TRAY_S" + std::to_string(trayDisplayScreen()));
        watch_->manager = trayAtom(watch_->connection, "MANAGER");
        // Qt selects the root window's structure events, which carry the
        // tray manager's MANAGER announcement.
        QCoreApplication::instance()->installNativeEventFilter(watch_.get());
        watch_->filtering = true;
    }
    // This first read does not call changed_; the owner asks for the state itself.
    refresh();
}

// Defined here because unique_ptr needs the complete Watch to delete it.
TrayPresence::~TrayPresence() = default;

void TrayPresence::refresh() {
    readStatusNotifier();
    readXEmbed();
}

void TrayPresence::readStatusNotifier() {
    // Cleared first, so that each early return below leaves "no host".
    statusNotifierHost_ = false;
    watcherOwner_.clear();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return;
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService));
    if (!owner.isValid() || owner.value().isEmpty()) return;
    watcherOwner_ = owner.value();
    // Addressed to the unique name just read, so the answer comes from the owner recorded in
    // watcherOwner_.
    QDBusMessage get =
        QDBusMessage::createMethodCall(watcherOwner_, QString::fromLatin1(kWatcherPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherReplyMs);
    // On an error or a timeout the owner stays recorded while the host reads as absent.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    // Get wraps the property in a variant, hence the two steps to the bool.
    statusNotifierHost_ = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

void TrayPresence::readXEmbed() {
    xembedTray_ = 0;
    if (watch_->connection == nullptr || watch_->selection == XCB_ATOM_NONE) return;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        watch_->connection, xcb_get_selection_owner(watch_->connection, watch_->selection), nullptr);
    if (reply == nullptr) return;
    xembedTray_ = reply->owner;
    std::free(reply);
    if (xembedTray_ == 0) return;
    // Told when the tray's window goes (the tray ends).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The event mask belongs to one window, so it is selected again for the owner found by each
    // read; a restarted tray has a new window.
    xcb_change_window_attributes(watch_->connection, xembedTray_, XCB_CW_EVENT_MASK, &mask);
    // Otherwise the request could wait in xcb's output buffer.
    xcb_flush(watch_->connection);
}

}  // namespace tessarine::ui
