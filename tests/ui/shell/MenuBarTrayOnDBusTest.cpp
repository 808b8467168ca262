// The real tray item: the probe program shows it on a private X server
// (xcb) and a private session bus, where this test plays the desktop's
// tray with a minimal org.kde.StatusNotifierWatcher of its own (it takes
// the item's registration and says a host is there), then reads the item's
// tooltip and icon and its menu over D-Bus, opens the menu and chooses an
// item as a tray host would. Without a watcher the stand-in window shows;
// a watcher that comes later gets the item and the window goes, and it
// comes back when the watcher goes. A left click (the host's Activate)
// opens the menu next to the pointer, whole; the host's opening of the
// menu, and a change of what it shows, leave its items in place.
// Under KDE Plasma (plasmashell and kded5 under kwin_x11) the item shows in
// the panel's tray; a left click on it there opens the program's menu above
// the panel, a right click the panel's own rendering of the same menu, and
// an item chosen in either reaches the program.

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"
#include "support/TempDir.h"
#include "support/XfcePanel.h"
#include "support/XvfbDisplay.h"
#include "ui/QtTestApplication.h"
#include "support/FileText.h"
#include "support/PlasmaShell.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <csignal>
#include <optional>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine::ui {
namespace {

using testsupport::PrivateSessionBus;
using testsupport::XvfbDisplay;

// These names serve both ways: this test owns the watcher's name and path when it plays the tray,
// and calls them when a real panel does.
constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The watcher's side of the StatusNotifierItem protocol, as far as an item
// needs it to register: its methods, its three properties, a host present.
class StatusNotifierWatcher final : public QDBusVirtualObject {
public:
    // A record of the registrations in the order they came: nothing is taken out when an item
    // goes. It is filled by handleMessage(), which runs while this process handles Qt events, so a
    // test must wait with runQtEventsUntil() before it reads the list.
    QStringList items;

    // This text only describes the interface to callers that ask for it; the answers come from
    // handleMessage(). A method or property added in one place has to be added in the other.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // Messages for the watcher's path arrive here undecoded. True means that the message was dealt
    // with, including its reply; on false QtDBus answers the caller with an error, so no caller is
    // left waiting.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String(kWatcherService)) {
            if (member == QLatin1String("RegisterStatusNotifierItem")) {
                // A call from ":1.7" with "/Item" is kept as ":1.7/Item", while a service name is
                // kept as it came. The tests use the entry as the bus name for their own calls to
                // the item. A call without arguments would give an empty string.
                QString service = message.arguments().value(0).toString();
                // An object path alone stands for the caller's own connection.
                if (service.startsWith('/')) service = message.service() + service;
                items << service;
                connection.send(message.createReply());
                // The reply answers the caller alone; the signal tells everyone else on the bus
                // that listens for new items.
                QDBusMessage signal = QDBusMessage::createSignal(kWatcherPath, kWatcherService,
                                                                 QStringLiteral("StatusNotifierItemRegistered"));
                signal << service;
                connection.send(signal);
                return true;
            }
            if (member == QLatin1String("RegisterStatusNotifierHost")) {
                // A host is acknowledged but not recorded, since the property below already says
                // that one is there.
                connection.send(message.createReply());
                return true;
            }
            return false;
        }
        if (message.interface() == QLatin1String(kProperties)) {
            // Built anew for each message, so it holds the items registered so far. The protocol
            // version is a plain int and the items a string list, to match the types "i" and "as"
            // in the introspection text.
            const QVariantMap all{{QStringLiteral("RegisteredStatusNotifierItems"), items},
                                  {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                  {QStringLiteral("ProtocolVersion"), 0}};
            if (member == QLatin1String("Get")) {
                // Argument 0 of Get is the interface asked about, argument 1 the property's name.
                const QString name = message.arguments().value(1).toString();
                if (!all.contains(name)) return false;
                // Get has to return a variant, so the value is wrapped in a QDBusVariant; without
                // it a bare string list or bool would be sent. GetAll below needs no wrapping,
                // because a QVariantMap is sent with each value as a variant.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
                return true;
            }
            if (member == QLatin1String("GetAll")) {
                connection.send(message.createReply(QVariant::fromValue(all)));
                return true;
            }
        }
        // Reached by other interfaces and by property calls such as Set, which the caller gets
        // back as an error.
        return false;
    }
};

