// The "Réglages" window on a private X server, opened as the tray menu opens
// it, over the program's own services (tessarine-settings-window-probe):
// - showing a tab, or opening the window (or the vocabulary window) again,
//   makes no window on the screen beyond the window itself, on a bare X
//   server, under openbox and under GNOME's Mutter;
// - the sections' titles stay clear of their boxes on the first display and
//   after the mouse wheel, a change of tab and a reopening, with the
//   program's own font (Noto Sans), DejaVu Sans and GNOME's Cantarell, at the
//   desktop scales 1, 1.5 and 2, under openbox, and with Noto Sans (KDE
//   Plasma's font) under KWin on X11 and on Wayland (through XWayland). Each tab's picture goes to
//   <build>/screenshots/settings-on-x11/.

#include "settings/MainSettingsViewModel.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/KWinWaylandSession.h"
#include "support/MutterSession.h"
#include "support/TempDir.h"
#include "support/TopLevelWindowWatch.h"
#include "support/Waiting.h"
#include "support/XvfbDisplay.h"
#include "ui/testing/Screenshot.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Environment;
using testsupport::TempDir;
using testsupport::TopLevelWindowWatch;
using testsupport::waitUntil;
using testsupport::XvfbDisplay;

// A fontconfig set-up that knows only the given font files (and the colour
// emoji font): the desktop's "sans-serif" is then that family, as on a
// system where it is the only text font installed.
Environment onlyFonts(const TempDir& dir, const std::vector<std::filesystem::path>& files) {
    const auto fonts = dir / "fonts";
    std::filesystem::create_directories(fonts);
    std::vector<std::filesystem::path> all = files;
    all.emplace_back("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    for (const auto& file : all)
        if (std::filesystem::exists(file)) std::filesystem::create_symlink(file, fonts / file.filename());
    const auto conf = dir / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                        << "  <dir>" << fonts.string() << "</dir>\n"
                        << "  <cachedir>" << (dir / "fontconfig-cache").string() << "</cachedir>\n"
                        << "</fontconfig>\n";
    return {{"FONTCONFIG_FILE", conf.string()}};
}

// The probe with its pipe, its private home and no session bus.
class SettingsWindowProbe {
public:
    SettingsWindowProbe(XvfbDisplay& display, const Environment& extra) {
        fifo_ = dir_ / "commands";
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        Environment environment = display.clientEnvironment();
        const auto home = dir_ / "home";
        environment.insert(environment.end(),
                           {{"QT_QPA_PLATFORM", "xcb"},
                            {"HOME", home.string()},
                            {"XDG_DATA_HOME", (home / "data").string()},
                            {"XDG_CONFIG_HOME", (home / "config").string()},
                            {"XDG_CACHE_HOME", (home / "cache").string()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}});
        environment.insert(environment.end(), extra.begin(), extra.end());
        log_ = dir_ / "probe.log";
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{TESSARINE_SETTINGS_WINDOW_PROBE, fifo_},
                                                  environment, log_);
    }
    ~SettingsWindowProbe() {
        if (commands_ >= 0) ::close(commands_);
    }

    std::string output() const { return testsupport::readAll(log_); }

    // The settings window once it is on the screen; none when the probe
    // ends or does not say so within `limit`.
    std::optional<std::uint32_t> waitUntilReady(std::chrono::milliseconds limit) {
        std::optional<std::string> line;
        if (!waitUntil([&] { return !process_->isRunning() || (line = lineStartingWith("ready ")).has_value(); },
                       limit) ||
            !line)
            return std::nullopt;
        commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        return static_cast<std::uint32_t>(std::stoul(line->substr(6)));
    }
    std::string font() { return lineStartingWith("font ").value_or("font ?").substr(5); }

    // Runs a command; the lines it printed before its "done", or none when
    // it did not finish within `limit`.
    std::optional<std::vector<std::string>> run(const std::string& command, std::chrono::milliseconds limit = 60s) {
        const std::string line = command + "\n";
        if (commands_ < 0 || ::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::nullopt;
        ++commandsRun_;
        std::optional<std::vector<std::string>> printed;
        waitUntil(
            [&] {
                printed = printedBy(commandsRun_);
                return printed.has_value() || !process_->isRunning();
            },
            limit);
        return printed;
    }

private:
    std::vector<std::string> outputLines() const {
        std::vector<std::string> lines;
        std::istringstream text(output());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    // What the n-th command printed before its "done"; none before it is done.
    std::optional<std::vector<std::string>> printedBy(int n) const {
        std::vector<std::string> printed;
        int done = 0;
        for (const std::string& line : outputLines()) {
            if (line.rfind("done ", 0) == 0) {
                if (++done == n) return printed;
                printed.clear();
            } else if (line.rfind("overlap ", 0) == 0) {
                printed.push_back(line);
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> lineStartingWith(const std::string& start) const {
        for (const std::string& line : outputLines())
            if (line.rfind(start, 0) == 0) return line;
        return std::nullopt;
    }

    TempDir dir_;
    std::filesystem::path fifo_;
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> process_;
    int commands_ = -1;
    int commandsRun_ = 0;
};

std::vector<std::string> tabNames() {
    std::vector<std::string> names;
    for (SettingsTab tab : kAllSettingsTabs) names.emplace_back(rawValue(tab));
    return names;
}

// --- No stray windows -------------------------------------------------------

enum class SettingsDesktop { bareX, openbox, mutter };

std::string desktopName(SettingsDesktop desktop) {
    switch (desktop) {
        case SettingsDesktop::bareX: return "BareX";
        case SettingsDesktop::openbox: return "Openbox";
        case SettingsDesktop::mutter: return "Mutter";
    }
    return "?";
}

class SettingsWindowOnX11Windows : public ::testing::TestWithParam<SettingsDesktop> {
protected:
    void SetUp() override {
        if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
        if (GetParam() == SettingsDesktop::mutter) {
            if (const auto missing = testsupport::MutterSession::missingProgram()) GTEST_SKIP() << *missing;
        }
        display = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{
            .windowManager = GetParam() == SettingsDesktop::openbox, .mutter = GetParam() == SettingsDesktop::mutter});
    }
    std::unique_ptr<XvfbDisplay> display;
};

std::string describe(const std::vector<TopLevelWindowWatch::Created>& windows) {
    std::ostringstream text;
    for (const auto& made : windows)
        text << "\n  " << made.window << " " << made.width << "×" << made.height << (made.mapped ? " mapped" : "")
             << (made.overrideRedirect ? " override-redirect" : "");
    return text.str();
}

TEST_P(SettingsWindowOnX11Windows, ShowingATabMakesNoWindowOfItsOwn) {
    TopLevelWindowWatch watch =
        display->mutter() ? TopLevelWindowWatch(display->mutter()->connectX11()) : TopLevelWindowWatch(display->name());
    SettingsWindowProbe probe(*display, {});
    const auto window = probe.waitUntilReady(60s);
    ASSERT_TRUE(window) << probe.output();
    // The probe's own windows from here on (not the window manager's frames).
    const auto made = [&] {
        std::vector<TopLevelWindowWatch::Created> own;
        for (const auto& w : watch.takeCreated())
            if (watch.sameClient(w.window, *window)) own.push_back(w);
        return own;
    };
    made();

    // Every tab, from the engines tab on and back to it, twice over.
    std::vector<std::string> order = tabNames();
    std::rotate(order.begin(), std::find(order.begin(), order.end(), "engines"), order.end());
    order.push_back("engines");
    for (int round = 0; round < 2; ++round) {
        for (const std::string& tab : order) {
            ASSERT_TRUE(probe.run("tab " + tab)) << probe.output();
            const auto windows = made();
            EXPECT_TRUE(windows.empty()) << "showing the " << tab << " tab made " << windows.size()
                                         << " top-level windows:" << describe(windows);
        }
    }
    // A reopening makes the new settings window, and nothing else.
    ASSERT_TRUE(probe.run("reopen")) << probe.output();
    const auto reopened = made();
    EXPECT_EQ(reopened.size(), 1u) << "the reopening made:" << describe(reopened);
    ASSERT_TRUE(probe.run("tab display")) << probe.output();
    const auto shown = made();
    EXPECT_TRUE(shown.empty()) << "the display tab of the reopened window made:" << describe(shown);
    // So does the menu's other window.
    ASSERT_TRUE(probe.run("vocabulary")) << probe.output();
    const auto vocabulary = made();
    EXPECT_EQ(vocabulary.size(), 1u) << "opening the vocabulary window made:" << describe(vocabulary);
}

INSTANTIATE_TEST_SUITE_P(Desktop, SettingsWindowOnX11Windows,
                         ::testing::Values(SettingsDesktop::bareX, SettingsDesktop::openbox, SettingsDesktop::mutter),
                         [](const auto& info) { return desktopName(info.param); });

// --- Titles clear of their boxes --------------------------------------------

// The window manager of a look: openbox, KWin on X11 (compositing), or KWin
// as the Wayland compositor with the probe on XWayland.
enum class LookManager { openbox, kwinX11, kwinWayland };

struct LookCase {
    const char* name;
    // The font files the desktop has (none: the system's fonts, where the
    // program takes Noto Sans).
    std::vector<std::filesystem::path> fonts;
    // The family the program must then show.
    const char* family;
    // XDG_CURRENT_DESKTOP.
    const char* desktop;
    // The desktop's Xft.dpi (96 × its scale).
    int dpi;
    LookManager manager = LookManager::openbox;
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::filesystem::path> kCantarell = {"/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
                                                       "/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf"};
const std::vector<std::filesystem::path> kDejaVu = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                                    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

const LookCase kLooks[] = {
    {"NotoAtScale1", {}, "Noto Sans", "XFCE", 96},
    {"NotoAtScale1_5", {}, "Noto Sans", "XFCE", 144},
    {"NotoAtScale2", {}, "Noto Sans", "XFCE", 192},
    {"CantarellOnGnomeAtScale1", kCantarell, "Cantarell", "GNOME", 96},
    {"CantarellOnGnomeAtScale1_5", kCantarell, "Cantarell", "GNOME", 144},
    {"CantarellOnGnomeAtScale2", kCantarell, "Cantarell", "GNOME", 192},
    {"DejaVuAtScale1", kDejaVu, "DejaVu Sans", "XFCE", 96},
    {"DejaVuAtScale2", kDejaVu, "DejaVu Sans", "XFCE", 192},
    {"NotoOnKWinAtScale1", {}, "Noto Sans", "KDE", 96, LookManager::kwinX11},
    {"NotoOnKWinAtScale2", {}, "Noto Sans", "KDE", 192, LookManager::kwinX11},
    {"NotoOnKWinWaylandAtScale1", {}, "Noto Sans", "KDE", 96, LookManager::kwinWayland},
    {"NotoOnKWinWaylandAtScale2", {}, "Noto Sans", "KDE", 192, LookManager::kwinWayland},
};

class SettingsWindowOnX11Look : public ::testing::TestWithParam<LookCase> {
protected:
    void SetUp() override {
        if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
        for (const auto& file : GetParam().fonts) {
            if (!std::filesystem::exists(file))
                GTEST_SKIP() << file << " is missing; scripts/setup installs it (scripts/packages/ui.txt)";
        }
        const LookManager manager = GetParam().manager;
        if (manager == LookManager::kwinX11) {
            if (const auto missing = XvfbDisplay::missingWindowManager(XvfbDisplay::WindowManager::kwin))
                GTEST_SKIP() << *missing;
        } else if (manager == LookManager::kwinWayland) {
            if (const auto missing = testsupport::KWinWaylandSession::missingProgram()) GTEST_SKIP() << *missing;
        }
        const double scale = GetParam().dpi / 96.0;
        display = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{
            .windowManager = true,
            .manager = manager == LookManager::kwinX11 ? XvfbDisplay::WindowManager::kwin
                                                       : XvfbDisplay::WindowManager::openbox,
            .width = static_cast<int>(std::lround(1280 * scale)),
            .height = static_cast<int>(std::lround(800 * scale)),
            .compositor = manager == LookManager::kwinX11,
            .kwinWayland = manager == LookManager::kwinWayland,
        });
        display->setResources("Xft.dpi:\t" + std::to_string(GetParam().dpi) + "\n");
        directory =
            ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)).toStdString() + "/settings-on-x11";
        QDir().mkpath(QString::fromStdString(directory));
    }

    // The overlaps after `step`, with a picture of the window.
    void expectClear(SettingsWindowProbe& probe, const std::string& step, const std::string& picture) {
        if (!picture.empty()) {
            const std::string png = directory + "/" + GetParam().name + "-" + picture + ".png";
            if (auto* kwin = display->kwinWayland()) {
                // XWayland gives no window's contents back; the outer
                // server shows what KWin drew.
                const auto grabbed = kwin->host().grabScreen(png);
                ASSERT_FALSE(grabbed) << *grabbed;
            } else {
                ASSERT_TRUE(probe.run("grab " + png));
            }
        }
        const auto overlaps = probe.run("layout");
        ASSERT_TRUE(overlaps) << probe.output();
        std::string text;
        for (const std::string& line : *overlaps) text += "\n  " + line;
        EXPECT_TRUE(overlaps->empty()) << step << ":" << text;
    }

    std::unique_ptr<XvfbDisplay> display;
    std::string directory;
};

TEST_P(SettingsWindowOnX11Look, TitlesStayClearOfTheirBoxes) {
    TempDir fonts;
    Environment extra{{"XDG_CURRENT_DESKTOP", GetParam().desktop}};
    if (!GetParam().fonts.empty()) {
        const Environment only = onlyFonts(fonts, GetParam().fonts);
        extra.insert(extra.end(), only.begin(), only.end());
    }
    SettingsWindowProbe probe(*display, extra);
    ASSERT_TRUE(probe.waitUntilReady(60s)) << probe.output();
    EXPECT_EQ(probe.font(), GetParam().family) << "the set-up gave the program another font";

    expectClear(probe, "first display of the engines tab", "engines");
    for (const std::string& tab : tabNames()) {
        ASSERT_TRUE(probe.run("tab " + tab)) << probe.output();
        expectClear(probe, "the " + tab + " tab", tab == "engines" ? "" : tab);
        ASSERT_TRUE(probe.run("scroll")) << probe.output();
        expectClear(probe, "the " + tab + " tab after the mouse wheel", "");
    }
    ASSERT_TRUE(probe.run("reopen")) << probe.output();
    expectClear(probe, "the engines tab of the reopened window", "");
    ASSERT_TRUE(probe.run("scroll")) << probe.output();
    expectClear(probe, "the engines tab of the reopened window after the mouse wheel", "engines-reopened-scrolled");
    ASSERT_TRUE(probe.run("tab display")) << probe.output();
    expectClear(probe, "the display tab of the reopened window", "");
}

INSTANTIATE_TEST_SUITE_P(Look, SettingsWindowOnX11Look, ::testing::ValuesIn(kLooks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine
