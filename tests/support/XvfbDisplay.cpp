/*
 * Runs a private X display for a test and answers questions about the windows on it. The
 * constructor brings the parts up in a fixed order (server, connection, window manager,
 * compositing manager) and polls each until it answers or has taken its role; a Mutter or KWin
 * Wayland session replaces that chain and is only connected to. After that the query methods send
 * requests over the one connection to the first screen's root window and turn a failed reply into
 * an empty or absent result, since a window can vanish between two requests. Helpers that map
 * windows or grab the screen run as separate processes, get the display through the client
 * environment and are followed through their logs or exit codes. The destructor takes everything
 * down, with the server after its clients.
 */
#include "support/XvfbDisplay.h"
#include "support/KWinWaylandSession.h"
#include "support/FileText.h"
#include "support/Waiting.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace tessarine::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies allocated with malloc, so they have to go back through free; the default
// deleter of unique_ptr would use delete.
template <typename T>
struct Freed {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freed<T>>;

// Reads a list of 32-bit values. An absent property, one of another type or format, and a window
// that is gone all give an empty list, so callers can't tell these apart. The request's length
// counts 4-byte units, so at most 4096 values come back and a longer list is cut.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), &error));
    std::free(error);
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 values. The values are copied because the data lies
    // inside the reply, which is freed on return.
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

// The step between two polls in the wait loops here: short enough not to slow a test noticeably,
// long enough not to keep a core busy.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

bool XvfbDisplay::available() { return findExecutable("Xvfb") && findExecutable("openbox"); }

bool XvfbDisplay::compositorAvailable() { return static_cast<bool>(findExecutable("xcompmgr")); }

// Asks only for what the given manager needs. The two desktop managers also need dbus-daemon,
// because startWindowManager gives them a session bus of their own.
std::optional<std::string> XvfbDisplay::missingWindowManager(WindowManager manager) {
    if (!findExecutable("Xvfb")) return std::string("Xvfb is not installed; scripts/setup installs it (package xvfb)");
    switch (manager) {
        case WindowManager::openbox:
            if (!findExecutable("openbox")) return std::string(kMissingMessage);
            break;
        case WindowManager::xfwm4:
            if (!findExecutable("xfwm4") || !findExecutable("dbus-daemon"))
                return std::string("xfwm4 is not installed; scripts/setup installs it (packages xfwm4, dbus)");
            break;
        case WindowManager::kwin:
            if (!findExecutable("kwin_x11") || !findExecutable("dbus-daemon"))
                return std::string("kwin_x11 is not installed; scripts/setup installs it (packages kwin-x11, dbus)");
            break;
    }
    return std::nullopt;
}

// Tries the very import the helper needs, with the same interpreter path that
// mapMaximizedGtkWindow uses; finding a Python executable would not show that the bindings are
// there for it.
std::optional<std::string> XvfbDisplay::missingGtkWindow() {
    const ProcessResult result = runProcess(
        {"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"});
    if (result.succeeded()) return std::nullopt;
    return std::string(
        "Python's GTK 3 bindings are missing; scripts/setup installs them (packages python3-gi, gir1.2-gtk-3.0)");
}

// Only launches the manager; the constructor waits until it has taken the screen. The display's
// name must be known by now, since clientEnvironment() passes it on. The home lies in the
// temporary directory, so that the settings of the user running the tests don't change how the
// manager behaves.
void XvfbDisplay::startWindowManager(const Options& options) {
    const auto home = dir_ / "home";
    std::filesystem::create_directories(home / ".config");
    Environment environment = clientEnvironment();
    environment.emplace_back("HOME", home.string());
    environment.emplace_back("XDG_CONFIG_HOME", (home / ".config").string());
    if (options.manager == WindowManager::openbox) {
        windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                        environment, windowManagerLog_);
        // Openbox needs no bus, so windowManagerBus_ stays null here and the destructor skips the
        // bus cleanup.
        return;
    }
    // The desktop's session bus: xfwm4 reads its settings through it
    // (xfconfd, which the bus starts), KWin offers its services on it.
    const auto socket = dir_ / "session-bus";
    const std::string address = "unix:path=" + socket.string();
    // Kept for the destructor, which finds the processes to stop by this address.
    windowManagerBusAddress_ = address;
    windowManagerBus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address}, Environment{},
        dir_ / "session-bus.log");
    // The appearance of the socket file is taken as the sign that the bus is up; the manager must
    // not start earlier, or it would find nothing to connect to. A bus that exits ends the wait at
    // once, without using up the 60 s.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(socket)) {
        if (!windowManagerBus_->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("the desktop's session bus did not start:\n" + readAll(dir_ / "session-bus.log"));
        pause();
    }
    const auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG base directory specification asks for a runtime directory that only its owner can
    // access, and toolkits may complain about or refuse another one.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The bus, runtime, cache and data entries keep the manager within the temporary directory.
    // The empty SESSION_MANAGER keeps it from registering with the session of the desktop the
    // tests run in, and the last two entries turn off GTK's accessibility bridge, which would
    // bring up more services.
    environment.insert(environment.end(), {{"DBUS_SESSION_BUS_ADDRESS", address},
                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                                           {"SESSION_MANAGER", ""},
                                           {"NO_AT_BRIDGE", "1"},
                                           {"GTK_A11Y", "none"}});
    std::vector<std::string> argv;
    // Compositing is switched by an argument for xfwm4 but through the environment for KWin, where
    // O2 asks for OpenGL 2 and N for none. It is set either way, so the manager's own default
    // plays no part.
    if (options.manager == WindowManager::xfwm4) {
        argv = {"xfwm4", options.compositor ? "--compositor=on" : "--compositor=off"};
    } else {
        argv = {"kwin_x11", "--no-kactivities"};
        environment.insert(
            environment.end(),
            {{"QT_QPA_PLATFORM", "xcb"}, {"KWIN_COMPOSE", options.compositor ? "O2" : "N"}, {"QT_ACCESSIBILITY", "0"}});
    }
    windowManager_ = std::make_unique<ChildProcess>(argv, environment, windowManagerLog_);
}