using testsupport::readAll;

// One node of the menu as the host receives it; the root is a node too, whose children are the
// rows. The id is what a host sends back to choose a row.
struct MenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    bool hasIcon = false;
    QString shortcut;
    std::vector<MenuEntry> children;
};

// A node is sent as a structure of id, property map and an array of children, and each child is a
// variant holding the same structure. The argument is read as a stream, so the reads must come in
// exactly that order and each begin needs its end. The function calls itself for each child, so
// the whole tree comes back from one reply.
MenuEntry readLayout(const QDBusArgument& argument) {
    MenuEntry entry;
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // QtDBus leaves a structure it has no registered type for as a QDBusArgument inside the
        // variant, which is just what the next level of the recursion reads from.
        entry.children.push_back(readLayout(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    entry.label = properties.value(QStringLiteral("label")).toString();
    // A separator is given a dash as its label, so that the lists of labels compared in the tests
    // show where the separators are.
    if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) entry.label = "—";
    // The menu protocol leaves out properties that have their default value, so a row without
    // "enabled" is an enabled one.
    entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    // An icon can come as picture data or as a theme name; either counts.
    entry.hasIcon =
        properties.contains(QStringLiteral("icon-data")) || properties.contains(QStringLiteral("icon-name"));
    if (properties.contains(QStringLiteral("shortcut"))) {
        // A shortcut is a list of chords, each a list of key names: one chord of "Control" and "A"
        // becomes "Control+A". With several chords the last is kept.
        const QDBusArgument keys = properties.value(QStringLiteral("shortcut")).value<QDBusArgument>();
        keys.beginArray();
        while (!keys.atEnd()) {
            QStringList chord;
            keys >> chord;
            entry.shortcut = chord.join('+');
        }
        keys.endArray();
    }
    return entry;
}

// Three processes meet here: the bus and the X server are private to the test, the probe is a
// child process connected to both, and this process plays the desktop. The tests learn what the
// probe does from its log, over D-Bus and from its windows on the X server.
class MenuBarTrayOnDBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        uitest::application();
        session = std::make_unique<PrivateSessionBus>();
        display = std::make_unique<XvfbDisplay>();
        // The connection is opened by address under a name of its own, and not as Qt's session
        // bus, so the watcher's name is claimed on the private bus and not on the desktop the
        // tests run on.
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(session->address()), QStringLiteral("tray-host")));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override {
        // The probe ends first, while the watcher, the bus and the display it uses are still
        // there.
        probe.reset();
        // TearDown also runs after a skipped SetUp, and then there is no connection.
        if (connection) {
            connection->unregisterObject(kWatcherPath);
            connection->unregisterService(kWatcherService);
            QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
        }
    }

    void registerWatcher() {
        // The object comes before the name: the probe reacts to the name appearing and may call
        // the path at once, so the object must already answer.
        ASSERT_TRUE(connection->registerVirtualObject(kWatcherPath, &watcher));
        ASSERT_TRUE(connection->registerService(kWatcherService));
    }
    // Starts the probe; waits (running this side's D-Bus) for its mode line.
    std::string startProbe(std::vector<std::string> arguments, const std::string& platform = "xcb") {
        // The child gets the private display and bus through its environment; the platform is set
        // explicitly so that one test can run it offscreen.
        testsupport::Environment environment = display->clientEnvironment();
        environment.emplace_back("QT_QPA_PLATFORM", platform);
        environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", session->address());
        // The arguments were taken by value, so the program's path can be put in front of them.
        arguments.insert(arguments.begin(), TESSARINE_TRAY_PROBE);
        probe = std::make_unique<testsupport::ChildProcess>(arguments, environment, dir / "probe.log");
        std::string mode;
        // This has to run Qt events and not just sleep: the probe may register with the watcher
        // while it starts, and the watcher lives in this process and answers only when events are
        // handled.
        testsupport::runQtEventsUntil(
            [&] {
                // The log is read whole at each look. The wait also ends when the probe exits, and
                // the caller then gets "none: " with the log, so a failed comparison with "tray"
                // or "window" prints the reason.
                const std::string output = readAll(dir / "probe.log");
                if (output.find("mode tray") != std::string::npos) mode = "tray";
                if (output.find("mode window") != std::string::npos) mode = "window";
                return !mode.empty() || !probe->isRunning();
            },
            std::chrono::seconds(60));
        return mode.empty() ? "none: " + readAll(dir / "probe.log") : mode;
    }
    // The probe's menu window "Tessarine AI", shown; none otherwise.
    std::optional<std::uint32_t> shownMenuWindow() {
        // A probe window is told from its other windows by its title, so a change of that title in
        // the program needs a change here.
        for (const std::uint32_t window : display->windowsOfProcess(probe->pid()))
            if (display->title(window) == "Tessarine AI") return window;
        return std::nullopt;
    }
    bool probeSaid(const std::string& line) {
        // The search covers the log from its beginning, so a line written before the call counts
        // too. It can tell that something was said, not that it was said again; a test that needs
        // a repeat has to count.
        return testsupport::runQtEventsUntil([&] { return readAll(dir / "probe.log").find(line) != std::string::npos; },
                                             std::chrono::seconds(90));
    }
    QVariant itemProperty(const QString& service, const char* name) {
        // The call blocks until the probe answers. An error gives an invalid QVariant, and
        // structured values come back as a QDBusArgument for the caller to unpack.
        QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"), kProperties,
                                                          QStringLiteral("Get"));
        get << QString::fromLatin1(kItemInterface) << QString::fromLatin1(name);
        const QDBusMessage reply = connection->call(get);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QString toolTipText(const QString& service) {
        const QDBusArgument tip = itemProperty(service, "ToolTip").value<QDBusArgument>();
        // A tooltip is an icon name, an array of pictures, a title and a text, in that order. The
        // pictures are not used, but have to be read through to get to the two strings behind
        // them.
        QString iconName, title, text;
        tip.beginStructure();
        tip >> iconName;
        tip.beginArray();
        while (!tip.atEnd()) {
            int width = 0, height = 0;
            QByteArray data;
            tip.beginStructure();
            tip >> width >> height >> data;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        // Joined with nothing between them, so the tests check the text as one, however the item
        // divides it into title and text.
        return title + text;
    }
    MenuEntry menuLayout(const QString& service, const QString& path) {
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                          QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 means every level and the empty list asks for all
        // properties, so submenus come with the same reply.
        get << 0 << -1 << QStringList();
        const QDBusMessage reply = connection->call(get);
        // A failed call gives an entry without children, which the size checks in the tests then
        // catch.
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        // Argument 0 of the reply is the layout's revision; the tree is argument 1.
        return readLayout(reply.arguments().value(1).value<QDBusArgument>());
    }
    // The ids of the menu's items and their labels, depth first.
    static std::vector<std::pair<int, QString>> flatten(const MenuEntry& entry) {
        // A submenu's rows follow directly after the row that opens it, and the root is left out.
        // Thirteen rows, one of them with a submenu of three, give 16 pairs.
        std::vector<std::pair<int, QString>> out;
        for (const MenuEntry& child : entry.children) {
            out.emplace_back(child.id, child.label);
            for (auto& inner : flatten(child)) out.push_back(std::move(inner));
        }
        return out;
    }
    // The reply is waited for but not looked at: a call the probe refuses shows up in the check
    // that follows, not here.
    void menuCall(const QString& service, const QString& path, const QString& member, const QVariantList& arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"), member);
        call.setArguments(arguments);
        connection->call(call);
    }

    // Members are destroyed in reverse order, so the folder, which holds the log, goes last, after
    // the probe that writes it and the bus and display it runs on.
    testsupport::TempDir dir;
    std::unique_ptr<PrivateSessionBus> session;
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<QDBusConnection> connection;
    StatusNotifierWatcher watcher;
    std::unique_ptr<testsupport::ChildProcess> probe;
};

