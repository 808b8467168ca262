/*
 * Starts a private desktop out of child processes and drives it by watching what they leave
 * behind: socket files, an authority file and log text. The constructor goes from the two buses to
 * PipeWire to the compositor, since each later process is given the addresses or the runtime
 * folder that the earlier ones serve, and it polls for each stage before the next. Questions to
 * the shell run gdbus on the session bus and parse what it prints. Pointer actions share one
 * helper process, started at first use, which is written to through a named pipe and read back
 * through its log. Failures while starting are thrown with the logs; later ones come back as
 * return values.
 */
#include "support/MutterSession.h"
#include "support/FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessarine::testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void waitAMoment() { std::this_thread::sleep_for(20ms); }

// The bus reads no installed policy files, so the rules here let every user connect, own names and
// exchange messages. @SOCKET@ is filled in by the constructor, once the temporary folder is known.
const char* const kSystemBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

bool connects(const std::string& display, const std::filesystem::path& xauthority) {
    xcb_connection_t* connection = connectWithAuthority(display, xauthority);
    const bool ok = !xcb_connection_has_error(connection);
    // xcb hands out a connection object even when connecting failed, so it is disconnected in both
    // cases.
    xcb_disconnect(connection);
    return ok;
}

// Whether an X connection is made within `limit`. xcb_connect waits without
// a bound for a server that hangs in its set-up, as Xwayland does when the
// compositor hangs starting it, so it is tried on a thread of its own, which
// ends when the compositor is ended.
bool connectsWithin(const std::string& display, const std::filesystem::path& xauthority,
                    std::chrono::milliseconds limit) {
    // The thread may outlive this call, so it shares ownership of the promise and takes copies of
    // the strings. A future from std::async would not do: its destructor waits for the task, which
    // would bring back the unbounded wait.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> connected = answer->get_future();
    std::thread([answer, display, xauthority] { answer->set_value(connects(display, xauthority)); }).detach();
    // The wait comes first, as get() on an unfinished answer would block. Running out of time and
    // a refused connection both give false.
    return connected.wait_for(limit) == std::future_status::ready && connected.get();
}

// The children of `parent` (Xwayland, and what the compositor forked).
std::vector<pid_t> childrenOf(pid_t parent) {
    // Direct children only; a grandchild has another parent and is not listed.
    std::vector<pid_t> children;
    for (const pid_t pid : runningProcesses())
        if (parentOf(pid) == parent) children.push_back(pid);
    return children;
}

std::filesystem::path helperScript(const char* name) {
    return std::filesystem::path(TESSARINE_TEST_SUPPORT_DIR) / name;
}

}  // namespace

std::optional<std::string> MutterSession::missingProgram(bool shell) {
    // Checked in this order, and only the first missing program is named. The compositor checked
    // is the one that will be started: gnome-shell or mutter, not both.
    for (const char* program : {shell ? "gnome-shell" : "mutter", "Xwayland", "dbus-daemon", "pipewire", "gdbus"}) {
        if (!findExecutable(program)) {
            return std::string(program) +
                   " is not installed; scripts/setup installs it (packages mutter, gnome-shell, xwayland, dbus, "
                   "pipewire, libglib2.0-bin)";
        }
    }
    return std::nullopt;
}