// The path is set only when the constructor starts a window manager on Xvfb; otherwise the log is
// empty text and no file is read.
std::string XvfbDisplay::windowManagerLog() const {
    return windowManagerLog_.empty() ? std::string() : readAll(windowManagerLog_);
}

// Starts the helper, then polls its log for the window's id and the server for the window's state.
// The caller's `window` may already be written while the wait goes on, so it counts only once this
// returns. When this throws, the handle goes with the exception.
std::unique_ptr<ChildProcess> XvfbDisplay::mapMaximizedGtkWindow(const std::string& title, std::uint32_t& window,
                                                                 std::filesystem::path* output) {
    // The counter is shared with mapWindow and raised for each helper, so no two share a log and a
    // "mapped" line left by an earlier helper can't be taken for this one's. A GTK window followed
    // by a plain one gives gtk-window-1.log and window-2.log.
    const auto log = dir_ / ("gtk-window-" + std::to_string(++helpers_) + ".log");
    // Set before the helper starts, so the caller has the log's path even if the wait fails.
    if (output != nullptr) *output = log;
    Environment environment = clientEnvironment();
    environment.insert(environment.end(), {{"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"}});
    auto helper = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 (std::filesystem::path(TESSARINE_TEST_SUPPORT_DIR) / "gtk_video_window.py").string(),
                                 title},
        environment, log);
    const std::regex mapped("mapped ([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (true) {
        std::smatch match;
        const std::string text = readAll(log);
        if (std::regex_search(text, match, mapped)) {
            window = static_cast<std::uint32_t>(std::stoul(match[1].str()));
            // The printed id alone is not enough: the program has asked for the mapping, but the
            // window is viewable only when its parents, such as the manager's frame, are mapped
            // too.
            if (isViewable(window)) return helper;
        }
        if (!helper->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("the GTK window was not mapped:\n" + text +
                                     "\nwindow manager: " + windowManagerLog());
        pause();
    }
}

// Takes one of three ways: Mutter, KWin on Wayland, or Xvfb. The first two return early, so
// server_, windowManager_ and compositor_ stay null there and other methods can tell the cases
// apart by that. If both kinds of session are asked for, Mutter wins.
XvfbDisplay::XvfbDisplay(Options options) {
    // gnomeShell is enough by itself; mutter need not be set with it.
    if (options.mutter || options.gnomeShell) {
        mutter_ = std::make_unique<MutterSession>(
            MutterSession::Options{.width = options.width, .height = options.height, .shell = options.gnomeShell});
        name_ = mutter_->x11Display();
        connection_ = mutter_->connectX11();
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            throw std::runtime_error("cannot connect to XWayland on " + name_ + ":\n" + mutter_->log());
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        return;
    }
    if (options.kwinWayland) {
        kwinWayland_ = std::make_unique<KWinWaylandSession>(
            KWinWaylandSession::Options{.width = options.width, .height = options.height});
        name_ = kwinWayland_->x11Display();
        connection_ = kwinWayland_->connectX11();
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            throw std::runtime_error("cannot connect to XWayland on " + name_ + ":\n" + kwinWayland_->log());
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        return;
    }
    const auto serverLog = dir_ / "xvfb.log";
    // -displayfd 1: the server picks a free display and writes its number
    // to its standard output, our log.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        Environment{}, serverLog);
    // One deadline covers both the server's start and the window manager's. If Xvfb takes 5 s, the
    // manager has 55 s left, and the time spent waiting for its session bus comes out of that as
    // well.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The number has to fill a whole line, newline included. A number still being written is
    // therefore not taken for a shorter one: "1" does not match yet, while "12" with its newline
    // gives ":12".
    const std::regex number("(^|\n)([0-9]+)\n");
    while (name_.empty()) {
        std::smatch match;
        const std::string log = readAll(serverLog);
        if (std::regex_search(log, match, number)) {
            name_ = ":" + match[2].str();
            break;
        }
        if (!server_->isRunning() || Clock::now() > deadline) {
            throw std::runtime_error("Xvfb did not start:\n" + log);
        }
        pause();
    }
    // xcb_connect fills this from the display name. A name such as ":12" carries no screen part,
    // so it becomes 0; the compositing selection's name is built from it further down.
    int screen = 0;
    connection_ = xcb_connect(name_.c_str(), &screen);
    // xcb_connect returns a connection object even when it fails, so the failure shows only
    // through this check, and the object must still be released with xcb_disconnect.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        throw std::runtime_error("cannot connect to Xvfb on " + name_ + ":\n" + readAll(serverLog));
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    if (options.windowManager) {
        windowManagerLog_ = dir_ / "window-manager.log";
        startWindowManager(options);
        const auto wmLog = windowManagerLog_;
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        // A window manager that follows the EWMH standard puts this property on the root window
        // when it takes over. The server is new, so the property can't be left from an earlier
        // manager.
        while (property32(connection_, root_, check, XCB_ATOM_WINDOW).empty()) {
            if (!windowManager_->isRunning() || Clock::now() > deadline) {
                throw std::runtime_error("the window manager did not take the screen:\n" + readAll(wmLog));
            }
            pause();
        }
        // The manager announces itself before it handles map requests; it is
        // ready once it maps a window of ours (asked again every 0.5 s, since
        // a request that came too early is dropped).
        const xcb_window_t probe = xcb_generate_id(connection_);
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // Created without override-redirect, so that mapping it goes through the window manager; a
        // window with that flag would become viewable without the manager and prove nothing.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
        auto nextAsk = Clock::now();
        while (true) {
            if (Clock::now() >= nextAsk) {
                // Mapping a window that is already mapped has no effect in X, so it is unmapped
                // first to make each further ask a real request.
                xcb_unmap_window(connection_, probe);
                xcb_map_window(connection_, probe);
                xcb_flush(connection_);
                nextAsk = Clock::now() + std::chrono::milliseconds(500);
            }
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, probe), nullptr));
            // Viewable means that the window and all its parents are mapped, so a manager that
            // frames the probe must have finished that as well.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) break;
            if (!windowManager_->isRunning() || Clock::now() > deadline) {
                throw std::runtime_error("the window manager does not map windows:\n" + readAll(wmLog));
            }
            pause();
        }
        // Removed so that the probe does not stay among the manager's clients and turn up in what
        // a test lists.
        xcb_destroy_window(connection_, probe);
        xcb_flush(connection_);
    }

    // xfwm4 and KWin composite by themselves; beside openbox or no manager xcompmgr does it. The
    // manager option counts only when windowManager is set: xfwm4 chosen with windowManager false
    // still leads to xcompmgr.
    const bool ownCompositor = options.windowManager && options.manager != WindowManager::openbox;
    if (options.compositor) {
        const auto log = ownCompositor ? windowManagerLog_ : dir_ / "xcompmgr.log";
        if (!ownCompositor)
            compositor_ =
                std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, clientEnvironment(), log);
        // The process watched is the one expected to take the selection, so that its exit ends the
        // wait early with the log that explains it.
        ChildProcess& process = ownCompositor ? *windowManager_ : *compositor_;
        // By convention a compositing manager owns the selection named after its screen,
        // _NET_WM_CM_S0 for screen 0. Programs look at its owner to decide whether translucency
        // works, so the display is ready for them only once there is one.
        const xcb_atom_t selection = atom("_NET_WM_CM_S" + std::to_string(screen));
        const auto compositorDeadline = Clock::now() + std::chrono::seconds(60);
        while (true) {
            Reply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
            if (owner && owner->owner != XCB_NONE) break;
            if (!process.isRunning() || Clock::now() > compositorDeadline) {
                throw std::runtime_error("the compositing manager did not take the screen:\n" + readAll(log));
            }
            pause();
        }
    }
}