// The rows of one level only, unlike flatten(), which goes down into the submenus.
std::vector<QString> labels(const MenuEntry& entry) {
    std::vector<QString> out;
    for (const MenuEntry& child : entry.children) out.push_back(child.label);
    return out;
}

TEST_F(MenuBarTrayOnDBus, ItemRegistersWithItsTooltipIconAndMenu) {
    // The watcher is there before the probe starts, so the program is expected to choose the tray
    // from the beginning.
    registerWatcher();
    ASSERT_EQ(startProbe({"--capturing"}), "tray");
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return !watcher.items.isEmpty(); }, std::chrono::seconds(10)))
        << readAll(dir / "probe.log");
    const QString service = watcher.items.first();

    // Only the beginning and the end of the tooltip are fixed; what stands between them is left
    // open.
    EXPECT_TRUE(toolTipText(service).endsWith(QStringLiteral(" · en écoute"))) << toolTipText(service).toStdString();
    EXPECT_TRUE(toolTipText(service).startsWith(QStringLiteral("Tessarine AI · ")));
    // The icon is an array of pictures, each a width, a height and its bytes. With no picture in
    // it the largest height stays 0 and the check below fails.
    const QDBusArgument pixmaps = itemProperty(service, "IconPixmap").value<QDBusArgument>();
    int largest = 0;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> data;
        pixmaps.endStructure();
        largest = std::max(largest, height);
    }
    pixmaps.endArray();
    EXPECT_GT(largest, 0) << "the item carries its picture";

    const QString menuPath = itemProperty(service, "Menu").value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    // The host opens the menu: it is made again first.
    menuCall(service, menuPath, QStringLiteral("AboutToShow"), {0});
    EXPECT_TRUE(probeSaid("aboutToShow"));
    // The layout is read after AboutToShow has been handled, so the ids used for the clicks below
    // belong to the menu as it is now.
    const MenuEntry root = menuLayout(service, menuPath);
    // An ASSERT, because the rows are addressed by index from here on: 3 is the pause item and 6
    // the submenu of models.
    ASSERT_GE(root.children.size(), 13u) << "two header lines, then the items";
    EXPECT_EQ(root.children[0].label, "En écoute");
    EXPECT_FALSE(root.children[0].enabled);
    EXPECT_TRUE(root.children[0].hasIcon) << "the mascot";
    EXPECT_TRUE(root.children[1].label.endsWith(QStringLiteral(" · Parakeet"))) << root.children[1].label.toStdString();
    EXPECT_FALSE(root.children[1].enabled);
    // The second row's label is put into the expected list from the menu itself, since its
    // beginning is not fixed; its end was checked above. The other rows must match in text and
    // order.
    EXPECT_EQ(labels(root),
              (std::vector<QString>{"En écoute", root.children[1].label, "—", "Mettre en pause les sous-titres",
                                    "Afficher les sous-titres", "—", "IA : Parakeet", "—", "Mon vocabulaire",
                                    "Réglages…", "Ouvrir Tessarine Player", "—", "Quitter Tessarine AI"}));
    EXPECT_EQ(root.children[3].shortcut, "Control+A");
    EXPECT_EQ(labels(root.children[6]), (std::vector<QString>{"Parakeet", "—", "Gérer les modèles…"}));

    // Choosing "Mettre en pause les sous-titres" as the host does.
    menuCall(service, menuPath, QStringLiteral("Event"),
             {root.children[3].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    // The line is matched up to its end, so that a longer number beginning with 1 does not pass.
    // The blank before the end is where the model's name stands in the other choice.
    EXPECT_TRUE(probeSaid("chosen 1 \n")) << readAll(dir / "probe.log");
    // The method takes an id, an event name, a variant and an unsigned time, and the types have to
    // match: hence the empty string wrapped as a variant, and 0u where a plain 0 would be sent as
    // a signed number.
    menuCall(
        service, menuPath, QStringLiteral("Event"),
        {root.children[6].children[0].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    EXPECT_TRUE(probeSaid("chosen 3 parakeet-v3\n")) << readAll(dir / "probe.log");
}

TEST_F(MenuBarTrayOnDBus, AWatcherThatComesAfterTheStartGetsTheItemAndTheWindowComesBackWhenItGoes) {
    ASSERT_EQ(startProbe({}), "window");
    EXPECT_TRUE(probeSaid("🪟 Tessarine: no tray on this desktop: the menu is in the window \"Tessarine AI\""))
        << readAll(dir / "probe.log");
    // The log line alone would not prove it: the window is looked for on the X server as well.
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return shownMenuWindow().has_value(); }))
        << "the menu window does not show";

    // The panel's tray starts (a login where the program came first).
    registerWatcher();
    EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return !watcher.items.isEmpty(); }))
        << "the item never registered with the watcher that came later:\n"
        << readAll(dir / "probe.log");
    EXPECT_TRUE(probeSaid("🪟 Tessarine: a tray came: the menu is in the tray (StatusNotifierItem)"))
        << readAll(dir / "probe.log");
    EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return !shownMenuWindow().has_value(); }))
        << "the menu window stays beside the tray item";
    // The check above is an EXPECT and does not stop the test, so an empty list is possible here
    // and first() must not be called on it.
    if (!watcher.items.isEmpty()) {
        EXPECT_TRUE(toolTipText(watcher.items.first()).startsWith(QStringLiteral("Tessarine AI · ")));
    }

    // The panel ends: the menu goes back into its window.
    connection->unregisterService(kWatcherService);
    // Just the bus name was given up; the object stays registered until TearDown. It is therefore
    // the loss of the name that the program has to notice.
    EXPECT_TRUE(probeSaid("🪟 Tessarine: the tray went: the menu is in the window \"Tessarine AI\""))
        << readAll(dir / "probe.log");
    EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return shownMenuWindow().has_value(); }))
        << "the menu window does not come back";
}

