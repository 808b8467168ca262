// The program on a private X server with openbox and no tray, as a Linux
// learner meets it: the menu's stand-in window "Tessarine AI" shown beside
// the floating player window, wholly on the screen and never under it, at
// 1280x800 and 1920x1080, its "Quitter Tessarine AI" clicked with xdotool
// ending the program with status 0 and the profile saved once; and the
// desktop entry that make run installs, started by its Exec line in a
// temporary home without a companion, with and without a clicked link,
// reaching the player window rather than the companion gate, and its links
// opened by xdg-open and gio open reaching the running program.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ProgramOnX11Rig.h"
#include "support/TextCount.h"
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

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::XvfbDisplay;

bool desktopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::waitUntil(done, limit, 50ms);
}

// The child of `parent` running `name`.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
    for (const pid_t pid : testsupport::runningProcesses()) {
        if (testsupport::parentOf(pid) != parent) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        if (std::getline(comm, command) && command == name.substr(0, 15)) return pid;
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
    void start(int width, int height, bool clicks) {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), clicks))
            GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(
            ProgramOnX11Rig::Options{.display = {.windowManager = true, .width = width, .height = height}});
        rig->sound().loadTessarineDevices();
        std::filesystem::create_directories(rig->root() / "system");
        // A learner past the assistant, with the audio setup skipped.
        rig->writeSettings(nlohmann::json{
            {AppDelegate::kHasCompletedOnboardingKey, true},
            {AppDelegate::kSkipAudioSetupOnLaunchKey,
             true}}.dump());
    }
    void TearDown() override { rig.reset(); }

    std::string output() const { return rig->output(); }
    bool ready() const { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; }
    static QRect rect(const XvfbDisplay::Frame& frame) { return {frame.x, frame.y, frame.width, frame.height}; }

    std::unique_ptr<ProgramOnX11Rig> rig;
};

class MenuWindowOnX11 : public DesktopOnX11Base, public ::testing::WithParamInterface<DesktopScreen> {};

TEST_P(MenuWindowOnX11, StaysWhollyOnTheScreenBesideTheFloatingWindowAndItsQuitEntryEndsTheProgram) {
    const DesktopScreen& screen = GetParam();
    start(screen.width, screen.height, true);
    if (IsSkipped()) return;
    ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    testsupport::ChildProcess* program = &rig->startProgram();
    ASSERT_TRUE(desktopUntil([&] { return !program->isRunning() || ready(); }, 30s)) << output();
    ASSERT_TRUE(program->isRunning()) << output();

    // Both windows shown and settled where they go.
    const QRect area(0, 0, screen.width, screen.height);
    std::optional<std::uint32_t> menu;
    QRect menuRect, floatingRect;
    const bool placed = desktopUntil(
        [&] {
            const auto floating = rig->floatingWindows();
            const auto menus = rig->windowsOf(
                [this](std::uint32_t w) { return !rig->isFloating(w) && rig->display().title(w) == "Tessarine AI"; });
            if (floating.size() != 1 || menus.size() != 1) return false;
            const auto f = rig->display().frame(floating.front());
            const auto m = rig->display().frame(menus.front());
            if (!f || !m) return false;
            menu = menus.front();
            floatingRect = rect(*f);
            menuRect = rect(*m);
            return area.contains(menuRect) && !menuRect.intersects(floatingRect);
        },
        30s);
    ASSERT_TRUE(menu.has_value()) << "the menu window and the floating window are both shown\n" << output();
    EXPECT_TRUE(placed) << "menu " << menuRect.x() << "," << menuRect.y() << " " << menuRect.width() << "x"
                        << menuRect.height() << ", floating " << floatingRect.x() << "," << floatingRect.y() << " "
                        << floatingRect.width() << "x" << floatingRect.height();
    const auto states = rig->display().atomNames(*menu, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end())
        << "the menu window stays above the others";

    // "Quitter Tessarine AI" is the last entry, at the window's bottom.
    EXPECT_TRUE(rig->clickMenuQuitEntry(5s));
    EXPECT_TRUE(desktopUntil([&] { return !program->isRunning(); }, 30s)) << output();
    EXPECT_EQ(program->stop(1s), 0) << output();
    EXPECT_EQ(testsupport::occurrences(output(), "📋 VocabularyRepository: Saved user profile"), 1u) << output();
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

// Runs `argv` in the program's environment without a companion; true when
// it exited 0 (its output, else, in `failure`).
bool runBeside(ProgramOnX11Rig& rig, const std::vector<std::string>& argv, const testsupport::Environment& extra,
               std::string& failure) {
    testsupport::Environment environment = rig.environment(rig.root() / "system");
    environment.insert(environment.end(), extra.begin(), extra.end());
    const auto result = testsupport::runProcess(argv, environment, 60s);
    if (result.succeeded()) return true;
    failure =
        "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out)" : "") + ":\n" + result.output;
    return false;
}