// The order matters. The connection closes while its server is still there, the clients stop
// before the server they draw on, and the bus stops after the processes it started have been dealt
// with through its address. The sessions go last, as the connection may lead into their XWayland.
XvfbDisplay::~XvfbDisplay() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    if (compositor_) compositor_->stop();
    if (windowManager_) windowManager_->stop();
    if (windowManagerBus_) {
        // What the bus started for the window manager (xfconfd, KWin's
        // kglobalaccel5) would outlive it.
        stopProcessesOnSessionBus(windowManagerBusAddress_);
        windowManagerBus_->stop();
    }
    if (server_) server_->stop();
    mutter_.reset();
    kwinWayland_.reset();
}

WaylandDesktop* XvfbDisplay::waylandDesktop() const {
    if (mutter_) return mutter_.get();
    return kwinWayland_.get();
}

// The constructor itself uses this for the managers, so on Xvfb it is valid as soon as name_ is
// set. The empty values blank out the test's own session: with a Wayland socket in sight a toolkit
// could open its windows there and not on this display.
Environment XvfbDisplay::clientEnvironment() const {
    if (mutter_) return mutter_->x11Environment();
    if (kwinWayland_) return kwinWayland_->x11Environment();
    return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", ""}, {"XAUTHORITY", ""}};
}

// The atom is created if the server doesn't know it yet, so asking for a property nobody has set
// gives a valid atom and then an empty read. A failed request gives 0. Each call waits for the
// server, which is why the loops over windows look up their atom once beforehand.
std::uint32_t XvfbDisplay::atom(const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : 0;
}