// The real desktop's tray: Xfce's panel, started after the program.
TEST_F(MenuBarTrayOnDBus, AnXfcePanelStartedAfterTheProgramTakesTheItem) {
    // This test registers no watcher of its own: the panel brings one, and the name can have only
    // one owner.
    if (const auto missing = testsupport::XfcePanel::missingProgram()) GTEST_SKIP() << *missing;
    ASSERT_EQ(startProbe({}), "window");
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return shownMenuWindow().has_value(); }))
        << "the menu window does not show";
    // The panel gets the same display and bus as the probe; this is how the two find each other.
    auto panel =
        std::make_unique<testsupport::XfcePanel>(display->clientEnvironment(), session->address(), dir / "panel.log");
    // Matched without the kind of tray in brackets, which the next step reads from the log.
    EXPECT_TRUE(probeSaid("🪟 Tessarine: a tray came: the menu is in the tray"))
        << readAll(dir / "probe.log") << "\npanel:\n"
        << readAll(dir / "panel.log");
    // There is a watcher's list to ask for only when the program says that it used
    // StatusNotifierItem; with another kind of tray this step is passed over.
    if (readAll(dir / "probe.log").find("(StatusNotifierItem)") != std::string::npos) {
        // Registered with the panel's own watcher.
        EXPECT_TRUE(testsupport::runQtEventsUntil([&] {
            // The panel's watcher is in another process, so its list is read over D-Bus. An error
            // or an empty list keeps the wait going, as the registration may come a little later
            // than the log line.
            QDBusMessage get =
                QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kProperties, QStringLiteral("Get"));
            get << QString::fromLatin1(kWatcherService) << QStringLiteral("RegisteredStatusNotifierItems");
            const QDBusMessage reply = connection->call(get);
            return reply.type() == QDBusMessage::ReplyMessage &&
                   !reply.arguments().value(0).value<QDBusVariant>().variant().toStringList().isEmpty();
        })) << "the panel's watcher has no item";
    }
    EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return !shownMenuWindow().has_value(); }))
        << "the menu window stays beside the panel's tray";

    // Stopping the panel takes its tray away, and the program has to fall back to its window
    // without being restarted.
    panel->stop();
    EXPECT_TRUE(probeSaid("🪟 Tessarine: the tray went: the menu is in the window \"Tessarine AI\""))
        << readAll(dir / "probe.log");
    EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return shownMenuWindow().has_value(); }))
        << "the menu window does not come back";
}

TEST_F(MenuBarTrayOnDBus, ALeftClickOpensTheWholeMenuNextToTheItem) {
    // The pointer has to be moved for real, because the menu is placed by where the pointer is;
    // the click itself is sent over D-Bus.
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    registerWatcher();
    ASSERT_EQ(startProbe({}), "tray");
    EXPECT_TRUE(probeSaid("🪟 Tessarine: the menu is in the tray (StatusNotifierItem)"))
        << readAll(dir / "probe.log");
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return !watcher.items.isEmpty(); })) << readAll(dir / "probe.log");
    const QString service = watcher.items.first();
    struct Click {
        const char* where;
        int x;
        int y;
    };
    // The item in a panel at the bottom right, then at the top left.
    for (const Click& click : {Click{"bottom right", 1250, 790}, Click{"top left", 20, 8}}) {
        // Names the corner in each failure message, as both rounds run the same checks.
        SCOPED_TRACE(click.where);
        // With --sync the command returns only once the pointer has moved, so the menu cannot be
        // placed by the old position.
        const auto moved = testsupport::runProcess(
            {"xdotool", "mousemove", "--sync", std::to_string(click.x), std::to_string(click.y)},
            display->clientEnvironment(), std::chrono::seconds(10));
        ASSERT_TRUE(moved.succeeded()) << moved.output;
        // The host's left click.
        QDBusMessage activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                               kItemInterface, QStringLiteral("Activate"));
        activate << click.x << click.y;
        connection->call(activate);
        // The frame is taken at the first sight of the popup and kept, to be compared with the
        // settled one. A menu that opens small or elsewhere and then jumps is caught by the
        // difference.
        std::optional<XvfbDisplay::Frame> first;
        ASSERT_TRUE(testsupport::runQtEventsUntil([&] {
            const auto popups = display->popupsOfProcess(probe->pid());
            if (!popups.empty()) first = display->frame(popups.front());
            return first.has_value();
        })) << "no menu opened:\n"
            << readAll(dir / "probe.log");
        const auto popups = display->popupsOfProcess(probe->pid());
        ASSERT_FALSE(popups.empty());
        const auto settled = display->settledFrame(popups.front());
        ASSERT_TRUE(settled);
        // Mapped at its final size and place, whole, with every item.
        EXPECT_EQ(*first, *settled);
        // QRect's bottom() and right() are the last row and column inside it, hence the +1 below
        // and 1279 on a screen 1280 wide. At row 790 a menu opening upwards ends at row 789; at
        // row 8 one opening downwards starts at row 9. At column 1250 there is no room to the
        // right, so the menu slides until its right side is 1279.
        const QRect menu(settled->x, settled->y, settled->width, settled->height);
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(menu));
        EXPECT_GT(menu.height(), 200);
        // Next to the item: its edge at the pointer's row, its side at the
        // pointer or slid along the screen's edge.
        EXPECT_TRUE(menu.bottom() + 1 == click.y || menu.top() == click.y + 1)
            << menu.top() << " to " << menu.bottom() << ", the pointer at " << click.y;
        EXPECT_TRUE(menu.left() == click.x || menu.right() == 1279)
            << menu.left() << " to " << menu.right() << ", the pointer at " << click.x;
        // Closed (Escape), as a learner leaves a menu.
        const auto escaped = testsupport::runProcess({"xdotool", "key", "Escape"}, display->clientEnvironment(),
                                                     std::chrono::seconds(10));
        ASSERT_TRUE(escaped.succeeded()) << escaped.output;
        // The popup has to be gone before the next round, which takes the first popup it sees for
        // the new menu.
        EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return display->popupsOfProcess(probe->pid()).empty(); }));
    }
}