class DesktopEntryOnX11Base : public DesktopOnX11Base {
protected:
    // Installs the entry as make run does, from this checkout and build
    // folder, or, `spaced`, from links to them whose paths hold a space; its
    // Exec line, %u replaced by `link` (or dropped). Empty when it failed.
    std::vector<std::string> install(bool spaced, const std::optional<std::string>& link) {
        std::filesystem::path checkout = TESSARINE_SOURCE_DIR, build = TESSARINE_BINARY_DIR;
        if (spaced) {
            std::filesystem::create_directory_symlink(checkout, rig->root() / "check out");
            std::filesystem::create_directory_symlink(build, rig->root() / "build folder");
            checkout = rig->root() / "check out";
            build = rig->root() / "build folder";
        }
        std::string failure;
        EXPECT_TRUE(
            runBeside(*rig, {(checkout / "scripts/install-desktop-entry").string(), build.string()}, {}, failure))
            << failure;
        const auto data = rig->root() / "data";
        if (spaced) {
            const std::string launcher = testsupport::readAll(data / "tessarine-ai/bin/start-tessarine-ai");
            EXPECT_NE(launcher.find("check out/scripts/run-app"), std::string::npos) << launcher;
            EXPECT_NE(launcher.find("build folder'"), std::string::npos) << launcher;
        }
        return desktopExec(data / "applications/tessarine-ai.desktop", link);
    }

    // Waits until the program the entry started (a child of run-app) is past
    // its main start with its floating window shown.
    bool waitForTheMainStart(testsupport::ChildProcess* program) {
        return desktopUntil(
            [&] {
                if (!program->isRunning()) return true;
                if (!running) running = childNamed(program->pid(), "tessarine-ai");
                return running && ready() && !rig->floatingWindows(*running).empty();
            },
            ProgramOnX11Rig::kLongestStart);
    }

    void endTheProgram(testsupport::ChildProcess* program) {
        ::kill(*running, SIGTERM);
        EXPECT_TRUE(desktopUntil([&] { return !program->isRunning(); }, 30s)) << output();
        EXPECT_EQ(program->stop(1s), 0) << output();
    }

    std::optional<pid_t> running;
};

class DesktopEntryOnX11 : public DesktopEntryOnX11Base, public ::testing::WithParamInterface<const char*> {};

TEST_P(DesktopEntryOnX11, WithoutACompanionReachesThePlayerWindowNotTheGate) {
    start(1280, 800, false);
    if (IsSkipped()) return;
    // Installed as make run installs it; no companion anywhere.
    const std::string link = GetParam();
    const auto argv = install(false, link.empty() ? std::nullopt : std::optional<std::string>(link));
    ASSERT_FALSE(argv.empty());
    testsupport::ChildProcess* program = &rig->startProgram(argv, rig->root() / "system");

    ASSERT_TRUE(waitForTheMainStart(program)) << "the main start, which follows the companion gate, did not finish:\n"
                                              << output();
    ASSERT_TRUE(program->isRunning()) << output();
    endTheProgram(program);
}

INSTANTIATE_TEST_SUITE_P(Starts, DesktopEntryOnX11, ::testing::Values("", "tessarine-ai://show"), [](const auto& info) {
    return std::string(*info.param ? "ClickedLinkWhileNothingRuns" : "FromTheMenu");
});

// A clicked link reaches the running program through each way a desktop
// opens it: xdg-open on a desktop without a desktop environment (openbox,
// i3: its generic mode, which reads the entry itself and cannot read quotes)
// and gio open; also when the checkout and the build folder are reached
// through paths that hold a space.
class DesktopLinkOnX11 : public DesktopEntryOnX11Base, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopLinkOnX11, OpenedByXdgOpenAndGioReachesTheRunningProgram) {
    for (const char* opener : {"xdg-open", "gio"}) {
        if (!testsupport::findExecutable(opener))
            GTEST_SKIP() << opener << " is not installed; scripts/setup installs it (xdg-utils, libglib2.0-bin)";
    }
    start(1280, 800, false);
    if (IsSkipped()) return;
    const auto argv = install(GetParam(), std::nullopt);
    ASSERT_FALSE(argv.empty());
    testsupport::ChildProcess* program = &rig->startProgram(argv, rig->root() / "system");
    ASSERT_TRUE(waitForTheMainStart(program)) << output();
    ASSERT_TRUE(program->isRunning()) << output();

    // No desktop environment named anywhere: xdg-open takes its generic mode.
    const testsupport::Environment noDesktop{{"XDG_CURRENT_DESKTOP", ""},      {"XDG_SESSION_DESKTOP", ""},
                                             {"DESKTOP_SESSION", ""},          {"KDE_FULL_SESSION", ""},
                                             {"GNOME_DESKTOP_SESSION_ID", ""}, {"MATE_DESKTOP_SESSION_ID", ""}};
    const struct {
        const char* name;
        std::vector<std::string> argv;
        testsupport::Environment environment;
    } openers[] = {{"xdg-open, generic", {"xdg-open", "tessarine-ai://show"}, noDesktop},
                   {"gio open", {"gio", "open", "tessarine-ai://show"}, {}}};
    for (const auto& opener : openers) {
        SCOPED_TRACE(opener.name);
        std::string failure;
        ASSERT_TRUE(runBeside(*rig, {rig->programFile().string(), "tessarine-ai://hide"}, {}, failure)) << failure;
        ASSERT_TRUE(desktopUntil([&] { return rig->floatingWindows(*running).empty(); }, 30s))
            << "hidden by the link a later start hands over\n"
            << output();
        EXPECT_TRUE(runBeside(*rig, opener.argv, opener.environment, failure)) << failure;
        EXPECT_TRUE(desktopUntil([&] { return !rig->floatingWindows(*running).empty(); }, 30s))
            << "the running program shows its window again\n"
            << output();
        ASSERT_TRUE(program->isRunning()) << output();
    }
    endTheProgram(program);
}

INSTANTIATE_TEST_SUITE_P(Paths, DesktopLinkOnX11, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithASpace" : "Plain"); });

}  // namespace
}  // namespace tessarine