std::vector<std::uint32_t> XvfbDisplay::clientWindows() {
    std::vector<std::uint32_t> windows = property32(connection_, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    // Under a manager the root's children may be its frames and not the clients, so the manager's
    // own list is used. With no manager nobody keeps that list, and the root's children are the
    // top-level windows themselves.
    if (!windowManager_ && !mutter_ && !kwinWayland_) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    return windows;
}

std::vector<std::uint32_t> XvfbDisplay::stackingOrder() {
    return property32(connection_, root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
}

std::optional<std::uint32_t> XvfbDisplay::activeWindow() {
    const auto active = property32(connection_, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // No active window shows in two ways: the property is absent, or it is there and holds window
    // 0.
    if (active.empty() || active.front() == XCB_WINDOW_NONE) return std::nullopt;
    return active.front();
}

// Starts from clientWindows(), so under a manager a popup it doesn't list is not found here;
// popupsOfProcess covers those. A window without _NET_WM_PID, or one destroyed since the list was
// read, gives an empty owner and is passed over.
std::vector<std::uint32_t> XvfbDisplay::windowsOfProcess(std::int64_t pid) {
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    std::vector<std::uint32_t> found;
    for (std::uint32_t window : clientWindows()) {
        const auto owner = property32(connection_, window, pidAtom, XCB_ATOM_CARDINAL);
        if (owner.empty() || owner.front() != static_cast<std::uint32_t>(pid)) continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) found.push_back(window);
    }
    return found;
}

std::vector<std::string> XvfbDisplay::atomNames(std::uint32_t window, const std::string& property) {
    std::vector<std::string> names;
    for (std::uint32_t a : property32(connection_, window, atom(property), XCB_ATOM_ATOM)) {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, a), nullptr));
        if (reply) {
            // The name in the reply is not ended by a null byte, so its length has to be passed
            // along.
            names.emplace_back(xcb_get_atom_name_name(reply.get()),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        }
    }
    return names;
}

std::vector<std::uint32_t> XvfbDisplay::cardinals(std::uint32_t window, const std::string& property) {
    return property32(connection_, window, atom(property), XCB_ATOM_CARDINAL);
}

// The property must have the type WINDOW; a list of ids stored under another type reads as empty.
std::vector<std::uint32_t> XvfbDisplay::windowsIn(std::uint32_t window, const std::string& property) {
    return property32(connection_, window, atom(property), XCB_ATOM_WINDOW);
}

std::string XvfbDisplay::title(std::uint32_t window) {
    // Reads a text property of exactly the given type, in 8-bit units. The limit of 1024 counts
    // 4-byte units, so a title is cut after 4096 bytes.
    const auto text = [&](xcb_atom_t property, xcb_atom_t type) -> std::optional<std::string> {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr));
        if (!reply || reply->type != type || reply->format != 8) return std::nullopt;
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    };
    // The fallback depends on the property being there, not on its text: a _NET_WM_NAME that is
    // set but empty gives an empty title, and WM_NAME is not asked.
    if (auto name = text(atom("_NET_WM_NAME"), atom("UTF8_STRING"))) return *name;
    // Only a WM_NAME of type STRING counts; one in another encoding gives an empty title.
    return text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING).value_or("");
}