TEST_F(MenuBarTrayOnDBus, UnderKdePlasmaTheItemShowsInThePanelAndBothClicksOpenAMenuThatWorks) {
    if (const auto missing = testsupport::PlasmaShell::missingProgram()) GTEST_SKIP() << *missing;
    if (const auto missing = XvfbDisplay::missingWindowManager(XvfbDisplay::WindowManager::kwin))
        GTEST_SKIP() << *missing;
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    // The plain display of SetUp is replaced by one with KWin and compositing. This must happen
    // before the probe starts, since it gets its display from here; the private bus stays the
    // same.
    display = std::make_unique<XvfbDisplay>(
        XvfbDisplay::Options{.windowManager = true, .manager = XvfbDisplay::WindowManager::kwin, .compositor = true});
    // Being local to the test, Plasma ends when the test body does, before TearDown ends the
    // probe.
    testsupport::PlasmaShell plasma(display->clientEnvironment(), session->address(), dir.path());
    // The panel's tray is there once it has registered as the watcher's host.
    const auto hostThere = [&] {
        // While no watcher owns the name yet the call fails, which counts as no host, and the wait
        // goes on.
        QDBusMessage get =
            QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kProperties, QStringLiteral("Get"));
        get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = connection->call(get);
        return reply.type() == QDBusMessage::ReplyMessage &&
               reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    };
    // The wait also ends when Plasma exits, so a crash is reported at once and not after two
    // minutes; the second look at isRunning() tells the two endings apart.
    ASSERT_TRUE(
        testsupport::runQtEventsUntil([&] { return hostThere() || !plasma.isRunning(); }, std::chrono::seconds(120)) &&
        plasma.isRunning())
        << "Plasma's tray did not come:\n"
        << plasma.log();
    // Started only now that a host is there, so the program has to choose the tray at its start.
    ASSERT_EQ(startProbe({}), "tray") << plasma.log();

    // The item's icon (the program's own, its purple 0x5b4bdb) in the panel
    // along the screen's bottom edge: where it is drawn.
    constexpr int kStrip = 80;
    // Kept in screen coordinates, since the pointer is moved there later.
    std::optional<QPoint> icon;
    const auto findIcon = [&] {
        // Only the lowest 80 rows are read, 720 to 799, so the same purple elsewhere on the screen
        // does not count.
        const auto strip = display->grabPixels(0, 800 - kStrip, 1280, kStrip);
        long long sumX = 0, sumY = 0, count = 0;
        for (int y = 0; y < strip.height; ++y) {
            for (int x = 0; x < strip.width; ++x) {
                const std::uint32_t c = strip.at(x, y);
                // Each channel may differ by 8, which leaves room for scaling and blending: 0x5b
                // is 91, so red from 83 to 99 is accepted.
                const auto near = [](int value, int wanted) { return std::abs(value - wanted) <= 8; };
                if (near(static_cast<int>(c >> 16 & 0xff), 0x5b) && near(static_cast<int>(c >> 8 & 0xff), 0x4b) &&
                    near(static_cast<int>(c & 0xff), 0xdb)) {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
            }
        }
        // Fewer than 40 matching pixels are not taken for the icon, and the wait tries again with
        // a new picture.
        if (count < 40) return false;
        // The place is the average of the matching pixels: 400 of them with a sum of 480000 across
        // and 16000 down give column 1200 and row 720 + 40 = 760. This takes the purple in the
        // strip to be a single patch.
        icon = QPoint(static_cast<int>(sumX / count), 800 - kStrip + static_cast<int>(sumY / count));
        return true;
    };
    ASSERT_TRUE(testsupport::runQtEventsUntil(findIcon, std::chrono::seconds(60)))
        << "the item does not show in the panel:\n"
        << readAll(dir / "probe.log") << "\n"
        << plasma.log();
    std::cout << "the item shows in Plasma's panel at " << icon->x() << "," << icon->y() << "\n";
    const std::string clickAt = std::to_string(icon->x()) + " " + std::to_string(icon->y());
    // Returns an AssertionResult and not a bool, so that ASSERT_TRUE prints the command's output
    // and whether it failed or ran out of time.
    const auto xdotool = [&](const std::vector<std::string>& words) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), words.begin(), words.end());
        const auto result = testsupport::runProcess(argv, display->clientEnvironment(), std::chrono::seconds(60));
        if (result.succeeded()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "xdotool " << (result.timedOut ? "did not end in 60 s" : "failed")
                                             << " (exit " << result.exitCode << "): " << result.output;
    };
    // The choices are counted because the log keeps those of the first round: searching it for
    // "chosen " would succeed at once in the second.
    const auto chosenCount = [&] {
        const std::string log = readAll(dir / "probe.log");
        int n = 0;
        for (std::size_t at = log.find("chosen "); at != std::string::npos; at = log.find("chosen ", at + 1)) ++n;
        return n;
    };

    struct Click {
        const char* name;
        const char* button;
        // Whose menu opens: the program's own (a popup of the probe), or
        // the panel's (a popup of plasmashell).
        bool programsMenu;
    };
    for (const Click& click : {Click{"left click", "1", true}, Click{"right click", "3", false}}) {
        SCOPED_TRACE(click.name);
        // Taken before the click, so that a choice made in this round raises the count above it.
        const int chosenBefore = chosenCount();
        ASSERT_TRUE(xdotool(
            {"mousemove", "--sync", std::to_string(icon->x()), std::to_string(icon->y()), "click", click.button}));
        std::optional<XvfbDisplay::Frame> menu;
        // The process that owns the popup tells which of the two menus opened, as both have the
        // same items.
        const pid_t owner = click.programsMenu ? probe->pid() : plasma.shellPid();
        const bool opened = testsupport::runQtEventsUntil([&] {
            for (const std::uint32_t popup : display->popupsOfProcess(owner)) {
                const auto frame = display->frame(popup);
                // Popups up to 150 high are passed over, so a small one does not end the wait in
                // place of the menu.
                if (frame && frame->height > 150) menu = frame;
            }
            return menu.has_value();
        });
        ASSERT_TRUE(opened) << "no menu opened at " << clickAt << ":\n" << readAll(dir / "probe.log");
        // Above the panel, near the item, whole on the screen.
        EXPECT_LE(menu->y + menu->height, icon->y());
        // The menu's lower edge must lie between row 720 and the icon's row: it reaches down to
        // the panel but does not cover the icon's centre.
        EXPECT_GE(menu->y + menu->height, 800 - kStrip);
        EXPECT_GE(menu->x, 0);
        EXPECT_LE(menu->x + menu->width, 1280);
        // The middle of the menu may be up to 400 away from the icon: a menu 300 wide at column
        // 900 has its middle at 1050, which is 150 from an icon at 1200.
        EXPECT_LE(std::abs(menu->x + menu->width / 2 - icon->x()), 400);
        std::cout << click.name << ": menu " << menu->width << "x" << menu->height << " at " << menu->x << ","
                  << menu->y << "\n";
        // Its first item, from the keyboard, as a learner might.
        ASSERT_TRUE(xdotool({"key", "--delay", "150", "Down", "Return"}));
        // Any new choice will do here: the check is that the menu's way back to the program works,
        // not which item was first.
        EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return chosenCount() > chosenBefore; }))
            << "the item chosen did not reach the program:\n"
            << readAll(dir / "probe.log");
        // Without this the second round could start while the first menu still holds the mouse and
        // the keyboard.
        EXPECT_TRUE(testsupport::runQtEventsUntil([&] { return display->popupsOfProcess(owner).empty(); }));
    }
}

