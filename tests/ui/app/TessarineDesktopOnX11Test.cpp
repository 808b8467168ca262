// The program on a private X server with openbox and no tray, as a Linux
// learner meets it: the menu's stand-in window "Tessarine AI" shown beside
// the floating player window, wholly on the screen and never under it, at
// 1280x800 and 1920x1080, its "Quitter Tessarine AI" clicked with xdotool
// ending the program with status 0 and the profile saved once; and the
// desktop entry that make run installs, started by its Exec line in a
// temporary home without a companion, with and without a clicked link,
// reaching the player window rather than the companion gate.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "platform/dbus/QtDBusNameWatcher.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/PrivateSessionBus.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRect>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PrivateSessionBus;
using testsupport::PulseAudioDaemon;
using testsupport::XvfbDisplay;

bool desktopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The child of `parent` running `name`, from /proc.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == name) return std::stoi(pid);
    }
    return std::nullopt;
}

struct DesktopScreen {
    const char* name;
    int width;
    int height;
};

void PrintTo(const DesktopScreen& screen, std::ostream* out) { *out << screen.name; }

class DesktopOnX11Base : public ::testing::Test {
protected:
    void start(int width, int height) {
        if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        uitest::application();
        display = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{.windowManager = true, .width = width,
                                                                     .height = height});
        bus = std::make_unique<PrivateSessionBus>();
        daemon = std::make_unique<PulseAudioDaemon>();
        daemon->loadTessarineDevices();
        for (const char* folder : {"home", "data/Tessarine", "config/tessarine", "cache", "runtime", "system"})
            std::filesystem::create_directories(root / folder);
        ::chmod((root / "runtime").c_str(), 0700);
        // A learner past the assistant, with the audio setup skipped.
        std::ofstream(root / "config/tessarine/settings.json")
            << nlohmann::json{{AppDelegate::kHasCompletedOnboardingKey, true},
                              {AppDelegate::kSkipAudioSetupOnLaunchKey, true}}
                   .dump();
    }
    void TearDown() override {
        if (program) program->stop(3s);
        if (companion) companion->stop(3s);
    }

    // `dataDirs`: where the desktop entries of installed programs are.
    testsupport::Environment environment(const std::filesystem::path& dataDirs) const {
        testsupport::Environment values = display->clientEnvironment();
        const testsupport::Environment own{{"HOME", (root / "home").string()},
                                           {"XDG_DATA_HOME", (root / "data").string()},
                                           {"XDG_CONFIG_HOME", (root / "config").string()},
                                           {"XDG_CACHE_HOME", (root / "cache").string()},
                                           {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                           {"XDG_DATA_DIRS", dataDirs.string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                           {"PULSE_SERVER", daemon->serverAddress()},
                                           {"QT_QPA_PLATFORM", "xcb"}};
        values.insert(values.end(), own.begin(), own.end());
        return values;
    }
    std::filesystem::path programLog() const { return root / "program.log"; }
    std::string output() const { return testsupport::readAll(programLog()); }
    bool ready() const { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; }

    std::vector<std::uint32_t> windowsOf(pid_t pid, const std::function<bool(std::uint32_t)>& keep) {
        std::vector<std::uint32_t> found;
        for (std::uint32_t window : display->windowsOfProcess(pid))
            if (keep(window)) found.push_back(window);
        return found;
    }
    bool isFloating(std::uint32_t window) {
        const auto types = display->atomNames(window, "_NET_WM_WINDOW_TYPE");
        const auto states = display->atomNames(window, "_NET_WM_STATE");
        return std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_UTILITY") != types.end() &&
               std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE") != states.end();
    }
    std::vector<std::uint32_t> floatingWindows(pid_t pid) {
        return windowsOf(pid, [this](std::uint32_t w) { return isFloating(w); });
    }
    static QRect rect(const XvfbDisplay::Frame& frame) { return {frame.x, frame.y, frame.width, frame.height}; }

    testsupport::TempDir root;
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<PulseAudioDaemon> daemon;
    std::unique_ptr<ChildProcess> companion;
    std::unique_ptr<ChildProcess> program;
};

class MenuWindowOnX11 : public DesktopOnX11Base, public ::testing::WithParamInterface<DesktopScreen> {};

TEST_P(MenuWindowOnX11, StaysWhollyOnTheScreenBesideTheFloatingWindowAndItsQuitEntryEndsTheProgram) {
    const DesktopScreen& screen = GetParam();
    start(screen.width, screen.height);
    if (IsSkipped()) return;
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    companion = std::make_unique<ChildProcess>(
        std::vector<std::string>{TESSARINE_COMPANION_STANDIN, "--bus-address", bus->address(), "--shared-folder",
                                 (root / "data/Tessarine").string()},
        testsupport::Environment{}, root / "companion.log");
    const QtDBusNameWatcher names(bus->address());
    ASSERT_TRUE(desktopUntil([&] { return names.owner(PlayerLink::kCompanionIdentifier).has_value(); }, 10s));
    program = std::make_unique<ChildProcess>(
        std::vector<std::string>{TESSARINE_PROGRAM},
        environment(std::filesystem::path(TESSARINE_BINARY_DIR) / "companion-standin/share"), programLog());
    ASSERT_TRUE(desktopUntil([&] { return !program->isRunning() || ready(); }, 30s)) << output();
    ASSERT_TRUE(program->isRunning()) << output();

    // Both windows shown and settled where they go.
    const QRect area(0, 0, screen.width, screen.height);
    std::optional<std::uint32_t> menu;
    QRect menuRect, floatingRect;
    const bool placed = desktopUntil(
        [&] {
            const auto floating = floatingWindows(program->pid());
            const auto menus = windowsOf(program->pid(), [this](std::uint32_t w) {
                return !isFloating(w) && display->title(w) == "Tessarine AI";
            });
            if (floating.size() != 1 || menus.size() != 1) return false;
            const auto f = display->frame(floating.front());
            const auto m = display->frame(menus.front());
            if (!f || !m) return false;
            menu = menus.front();
            floatingRect = rect(*f);
            menuRect = rect(*m);
            return area.contains(menuRect) && !menuRect.intersects(floatingRect);
        },
        10s);
    ASSERT_TRUE(menu.has_value()) << "the menu window and the floating window are both shown\n" << output();
    EXPECT_TRUE(placed) << "menu " << menuRect.x() << "," << menuRect.y() << " " << menuRect.width() << "x"
                        << menuRect.height() << ", floating " << floatingRect.x() << "," << floatingRect.y() << " "
                        << floatingRect.width() << "x" << floatingRect.height();
    const auto states = display->atomNames(*menu, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end())
        << "the menu window stays above the others";

    // "Quitter Tessarine AI" is the last entry, at the window's bottom.
    std::this_thread::sleep_for(300ms);
    const int x = menuRect.x() + 40;
    const int y = menuRect.y() + menuRect.height() - 8 - 12;
    const auto click = testsupport::runProcess(
        {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
        display->clientEnvironment(), 10s);
    EXPECT_TRUE(click.succeeded()) << click.output;
    EXPECT_TRUE(desktopUntil([&] { return !program->isRunning(); }, 15s)) << output();
    EXPECT_EQ(program->stop(1s), 0) << output();
    EXPECT_EQ(occurrences(output(), "📋 VocabularyRepository: Saved user profile"), 1u) << output();
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuWindowOnX11,
                         ::testing::Values(DesktopScreen{"Laptop1280x800", 1280, 800},
                                           DesktopScreen{"FullHD1920x1080", 1920, 1080}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Exec line of the entry as installed, its %u replaced by `link` (or
// dropped).
std::vector<std::string> desktopExec(const std::filesystem::path& entry, const std::optional<std::string>& link) {
    std::istringstream lines(testsupport::readAll(entry));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Exec=", 0) != 0) continue;
        std::vector<std::string> argv;
        std::istringstream words(line.substr(5));
        std::string word;
        while (words >> std::quoted(word)) {
            if (word == "%u") {
                if (link) argv.push_back(*link);
            } else {
                argv.push_back(word);
            }
        }
        return argv;
    }
    return {};
}

class DesktopEntryOnX11 : public DesktopOnX11Base, public ::testing::WithParamInterface<const char*> {};

TEST_P(DesktopEntryOnX11, WithoutACompanionReachesThePlayerWindowNotTheGate) {
    start(1280, 800);
    if (IsSkipped()) return;
    // Installed as make run installs it; no companion anywhere.
    const auto applications = root / "data/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::copy_file(TESSARINE_DESKTOP_ENTRY, applications / "tessarine-ai.desktop");
    const std::string link = GetParam();
    const auto argv = desktopExec(applications / "tessarine-ai.desktop",
                                  link.empty() ? std::nullopt : std::optional<std::string>(link));
    ASSERT_FALSE(argv.empty());
    program = std::make_unique<ChildProcess>(argv, environment(root / "system"), programLog());

    std::optional<pid_t> running;
    ASSERT_TRUE(desktopUntil(
        [&] {
            if (!program->isRunning()) return true;
            if (!running) running = childNamed(program->pid(), "tessarine-ai");
            return running && ready() && !floatingWindows(*running).empty();
        },
        40s))
        << "the main start, which follows the companion gate, did not finish:\n"
        << output();
    ASSERT_TRUE(program->isRunning()) << output();
    ::kill(*running, SIGTERM);
    EXPECT_TRUE(desktopUntil([&] { return !program->isRunning(); }, 15s)) << output();
    EXPECT_EQ(program->stop(1s), 0) << output();
}

INSTANTIATE_TEST_SUITE_P(Starts, DesktopEntryOnX11, ::testing::Values("", "tessarine-ai://show"),
                         [](const auto& info) {
                             return std::string(*info.param ? "ClickedLinkWhileNothingRuns" : "FromTheMenu");
                         });

}  // namespace
}  // namespace tessarine