MutterSession::MutterSession(Options options) : shell_(options.shell) {
    // One time limit shared by the buses and PipeWire, so a slow bus leaves less time for what
    // follows.
    const auto deadline = Clock::now() + 40s;
    const std::filesystem::path runtime = dir_ / "runtime";
    // The runtime folder is for its owner alone, as XDG_RUNTIME_DIR requires.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::filesystem::create_directories(dir_ / "home/.config");

    // Mutter refuses a socket folder that others cannot write to.
    struct stat folder {};
    // The mask keeps the sticky bit and the nine permission bits. A folder with mode 0755 differs
    // from 01777 and is changed, and so is 0777, which lacks the sticky bit. One owned by somebody
    // else is left as it is.
    if (::stat("/tmp/.X11-unix", &folder) == 0 && (folder.st_mode & 01777) != 01777 && folder.st_uid == ::geteuid())
        ::chmod("/tmp/.X11-unix", 01777);

    const std::filesystem::path systemSocket = dir_ / "system-bus";
    std::string config = kSystemBusConfig;
    // 8 is the length of "@SOCKET@".
    config.replace(config.find("@SOCKET@"), 8, systemSocket.string());
    // The stream is a temporary, closed at the end of this statement, so the whole file is written
    // before the daemon reads it.
    std::ofstream(dir_ / "system-bus.conf") << config;
    // With --nofork the daemon stays the process started here; otherwise it would go on in a
    // forked one and isRunning() would report an end.
    systemBus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "system-bus.conf").string()},
        Environment{}, dir_ / "system-bus.log");
    const std::filesystem::path sessionSocket = dir_ / "session-bus";
    sessionBus_ = "unix:path=" + sessionSocket.string();
    sessionBusProcess_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + sessionBus_}, Environment{},
        dir_ / "session-bus.log");
    // The socket files appear once the daemons listen, which is the sign that clients can connect.
    while (!std::filesystem::exists(systemSocket) || !std::filesystem::exists(sessionSocket)) {
        if (!systemBus_->isRunning() || !sessionBusProcess_->isRunning() || Clock::now() > deadline) {
            throw std::runtime_error("the buses did not start:\n" + readAll(dir_ / "system-bus.log") +
                                     readAll(dir_ / "session-bus.log"));
        }
        waitAMoment();
    }

    // Shared by PipeWire and the compositor, which must meet in the same runtime folder. The empty
    // display variables keep them off any desktop the tests are run from, and the memory backend
    // keeps settings from being stored.
    const Environment common{{"XDG_RUNTIME_DIR", runtime.string()},
                             {"HOME", (dir_ / "home").string()},
                             {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + systemSocket.string()},
                             {"GSETTINGS_BACKEND", "memory"},
                             {"DISPLAY", ""},
                             {"WAYLAND_DISPLAY", ""},
                             {"XAUTHORITY", ""}};
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, common, dir_ / "pipewire.log");
    while (!std::filesystem::exists(runtime / "pipewire-0")) {
        if (!pipewire_->isRunning() || Clock::now() > deadline)
            throw std::runtime_error("pipewire did not start:\n" + readAll(dir_ / "pipewire.log"));
        waitAMoment();
    }

    std::vector<std::string> argv{shell_ ? "gnome-shell" : "mutter", "--headless", "--wayland", "--virtual-monitor",
                                  std::to_string(options.width) + "x" + std::to_string(options.height)};
    if (shell_) argv.push_back("--unsafe-mode");
    // The group takes the colon too: from "display :1" it captures ":1", which is used as DISPLAY
    // unchanged.
    const std::regex announced("Using public X11 display (:[0-9]+)");
    // Now and then, on a loaded machine, gnome-shell hangs for good as it
    // starts Xwayland (its main thread waiting on a pipe to a forked child
    // that is itself stuck on a lock it inherited): such a start is ended
    // and made again, at most three times.
    for (int attempt = 1;; ++attempt) {
        // Each try writes its log anew.
        mutter_ = std::make_unique<ChildProcess>(argv, common, dir_ / "mutter.log");
        // A new try may get another display and another authority file. Values kept from the last
        // try would not be looked up again.
        display_.clear();
        xauthority_.clear();
        const auto attemptDeadline = std::max(deadline, Clock::now() + 60s);
        bool started = false;
        while (true) {
            std::smatch match;
            const std::string text = log();
            if (display_.empty() && std::regex_search(text, match, announced)) display_ = match[1].str();
            // Looked for only after the display is announced, and until found.
            if (!display_.empty() && xauthority_.empty()) {
                for (const auto& entry : std::filesystem::directory_iterator(runtime))
                    if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
                        xauthority_ = entry.path();
            }
            // The cheap checks come first, since connecting may block. It gets what is left of
            // this try, but at least a second: 58 s into the 60, the limit is 2 s. A hang thus
            // uses up the try and leads to the deadline check below.
            if (!xauthority_.empty() && std::filesystem::exists(waylandSocket()) &&
                connectsWithin(display_, xauthority_,
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::max<Clock::duration>(attemptDeadline - Clock::now(), 1s)))) {
                started = true;
                break;
            }
            // Only a hang is tried again; a compositor that has exited is reported at once, with
            // its log.
            if (!mutter_->isRunning()) throw std::runtime_error("mutter ended at its start:\n" + text);
            if (Clock::now() > attemptDeadline) break;
            std::this_thread::sleep_for(50ms);
        }
        if (started) break;
        if (attempt == 3) throw std::runtime_error("mutter did not start in three tries:\n" + log());
        std::cerr << argv.front() << " hung at its start (try " << attempt << "); starting it again\n";
        // The children go first, while their parent still lives: once it ends they pass to another
        // parent and childrenOf() would no longer find them.
        for (const pid_t child : childrenOf(mutter_->pid())) ::kill(child, SIGKILL);
        mutter_->stop(std::chrono::seconds(2));
        mutter_.reset();
        std::error_code ignored;
        // Leftovers would pass for signs of the next start: an old socket or authority file would
        // satisfy the checks above. The prefix "wayland-0" also covers the socket's lock file.
        for (const auto& entry : std::filesystem::directory_iterator(runtime, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-0", 0) == 0 || name.rfind(".mutter-Xwaylandauth.", 0) == 0)
                std::filesystem::remove(entry.path(), ignored);
        }
    }
    if (!shell_) return;
    // The shell opens its overview as it starts, as at a login; the desktop
    // shows once it is closed.
    const auto shellDeadline = Clock::now() + 60s;
    // No answer compares unequal to "false" as well, so a shell that is not yet on the bus counts
    // as still starting.
    while (evaluate("Main.layoutManager._startingUp") != "false") {
        if (!mutter_->isRunning() || Clock::now() > shellDeadline)
            throw std::runtime_error("gnome-shell did not start up:\n" + log());
        std::this_thread::sleep_for(50ms);
    }
    // Hiding only begins an animation, so the loop waits until the overview is both hidden and
    // still.
    evaluate("Main.overview.hide()");
    while (evaluate("Main.overview.visible || Main.overview.animationInProgress") != "false") {
        if (!mutter_->isRunning() || Clock::now() > shellDeadline)
            throw std::runtime_error("gnome-shell's overview did not close:\n" + log());
        std::this_thread::sleep_for(50ms);
    }
}