TEST_F(MenuBarTrayOnDBus, TheHostFindsTheSameItemsWhenItOpensTheMenuAndAfterAChange) {
    registerWatcher();
    ASSERT_EQ(startProbe({}), "tray");
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return !watcher.items.isEmpty(); })) << readAll(dir / "probe.log");
    const QString service = watcher.items.first();
    const QString menuPath = itemProperty(service, "Menu").value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    // Pairs of id and label are kept, so the comparison after AboutToShow finds a row that was
    // renumbered as well as one that was renamed.
    const auto before = flatten(menuLayout(service, menuPath));
    ASSERT_GE(before.size(), 13u);

    // Opened by the host: made again from the same state, it keeps its
    // items (a host that laid it out already keeps its size and place).
    menuCall(service, menuPath, QStringLiteral("AboutToShow"), {0});
    ASSERT_TRUE(probeSaid("aboutToShow"));
    // A host addresses rows by id. Had the ids been given out anew, a click on a layout it had
    // already read would name a row that no longer exists.
    EXPECT_EQ(flatten(menuLayout(service, menuPath)), before);

    // The subtitles start: the same items, with their new titles.
    ::kill(probe->pid(), SIGUSR1);
    // The signal makes the probe change its state, and the log line says that it has; the menu on
    // the bus may still be the old one for a moment.
    ASSERT_TRUE(probeSaid("capturing 1"));
    std::vector<std::pair<int, QString>> after;
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] {
        // The layout is read again at each look until the new title is there. The sizes are
        // compared first, so after[0] is read only when there are rows.
        after = flatten(menuLayout(service, menuPath));
        return after.size() == before.size() && after[0].second == "En écoute";
    })) << "the menu does not show the new state";
    // Only the ids are compared now, row by row, since the labels are meant to have changed.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].first, before[i].first) << i;
    // A second label that follows the state, to show that the rows below the header were updated
    // too.
    EXPECT_NE(std::find_if(after.begin(), after.end(),
                           [](const auto& item) { return item.second == "Mettre en pause les sous-titres"; }),
              after.end());
}

TEST_F(MenuBarTrayOnDBus, WithoutAWatcherOrOnTheOffscreenPlatformTheWindowShows) {
    EXPECT_EQ(startProbe({}), "window");
    // The first probe has to be gone before the watcher comes, or it would register its own item
    // with it.
    probe.reset();
    registerWatcher();
    // This time a watcher is there, so it is the offscreen platform alone that sends the menu to
    // the window.
    EXPECT_EQ(startProbe({}, "offscreen"), "window");
}

}  // namespace
}  // namespace tessarine::ui
