/*
 * Runs a headless Weston in a temporary folder and learns about its windows by running
 * weston-debug and parsing the text it prints. The constructor returns only once that text shows
 * an output, so clients can connect from then on. views() cuts a fresh scene graph into one block
 * per view, and toplevelsOf() filters the result. Each query is a snapshot from a new process, so
 * a test that waits for a window has to ask repeatedly.
 */
#include "support/WestonDisplay.h"

#include "support/FileText.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace tessarine::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Where Debian's Qt keeps its platform plugins.
bool hasQtWaylandPlugin() {
    // The folder depends on the architecture and the distribution; a plugin in one of them is
    // enough.
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms",
                               "/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms", "/usr/lib/qt6/plugins/platforms"}) {
        if (std::filesystem::exists(std::filesystem::path(folder) / "libqwayland-generic.so")) return true;
    }
    return false;
}

}  // namespace

// Checks in order and reports only the first thing that is missing.
std::optional<std::string> WestonDisplay::missing() {
    if (!findExecutable("weston") || !findExecutable("weston-debug"))
        return "weston is not installed; scripts/setup installs it (package weston)";
    if (!hasQtWaylandPlugin()) return "Qt's Wayland platform plugin is not installed (package qt6-wayland)";
    return std::nullopt;
}

WestonDisplay::WestonDisplay(Options options) {
    // The compositor's own runtime folder, private as Wayland wants it.
    const std::filesystem::path runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Set before the wait below, because sceneGraph() looks for this path. Its last part must
    // equal the --socket name, under which Weston makes the socket in its XDG_RUNTIME_DIR.
    socket_ = (runtime / "wayland-test").string();
    // An idle time of 0 turns off the idle timeout, so the output does not go to sleep during a
    // long test. The empty display variables keep the test's own desktop out of it.
    weston_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=wayland-test", "--debug",
                                 "--idle-time=0", "--width=" + std::to_string(options.width),
                                 "--height=" + std::to_string(options.height)},
        Environment{{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
        dir_ / "weston.log");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The graph is empty while the socket is missing or weston-debug fails, so this one condition
    // covers every stage of the start.
    while (sceneGraph().find("Output 0") == std::string::npos) {
        if (!weston_->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("weston did not start:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

WestonDisplay::~WestonDisplay() {
    // Stopped while dir_, which holds its socket and log, still exists: members are destroyed
    // after this body.
    if (weston_) weston_->stop(std::chrono::seconds(3));
}

Environment WestonDisplay::clientEnvironment() const {
    return {{"WAYLAND_DISPLAY", socket_}, {"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ""}, {"XAUTHORITY", ""}};
}

std::string WestonDisplay::log() const { return readAll(dir_ / "weston.log"); }

std::string WestonDisplay::sceneGraph() {
    // Without a socket there is nothing to ask, which saves starting a process. A failed query
    // gives the same empty text, so callers see "not ready" and "no answer" alike.
    if (!std::filesystem::exists(socket_)) return {};
    const ProcessResult result =
        runProcess({"weston-debug", "scene-graph"}, {{"WAYLAND_DISPLAY", socket_}}, std::chrono::seconds(10));
    return result.succeeded() ? result.output : std::string();
}

std::vector<WestonDisplay::View> WestonDisplay::views() {
    std::vector<View> views;
    const std::string graph = sceneGraph();
    // Static, so each pattern is compiled once. "View 3 (role xdg_toplevel, PID 42" gives the role
    // xdg_toplevel and the pid 42.
    static const std::regex header(R"(View \d+ \(role ([^,]*), PID (\d+))");
    static const std::regex position(R"(position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
    std::size_t start = graph.find("\tView ");
    while (start != std::string::npos) {
        // Starts one past the current match so as not to find it again. The last block runs to the
        // end of the text.
        const std::size_t next = graph.find("\tView ", start + 1);
        const std::string block = graph.substr(start, next == std::string::npos ? std::string::npos : next - start);
        std::smatch match;
        // A block that fails a pattern keeps the defaults (pid 0, no role, no size) and is still
        // listed, as not drawn.
        View view;
        if (std::regex_search(block, match, header)) {
            view.role = match[1].str();
            view.pid = static_cast<pid_t>(std::stol(match[2].str()));
        }
        if (std::regex_search(block, match, position)) {
            view.x = std::stoi(match[1].str());
            view.y = std::stoi(match[2].str());
            // The graph gives two corners, so the size is their difference: (100, 50) -> (740,
            // 530) is 640 by 480.
            view.width = std::stoi(match[3].str()) - view.x;
            view.height = std::stoi(match[4].str()) - view.y;
        }
        // A view has a size on the output only once a buffer was committed
        // to it; the graph may say "[buffer not available]" of views shown
        // with their pictures all the same (seen of every view, the
        // background's too, on a loaded machine).
        view.drawn = view.width > 0 && view.height > 0;
        views.push_back(view);
        start = next;
    }
    return views;
}

std::vector<WestonDisplay::View> WestonDisplay::toplevelsOf(pid_t pid) {
    std::vector<View> found;
    // An empty result can mean no window yet, a window without a picture, or no answer from
    // Weston.
    for (const View& view : views())
        if (view.pid == pid && view.role == "xdg_toplevel" && view.drawn) found.push_back(view);
    return found;
}

}  // namespace tessarine::testsupport