// The geometry's position is relative to the parent, which under a manager may be its frame, so
// only the size is taken from it. The position comes from translating the window's own corner to
// the root: a client at 5,24 in a borderless frame at 100,100 gives 105,124.
std::optional<XvfbDisplay::Frame> XvfbDisplay::frame(std::uint32_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) return std::nullopt;
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    // Checked again because the window can go between the two requests.
    if (!origin) return std::nullopt;
    return Frame{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::optional<std::vector<XvfbDisplay::Frame>> XvfbDisplay::shape(std::uint32_t window, ShapeKind kind) {
    const xcb_shape_kind_t shapeKind = kind == ShapeKind::input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING;
    Reply<xcb_shape_get_rectangles_reply_t> reply(
        xcb_shape_get_rectangles_reply(connection_, xcb_shape_get_rectangles(connection_, window, shapeKind), nullptr));
    if (!reply) return std::nullopt;
    // An empty list is a valid answer and differs from none: the window exists but its shape
    // covers nothing, as with an input shape that lets all clicks through.
    std::vector<Frame> rectangles;
    // Points into the reply, which therefore has to live until the loop has copied the rectangles.
    const xcb_rectangle_t* each = xcb_shape_get_rectangles_rectangles(reply.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
    for (int i = 0; i < count; ++i) rectangles.push_back({each[i].x, each[i].y, each[i].width, each[i].height});
    return rectangles;
}

// Looks at the root's direct children, which X lists from the bottom of the stack to the top, so
// the frames come in that order.
std::vector<XvfbDisplay::Frame> XvfbDisplay::inputOnlyWindows() {
    std::vector<Frame> found;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        if (!attributes || attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY || !attributes->override_redirect ||
            attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The window may have gone since its attributes were read; it is then left out.
        if (const auto place = frame(children[i])) found.push_back(*place);
    }
    return found;
}

bool XvfbDisplay::isViewable(std::uint32_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<XvfbDisplay::Frame> XvfbDisplay::settledFrame(std::uint32_t window, std::chrono::milliseconds limit) {
    return waitUntilSteady<Frame>(
        [&]() -> std::optional<Frame> {
            // A window has a geometry before it is mapped, so without this check an early frame
            // that merely stays the same could pass for the settled one.
            if (!isViewable(window)) return std::nullopt;
            return frame(window);
        },
        limit);
}

// Walks the root's children because a window manager neither frames nor lists override-redirect
// windows. The checks on attributes come first, so windows that can't be popups cost one request
// each. A popup that names no window type is kept.
std::vector<std::uint32_t> XvfbDisplay::popupsOfProcess(std::int64_t pid) {
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    std::vector<std::uint32_t> found;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const auto owner = property32(connection_, window, pidAtom, XCB_ATOM_CARDINAL);
        if (owner.empty() || owner.front() != static_cast<std::uint32_t>(pid)) continue;
        const auto types = atomNames(window, "_NET_WM_WINDOW_TYPE");
        if (std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_TOOLTIP") != types.end()) continue;
        found.push_back(window);
    }
    return found;
}

// Replaces the whole property, so resources set earlier are lost unless they are part of the new
// text. Requests on one connection are handled in order, so a reply to the read means that the
// change before it is done; the read asks for a length of 0 because its content doesn't matter.
void XvfbDisplay::setResources(const std::string& resources) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(resources.size()), resources.data());
    // Read back, so that it is set once this returns.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 0),
        nullptr));
}

// The result covers only the part on the screen and can be smaller than asked, with its 0,0 at the
// clipped corner. Callers should go by the returned width and height.
XvfbDisplay::Pixels XvfbDisplay::grabPixels(int x, int y, int width, int height) {
    Pixels pixels;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    // Clipped to the screen.
    const int left = std::max(0, x), top = std::max(0, y);
    // With x = -10 and width = 50, left is 0 and right is 40, so 40 columns come back and column 0
    // is the screen's column 0, not -10.
    const int right = std::min<int>(s->width_in_pixels, x + width),
              bottom = std::min<int>(s->height_in_pixels, y + height);
    if (right <= left || bottom <= top) return pixels;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(right - left),
                      static_cast<std::uint16_t>(bottom - top), ~0u),
        &error));
    std::free(error);
    // A 24-bit screen comes as 32 bits a pixel, blue first.
    if (!reply || reply->depth != 24) return pixels;
    const int w = right - left, h = bottom - top;
    const std::size_t bytes = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    // Makes sure there are 4 bytes for each pixel before the loop reads them: 40 by 10 pixels need
    // 1600 bytes. A server that packs its pixels more tightly gives an empty result.
    if (bytes < static_cast<std::size_t>(w) * h * 4) return pixels;
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    // Set only after the checks, so a failed read leaves 0 by 0 with no pixels.
    pixels.width = w;
    pixels.height = h;
    pixels.rgb.resize(static_cast<std::size_t>(w) * h);
    // Rows can be read as one run, since pixels of 4 bytes need no padding at a row's end.
    for (std::size_t i = 0; i < pixels.rgb.size(); ++i) {
        const std::uint8_t* p = data + i * 4;
        // The bytes 10 20 30 00 (hex) become 0x302010: the third byte is red and the first blue.
        // The fourth is unused and ignored.
        pixels.rgb[i] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    return pixels;
}

