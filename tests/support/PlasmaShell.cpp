/*
 * Starts kded5 and plasmashell on a given display and session bus with a home of their own, and
 * ends them together with the helper processes they caused. The constructor returns as soon as
 * both are started and does not wait for a panel or tray. The destructor finds helpers by the bus
 * address in their environment and by their parent, so it has to search while the two main
 * processes still live.
 */
#include "support/PlasmaShell.h"
#include "support/FileText.h"

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>

#include <unistd.h>

namespace tessarine::testsupport {

namespace {

// The processes that carry the bus `address` in their environment and
// whose parent is one of `parents` or a dbus-daemon (started by the bus).
std::vector<pid_t> startedFor(const std::string& address, const std::set<pid_t>& parents) {
    // The bus address alone would also match unrelated programs the test itself runs on this bus;
    // the parent check keeps those out.
    std::vector<pid_t> found;
    for (const pid_t pid : processesOnSessionBus(address)) {
        const auto parent = parentOf(pid);
        // A process may end between the listing and this lookup, and then has no parent to check.
        if (!parent) continue;
        const std::string parentCommand = readAll("/proc/" + std::to_string(*parent) + "/comm");
        // A prefix test, because the comm file ends with a line break and would not equal the bare
        // name.
        if (parents.contains(*parent) || parentCommand.rfind("dbus-daemon", 0) == 0) found.push_back(pid);
    }
    return found;
}

}  // namespace

std::optional<std::string> PlasmaShell::missingProgram() {
    // kwin_x11 is required here although the constructor does not start it; the caller runs the
    // window manager.
    for (const char* program : {"plasmashell", "kded5", "kwin_x11"}) {
        if (!findExecutable(program))
            return std::string(program) +
                   " is not installed; scripts/setup installs it (packages plasma-desktop, plasma-workspace, "
                   "kwin-x11)";
    }
    if (!std::filesystem::exists("/usr/share/plasma/shells/org.kde.plasma.desktop"))
        return std::string(
            "Plasma's desktop shell is not installed; scripts/setup installs it (package plasma-desktop)");
    return std::nullopt;
}

PlasmaShell::PlasmaShell(Environment environment, const std::string& busAddress, const std::filesystem::path& folder)
    : busAddress_(busAddress), folder_(folder) {
    const auto home = folder / "plasma-home";
    const auto runtime = folder / "plasma-runtime";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(runtime);
    // A runtime folder is expected to be accessible to its owner only.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // Added after the caller's entries, so the display settings passed in are kept beside the
    // private home, the bus and the Plasma session variables.
    environment.insert(environment.end(), {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                           {"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                           {"XDG_CURRENT_DESKTOP", "KDE"},
                                           {"KDE_FULL_SESSION", "true"},
                                           {"KDE_SESSION_VERSION", "5"},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"QT_ACCESSIBILITY", "0"},
                                           {"SESSION_MANAGER", ""}});
    // kded5 holds the desktop's StatusNotifierWatcher; the shell's tray is
    // the host that registers with it.
    kded_ = std::make_unique<ChildProcess>(std::vector<std::string>{"kded5"}, environment, folder / "kded.log");
    shell_ = std::make_unique<ChildProcess>(std::vector<std::string>{"plasmashell", "--no-respawn"}, environment,
                                            folder / "plasmashell.log");
}

PlasmaShell::~PlasmaShell() {
    std::set<pid_t> parents;
    if (shell_) parents.insert(shell_->pid());
    if (kded_) parents.insert(kded_->pid());
    // Gathered before the resets below: once its parent ends, a helper is handed to another
    // process and startedFor() would no longer recognise it.
    const auto helpers = startedFor(busAddress_, parents);
    shell_.reset();
    kded_.reset();
    // Only asks the helpers to end and does not wait for them; one that is already gone makes kill
    // fail without effect.
    for (const pid_t pid : helpers) ::kill(pid, SIGTERM);
}

// Both must live: without kded5 the shell's tray has no watcher to register with.
bool PlasmaShell::isRunning() { return shell_ && shell_->isRunning() && kded_ && kded_->isRunning(); }

pid_t PlasmaShell::shellPid() const { return shell_ ? shell_->pid() : -1; }

std::string PlasmaShell::log() const {
    return readAll(folder_ / "plasmashell.log") + "\nkded5:\n" + readAll(folder_ / "kded.log");
}

}  // namespace tessarine::testsupport