MutterSession::~MutterSession() {
    // Closing this end gives the helper an end of input. The processes then go in reverse order of
    // their start, so that none loses a service it uses while still running; dir_, declared first,
    // is destroyed after them all.
    if (pointerInput_ >= 0) ::close(pointerInput_);
    pointer_.reset();
    mutter_.reset();
    pipewire_.reset();
    sessionBusProcess_.reset();
    systemBus_.reset();
}

// The first name free in a private runtime folder, which the clean-up between tries keeps free.
std::filesystem::path MutterSession::waylandSocket() const { return dir_ / "runtime/wayland-0"; }

Environment MutterSession::x11Environment() const {
    Environment environment{
        {"DISPLAY", display_}, {"XAUTHORITY", xauthority_.string()}, {"WAYLAND_DISPLAY", waylandSocket().string()}};
    // As GNOME's session sets it for the programs it starts.
    if (shell_) environment.emplace_back("XDG_CURRENT_DESKTOP", "GNOME");
    return environment;
}

Environment MutterSession::waylandEnvironment() const {
    return nativeClientEnvironment(waylandSocket(), dir_ / "runtime", sessionBus_);
}

xcb_connection_t* MutterSession::connectX11() const { return connectWithAuthority(display_, xauthority_); }

std::string MutterSession::log() const { return readAll(dir_ / "mutter.log"); }

std::optional<std::string> MutterSession::evaluate(const std::string& expression) {
    if (!shell_) return std::nullopt;
    const auto result = runProcess({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                    "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", expression},
                                   {{"DBUS_SESSION_BUS_ADDRESS", sessionBus_}}, 20s);
    // "(true, '<value in JSON>')"
    static const std::regex answer(R"(^\(true, '(.*)'\)\s*$)");
    std::smatch match;
    // The output "(true, 'false')" gives "false". A reply that starts with "(false," does not
    // match and gives none, just as a failed or timed-out call does.
    if (!result.succeeded() || !std::regex_match(result.output, match, answer)) return std::nullopt;
    return match[1].str();
}