// Returns the reason for a failure, or none on success, so a test can print it directly.
std::optional<std::string> XvfbDisplay::grabScreen(const std::filesystem::path& png) {
    // XWayland under KWin gives no window's contents back; the outer server
    // shows what KWin drew, Wayland windows included.
    if (kwinWayland_) return kwinWayland_->host().grabScreen(png);
    std::error_code ignored;
    // A picture left from an earlier grab would otherwise satisfy the check for the file at the
    // end, even if the program wrote nothing.
    std::filesystem::remove(png, ignored);
    const ProcessResult result =
        runProcess({TESSARINE_SCREEN_GRAB, png.string()}, clientEnvironment(), std::chrono::seconds(60));
    if (!result.succeeded()) {
        return "the screen grab failed (exit " + std::to_string(result.exitCode) +
               (result.timedOut ? ", timed out" : "") + "):\n" + result.output;
    }
    if (!std::filesystem::exists(png)) return "the screen grab wrote no " + png.string() + ":\n" + result.output;
    return std::nullopt;
}

// Like mapMaximizedGtkWindow it returns only when the window is viewable, and throws when the
// helper exits first or 30 s pass. The window's id is not returned; a caller gets it from the
// helper's log through the output path.
std::unique_ptr<ChildProcess> XvfbDisplay::mapWindow(int x, int y, int width, int height,
                                                     std::optional<std::int64_t> pid, const std::string& windowType,
                                                     std::filesystem::path* output) {
    // The helper takes the size before the position, unlike this method. mapWindow(10, 20, 300,
    // 200) runs it with 300 200 10 20 0, where the final 0 stands for no given pid.
    std::vector<std::string> argv{TESSARINE_X11_TEST_WINDOW, std::to_string(width), std::to_string(height),
                                  std::to_string(x), std::to_string(y)};
    argv.push_back(std::to_string(pid.value_or(0)));
    // The type is the last argument, so it can be left off without shifting the others.
    if (!windowType.empty()) argv.push_back(windowType);
    const auto log = dir_ / ("window-" + std::to_string(++helpers_) + ".log");
    if (output != nullptr) *output = log;
    auto helper = std::make_unique<ChildProcess>(argv, clientEnvironment(), log);
    const std::regex mapped("mapped ([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (true) {
        std::smatch match;
        const std::string output = readAll(log);
        // The id can be in the log well before the window is viewable, so the search and the state
        // check are repeated together until both hold.
        if (std::regex_search(output, match, mapped)) {
            // Viewable once the window manager (if any) has mapped its frame.
            xcb_window_t window = static_cast<xcb_window_t>(std::stoul(match[1].str()));
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return helper;
        }
        if (!helper->isRunning() || Clock::now() > deadline) {
            throw std::runtime_error("the test window was not mapped:\n" + output +
                                     (windowManager_ ? "\nwindow manager: " + windowManagerLog() : ""));
        }
        pause();
    }
}

// Without a manager the parent of a top-level window is the root, and the root's own parent is 0;
// only a failed request gives none.
std::optional<std::uint32_t> XvfbDisplay::parentOf(std::uint32_t window) {
    xcb_generic_error_t* error = nullptr;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &error);
    std::free(error);
    if (tree == nullptr) return std::nullopt;
    // Copied out before the reply is freed, as the field lies inside it.
    const std::uint32_t parent = tree->parent;
    std::free(tree);
    return parent;
}

}  // namespace tessarine::testsupport