std::vector<std::string> MutterSession::stackedTitles() {
    // Joined by "|", which the titles give up, and with none of the
    // characters that gdbus or JSON would escape.
    const auto titles = evaluate(
        "global.display.sort_windows_by_stacking(global.display.list_all_windows())"
        ".map(w => (w.get_title() || '').replace(/[|\"'\\\\]/g, ' ')).join('|')");
    std::vector<std::string> stacked;
    // The answer is a JSON string, so its two quotes are cut off: "A|B" in quotes becomes the
    // titles A and B. The size check keeps the subtraction from wrapping around, and a pair of
    // quotes alone gives an empty list.
    if (!titles || titles->size() < 2) return stacked;
    std::istringstream text(titles->substr(1, titles->size() - 2));
    for (std::string title; std::getline(text, title, '|');) stacked.push_back(title);
    return stacked;
}

std::optional<std::string> MutterSession::screenshot(const std::filesystem::path& png) {
    if (!shell_) return std::string("only GNOME Shell takes screenshots");
    // The two false values ask for no cursor in the picture and no flash on the screen.
    const auto result = runProcess({"gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot",
                                    "--object-path", "/org/gnome/Shell/Screenshot", "--method",
                                    "org.gnome.Shell.Screenshot.Screenshot", "false", "false", png.string()},
                                   {{"DBUS_SESSION_BUS_ADDRESS", sessionBus_}}, 30s);
    // The call itself can succeed while the shell answers that it took no picture, so both are
    // checked.
    if (!result.succeeded() || result.output.find("(true,") == std::string::npos)
        return "the screenshot failed: " + result.output;
    return std::nullopt;
}

// Sends one line to the helper and waits until its log confirms that very command, so calls made
// one after another are carried out in order.
std::optional<std::string> MutterSession::pointerCommand(const std::string& command) {
    const std::filesystem::path log = dir_ / "pointer.log";
    if (!pointer_) {
        const std::filesystem::path fifo = dir_ / "pointer.in";
        if (::mkfifo(fifo.c_str(), 0600) != 0) return std::string("cannot make the pointer's pipe");
        // Read and write: never blocks, and the helper's end opens later.
        pointerInput_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (pointerInput_ < 0) return std::string("cannot open the pointer's pipe");
        // The paths are passed as $0 and $1, so the shell does not parse them, whatever they
        // contain. With exec, Python takes the shell's place and pointer_ watches Python itself.
        pointer_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c", "exec /usr/bin/python3 \"$0\" < \"$1\"",
                                     helperScript("mutter_pointer.py").string(), fifo.string()},
            Environment{{"DBUS_SESSION_BUS_ADDRESS", sessionBus_}}, log);
        const auto deadline = Clock::now() + 20s;
        while (readAll(log).find("ready\n") == std::string::npos) {
            if (!pointer_->isRunning() || Clock::now() > deadline)
                return "the remote-desktop session did not start:\n" + readAll(log) + "\nmutter:\n" + this->log();
            waitAMoment();
        }
    }
    // The log keeps all earlier answers, so each command has its own number. A first "click 10 20"
    // is sent as "click 10 20 1" and waits for "done 1"; the line end in the awaited text keeps
    // "done 1" from matching "done 12".
    const std::string numbered = command + " " + std::to_string(++commands_) + "\n";
    // This process holds the pipe open for reading too, so writing after the helper has ended
    // raises no SIGPIPE; the loop below notices that end.
    if (::write(pointerInput_, numbered.data(), numbered.size()) != static_cast<ssize_t>(numbered.size()))
        return std::string("cannot write to the pointer's helper");
    const std::string done = "done " + std::to_string(commands_) + "\n";
    const auto deadline = Clock::now() + 20s;
    while (readAll(log).find(done) == std::string::npos) {
        if (!pointer_->isRunning() || Clock::now() > deadline)
            return "the pointer's helper did not answer:\n" + readAll(log);
        waitAMoment();
    }
    return std::nullopt;
}

std::optional<std::string> MutterSession::movePointer(int x, int y) {
    return pointerCommand("move " + std::to_string(x) + " " + std::to_string(y));
}

std::optional<std::string> MutterSession::click(int x, int y) {
    return pointerCommand("click " + std::to_string(x) + " " + std::to_string(y));
}

// Returns with the button still held, until release() is called.
std::optional<std::string> MutterSession::press(int x, int y) {
    return pointerCommand("press " + std::to_string(x) + " " + std::to_string(y));
}

std::optional<std::string> MutterSession::release(int x, int y) {
    return pointerCommand("release " + std::to_string(x) + " " + std::to_string(y));
}

}  // namespace tessarine::testsupport
