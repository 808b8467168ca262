// The program's own windows on a private X server with a window manager and
// no compositing manager, at 1280 × 800 and 1920 × 1080, beside the floating
// subtitle window and the menu's stand-in window (this desktop has no tray),
// which both stay above the other windows: "Réglages…" and "Mon
// vocabulaire" chosen in the menu window, and the diagnostic window opened
// from the settings' troubleshooting tab, each open whole and in front: at
// the middle and at the four corners of its own rectangle the window under
// the pointer is that window, and its frame (title bar and bottom edge) lies
// on the screen. Each entry of the menu window is clicked at the right end
// of its row (on the key equivalent of "Réglages…"), where a menu's item
// takes a click as well as on its title. The vocabulary window stays above
// the floating window while its export's save dialog is open; that dialog is
// transient for it and stays above it after a click on the floating window.
// The menu window
// never covers the floating window wherever that is dragged, and stays
// still under the pointer while it is open. The screens go to
// <build>/screenshots/app/. The console says the menu is in its window.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/MutterSession.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::waitUntil;
using testsupport::XvfbDisplay;

struct WindowsScreen {
    int width;
    int height;
};

void PrintTo(const WindowsScreen& screen, std::ostream* out) { *out << screen.width << "x" << screen.height; }

// Bands of rows of `image` within `area` that hold dark (text) pixels, at
// least 6 rows high, from the bottom up; as (top, bottom).
std::vector<std::pair<int, int>> textBandsFromBottom(const QImage& image, const QRect& area) {
    const auto dark = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::max({c.red(), c.green(), c.blue()}) < 110;
    };
    std::vector<std::pair<int, int>> bands;
    int bottom = -1;
    for (int y = area.bottom(); y >= area.top() - 1; --y) {
        bool any = false;
        for (int x = area.left(); y >= area.top() && x <= area.right() && !any; ++x) any = dark(x, y);
        if (any && bottom < 0) bottom = y;
        if (!any && bottom >= 0) {
            if (bottom - y >= 6) bands.emplace_back(y + 1, bottom);
            bottom = -1;
        }
    }
    return bands;
}

// Every stacking order the window manager shows, with the window that has
// the focus then, from the watch's start until it stops: read every 10 ms on
// a thread of its own, so that a restack that comes and stays is seen
// whenever it comes.
class StackingWatch {
public:
    struct Seen {
        std::vector<std::uint32_t> order;
        std::optional<std::uint32_t> active;
        bool operator==(const Seen&) const = default;
    };
    explicit StackingWatch(XvfbDisplay& display)
        : thread_([this, &display] {
              while (!stopping_) {
                  Seen now{display.stackingOrder(), display.activeWindow()};
                  {
                      const std::lock_guard lock(mutex_);
                      if (seen_.empty() || !(seen_.back() == now)) seen_.push_back(std::move(now));
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~StackingWatch() { stop(); }
    // What was seen so far, in order.
    std::vector<Seen> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    // The same, once stopped.
    std::vector<Seen> stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        return seen();
    }

private:
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

class ProgramWindowsOnX11 : public ::testing::TestWithParam<WindowsScreen> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), true))
            GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{
            .display = {.windowManager = true, .width = GetParam().width, .height = GetParam().height}});
        rig->sound().loadTessarineDevices();
        const nlohmann::json settings{{AppDelegate::kHasCompletedOnboardingKey, true},
                                      {AppDelegate::kSkipAudioSetupOnLaunchKey, true}};
        rig->writeSettings(settings.dump());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::string output() const { return rig->output(); }

    QImage grab(const std::string& name) {
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const std::string file =
            name + "-" + std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height) + ".png";
        const std::filesystem::path png = directory.toStdString() + "/" + file;
        if (const auto problem = rig->display().grabScreen(png)) {
            ADD_FAILURE() << *problem;
            return {};
        }
        return QImage(QString::fromStdString(png.string()));
    }

    std::optional<std::uint32_t> onlyWindowTitled(const std::string& title) {
        std::optional<std::uint32_t> found;
        waitUntil(
            [&] {
                const auto windows = rig->windowsOf(
                    [&](std::uint32_t w) { return !rig->isFloating(w) && rig->display().title(w) == title; });
                if (windows.size() == 1) found = windows.front();
                return found.has_value();
            },
            20s, 50ms);
        return found;
    }

    // The window under the pointer once it is at (x, y), as xdotool sees it.
    std::optional<std::uint32_t> windowUnderPointer(int x, int y) {
        const auto result = testsupport::runProcess(
            {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "getmouselocation", "--shell"},
            rig->display().clientEnvironment(), 30s);
        std::smatch match;
        if (!result.succeeded() || !std::regex_search(result.output, match, std::regex("WINDOW=([0-9]+)")))
            return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(match[1].str()));
    }

    // What keeps `window` from being whole and in front, or none.
    std::optional<std::string> problemOf(std::uint32_t window) {
        const auto frame = rig->display().frame(window);
        if (!frame) return std::string("the window is gone");
        std::ostringstream problem;
        const auto extents = rig->display().cardinals(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        const int left = extents.size() == 4 ? static_cast<int>(extents[0]) : 0;
        const int right = extents.size() == 4 ? static_cast<int>(extents[1]) : 0;
        const int top = extents.size() == 4 ? static_cast<int>(extents[2]) : 0;
        const int bottom = extents.size() == 4 ? static_cast<int>(extents[3]) : 0;
        const QRect outer(frame->x - left, frame->y - top, frame->width + left + right, frame->height + top + bottom);
        if (!QRect(0, 0, GetParam().width, GetParam().height).contains(outer)) {
            problem << "its frame " << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height()
                    << " is not wholly on the screen; ";
        }
        const int x0 = frame->x + 3, x1 = frame->x + frame->width - 4;
        const int y0 = frame->y + 3, y1 = frame->y + frame->height - 4;
        const std::pair<int, int> points[] = {
            {frame->x + frame->width / 2, frame->y + frame->height / 2}, {x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (const auto& [x, y] : points) {
            const auto under = windowUnderPointer(x, y);
            // The window itself or the window manager's frame around it.
            if (under != window && under != rig->display().parentOf(window)) {
                problem << "at " << x << "," << y << " the pointer is over "
                        << (under ? "\"" + rig->display().title(*under) + "\" (" + std::to_string(*under) + ")"
                                  : std::string("nothing known"))
                        << "; ";
            }
        }
        const std::string text = problem.str();
        if (text.empty()) return std::nullopt;
        return text;
    }

    // Waits, at most 10 s, until `window` is whole and in front.
    void expectReachable(std::uint32_t window, const std::string& name) {
        std::optional<std::string> problem;
        waitUntil([&] { return !(problem = problemOf(window)); }, 30s, 200ms);
        EXPECT_FALSE(problem) << name << ": " << problem.value_or("");
    }

    // Where the entry of the menu window `fromBottom` entries above its
    // last is, at `fromRight` pixels from the right end of its row, or at
    // its title's start when negative; the menu is grabbed as `shot` (a
    // name of the test's own: the tests of this suite run side by side).
    std::optional<std::pair<int, int>> menuEntryPoint(int fromBottom, const std::string& shot, int fromRight = 12) {
        const auto menu = onlyWindowTitled("Tessarine AI");
        if (!menu) {
            ADD_FAILURE() << "no menu window:\n" << output();
            return std::nullopt;
        }
        // Chosen by the learner (as in the taskbar): the windows opened
        // before, no longer active, leave it uncovered.
        const auto activated = testsupport::runProcess({"xdotool", "windowactivate", "--sync", std::to_string(*menu)},
                                                       rig->display().clientEnvironment(), 30s);
        if (!activated.succeeded()) {
            ADD_FAILURE() << activated.output;
            return std::nullopt;
        }
        // Settled where it goes and drawn uncovered: its entries show.
        const auto frame = rig->display().settledFrame(*menu);
        if (!frame) {
            ADD_FAILURE() << "the menu window does not settle:\n" << output();
            return std::nullopt;
        }
        std::vector<std::pair<int, int>> bands;
        waitUntil(
            [&] {
                const QImage screen = grab(shot);
                if (screen.isNull()) return false;
                const QRect area = QRect(frame->x + 8, frame->y + 4, std::max(1, frame->width - 16), frame->height - 8)
                                       .intersected(screen.rect());
                bands = textBandsFromBottom(screen, area);
                return bands.size() > static_cast<std::size_t>(fromBottom);
            },
            30s, 100ms);
        if (bands.size() <= static_cast<std::size_t>(fromBottom)) {
            ADD_FAILURE() << "the menu window's entries are not drawn";
            return std::nullopt;
        }
        const auto [top, bottom] = bands[static_cast<std::size_t>(fromBottom)];
        // Inside the window's 8-point margin, past the key equivalents; or
        // past the symbol, on the title.
        const int x = fromRight >= 0 ? frame->x + frame->width - fromRight : frame->x + 56;
        return std::pair{x, (top + bottom) / 2};
    }

    // Clicks the entry of the menu window `fromBottom` entries above its
    // last, at the right end of its row.
    void clickMenuEntry(int fromBottom, const std::string& shot = "program-windows-menu") {
        const auto at = menuEntryPoint(fromBottom, shot);
        ASSERT_TRUE(at);
        ASSERT_FALSE(rig->click(at->first, at->second));
    }

    // A client's frame with the window manager's decorations (from
    // _NET_FRAME_EXTENTS); empty when it is gone.
    QRect outerFrame(std::uint32_t window) {
        const auto frame = rig->display().frame(window);
        if (!frame) return {};
        const auto extents = rig->display().cardinals(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        const int left = extents.size() == 4 ? static_cast<int>(extents[0]) : 0;
        const int right = extents.size() == 4 ? static_cast<int>(extents[1]) : 0;
        const int top = extents.size() == 4 ? static_cast<int>(extents[2]) : 0;
        const int bottom = extents.size() == 4 ? static_cast<int>(extents[3]) : 0;
        return {frame->x - left, frame->y - top, frame->width + left + right, frame->height + top + bottom};
    }

    // Where `window` is in the window manager's stacking order (from the
    // bottom); -1 when it is not there.
    int stackingIndex(std::uint32_t window) {
        const auto order = rig->display().stackingOrder();
        const auto found = std::find(order.begin(), order.end(), window);
        return found == order.end() ? -1 : static_cast<int>(found - order.begin());
    }

    // What keeps `window` from lying above the floating window and the
    // menu window, or none.
    std::optional<std::string> belowTheFloatingOnes(std::uint32_t window) {
        const int index = stackingIndex(window);
        if (index < 0) return std::string("not in the stacking order");
        const auto floating = rig->windowsOf([&](std::uint32_t w) {
            return w != window && (rig->isFloating(w) || rig->display().title(w) == "Tessarine AI");
        });
        if (floating.empty()) return std::string("no floating window");
        std::ostringstream problem;
        for (const std::uint32_t w : floating)
            if (stackingIndex(w) > index) problem << "under \"" << rig->display().title(w) << "\" (" << w << "); ";
        const std::string text = problem.str();
        if (text.empty()) return std::nullopt;
        return text;
    }

    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_P(ProgramWindowsOnX11, SettingsVocabularyAndDiagnosticsOpenWholeInFront) {
    rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart)) << output();
    ASSERT_TRUE(waitUntil([&] { return !rig->floatingWindows().empty(); }, 20s)) << output();

    // From the bottom: "Quitter Tessarine AI", the companion, "Réglages…",
    // "Mon vocabulaire".
    clickMenuEntry(2);
    const auto settings = onlyWindowTitled("Réglages");
    ASSERT_TRUE(settings) << "no settings window:\n" << output();
    expectReachable(*settings, "Réglages");
    grab("program-windows-settings");

    clickMenuEntry(3);
    const auto vocabulary = onlyWindowTitled("Mon vocabulaire");
    ASSERT_TRUE(vocabulary) << "no vocabulary window:\n" << output();
    expectReachable(*vocabulary, "Mon vocabulaire");
    grab("program-windows-vocabulary");

    // The settings again (a new window), its troubleshooting tab (the last
    // of the six tab buttons, 84 wide, 2 apart, centred in its 700 width),
    // then its link to the diagnostic, drawn in the accent colour.
    clickMenuEntry(2);
    std::optional<std::uint32_t> again;
    ASSERT_TRUE(waitUntil(
        [&] {
            again = onlyWindowTitled("Réglages");
            return again && again != settings;
        },
        20s));
    expectReachable(*again, "Réglages (again)");
    const auto frame = rig->display().frame(*again);
    ASSERT_TRUE(frame);
    const int tabsLeft = frame->x + (frame->width - (6 * 84 + 5 * 2)) / 2;
    ASSERT_FALSE(rig->click(tabsLeft + 5 * 86 + 42, frame->y + 30));
    // Until the tab is drawn, its link found (at the end of the tab,
    // scrolled to) and clicked, and the diagnostic window shown.
    std::optional<std::uint32_t> diagnostic;
    const auto diagnosticDeadline = std::chrono::steady_clock::now() + 90s;
    while (!diagnostic && std::chrono::steady_clock::now() < diagnosticDeadline) {
        const QImage screen = grab("program-windows-troubleshooting");
        ASSERT_FALSE(screen.isNull());
        const auto accent = [&](int x, int y) {
            const QColor c = screen.pixelColor(x, y);
            return c.red() < 60 && std::abs(c.green() - 122) < 40 && c.blue() > 200;
        };
        // Accent-coloured text below the tab bar: the first band of rows.
        const QRect area = QRect(frame->x, frame->y + 80, frame->width, frame->height - 80).intersected(screen.rect());
        int top = -1, bottom = -1, first = -1, last = -1;
        for (int y = area.top(); y <= area.bottom() && bottom < 0; ++y) {
            int count = 0, rowFirst = -1, rowLast = -1;
            for (int x = area.left(); x <= area.right(); ++x) {
                if (!accent(x, y)) continue;
                ++count;
                if (rowFirst < 0) rowFirst = x;
                rowLast = x;
            }
            // A line of text: wider than the accent-coloured symbols, and
            // sparse, unlike a filled button or switch.
            const bool text = count > 0 && rowLast - rowFirst > 100 && count * 3 < rowLast - rowFirst + 1;
            if (text) {
                if (top < 0) top = y;
                first = first < 0 ? rowFirst : std::min(first, rowFirst);
                last = std::max(last, rowLast);
            } else if (top >= 0) {
                if (y - top >= 6)
                    bottom = y - 1;
                else
                    top = first = last = -1;
            }
        }
        if (bottom < 0) {
            rig->scrollDown(*again);
            continue;
        }
        ASSERT_FALSE(rig->click((first + last) / 2, (top + bottom) / 2));
        waitUntil([&] { return (diagnostic = onlyWindowTitled("Diagnostic Tessarine")).has_value(); }, 20s, 100ms);
    }
    ASSERT_TRUE(diagnostic) << "no diagnostic window:\n" << output();
    expectReachable(*diagnostic, "Diagnostic Tessarine");
    grab("program-windows-diagnostic");

    // The last entry, "Quitter Tessarine AI".
    clickMenuEntry(0);
    EXPECT_EQ(rig->waitForExit(20s), 0) << output();
}

TEST_P(ProgramWindowsOnX11, TheVocabularyWindowStaysAboveTheFloatingWindowWhileItsSaveDialogIsOpen) {
    testsupport::ChildProcess* program = &rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart)) << output();
    ASSERT_TRUE(waitUntil([&] { return !rig->floatingWindows().empty(); }, 20s)) << output();
    clickMenuEntry(3, "program-windows-menu-before-export");
    const auto vocabulary = onlyWindowTitled("Mon vocabulaire");
    ASSERT_TRUE(vocabulary) << "no vocabulary window:\n" << output();
    expectReachable(*vocabulary, "Mon vocabulaire");

    // The export button: the first dark (its symbol) band of rows at the
    // right end of the window below the figures, then its menu's first
    // item, "Export as CSV".
    const auto frame = rig->display().settledFrame(*vocabulary);
    ASSERT_TRUE(frame) << "the vocabulary window does not settle:\n" << output();
    std::vector<std::pair<int, int>> bands;
    waitUntil(
        [&] {
            const QImage screen = grab("program-windows-vocabulary-toolbar");
            if (screen.isNull()) return false;
            const QRect column = QRect(frame->x + frame->width - 40, frame->y + 130, 20, frame->height / 2 - 130)
                                     .intersected(screen.rect());
            bands = textBandsFromBottom(screen, column);
            return !bands.empty();
        },
        30s, 100ms);
    ASSERT_FALSE(bands.empty()) << "no export button";
    const auto [top, bottom] = bands.back();
    // The keys go to the button's menu once it is shown (a popup, which the
    // window manager does not list); a click that came before the window
    // took it is made again.
    bool menuShown = false;
    for (int attempt = 0; attempt < 3 && !menuShown; ++attempt) {
        ASSERT_FALSE(rig->click(frame->x + frame->width - 30, (top + bottom) / 2));
        menuShown = waitUntil([&] { return !rig->display().popupsOfProcess(program->pid()).empty(); }, 20s, 50ms);
    }
    ASSERT_TRUE(menuShown) << "the export button shows no menu:\n" << output();
    const auto keys =
        testsupport::runProcess({"xdotool", "key", "Down", "Return"}, rig->display().clientEnvironment(), 30s);
    ASSERT_TRUE(keys.succeeded()) << keys.output;

    // The save dialog, in front with the focus.
    std::optional<std::uint32_t> dialog;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto found = rig->windowsOf([&](std::uint32_t w) {
                const std::string title = rig->display().title(w);
                return w != *vocabulary && !rig->isFloating(w) && title != "Tessarine AI";
            });
            if (found.size() == 1 && rig->display().activeWindow() == found.front()) dialog = found.front();
            return dialog.has_value();
        },
        20s, 50ms))
        << "no save dialog with the focus:\n"
        << output();
    // The program follows the focus a moment after it moves (longer on a
    // busy machine): once it has put the vocabulary window above the
    // floating windows, every stacking the window manager shows until the
    // focus has gone to the floating window below is watched, and the
    // vocabulary window must stay above them in each while the dialog has
    // the focus.
    const auto floatingOnes = rig->windowsOf([&](std::uint32_t w) {
        return w != *vocabulary && w != *dialog && (rig->isFloating(w) || rig->display().title(w) == "Tessarine AI");
    });
    ASSERT_FALSE(floatingOnes.empty()) << "no floating window:\n" << output();
    const auto vocabularyAbove = [&](const std::vector<std::uint32_t>& order) {
        const auto at = [&](std::uint32_t w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        return std::all_of(floatingOnes.begin(), floatingOnes.end(),
                           [&](std::uint32_t w) { return at(*vocabulary) > at(w); });
    };
    StackingWatch watch(rig->display());
    std::optional<std::string> problem;
    waitUntil([&] { return !(problem = belowTheFloatingOnes(*vocabulary)); }, 30s, 100ms);
    EXPECT_FALSE(problem) << "Mon vocabulaire, its save dialog open: " << problem.value_or("");
    // The first stacking seen with it above: where the watch's check starts.
    const auto seenBefore = watch.seen();
    const std::size_t raised = static_cast<std::size_t>(
        std::find_if(seenBefore.begin(), seenBefore.end(), [&](const auto& s) { return vocabularyAbove(s.order); }) -
        seenBefore.begin());
    EXPECT_GT(stackingIndex(*dialog), stackingIndex(*vocabulary)) << "the dialog in front of its window";
    // Transient for the window it blocks, not for the program as a whole:
    // the window manager keeps it above that window whatever else the
    // learner clicks.
    EXPECT_EQ(rig->display().windowsIn(*dialog, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{*vocabulary});
    grab("program-windows-vocabulary-export");

    // A click on the floating window (the video's side of the desktop): the
    // focus leaves both, the dialog stays above the window it blocks.
    const auto floating = rig->floatingWindows();
    ASSERT_EQ(floating.size(), 1u);
    const auto panel = rig->display().frame(floating.front());
    ASSERT_TRUE(panel);
    // On what it draws, where it takes the pointer.
    const auto shape = rig->display().shape(floating.front(), XvfbDisplay::ShapeKind::input);
    ASSERT_TRUE(shape && !shape->empty()) << output();
    const auto drawn = std::max_element(shape->begin(), shape->end(), [](const auto& a, const auto& b) {
        return a.width * a.height < b.width * b.height;
    });
    const std::size_t beforeClick = watch.seen().size();
    ASSERT_FALSE(rig->click(panel->x + drawn->x + drawn->width / 2, panel->y + drawn->y + drawn->height / 2));
    // Until the window manager has handled the click (the floating window
    // seen with the focus, which may go back to the dialog that blocks it)
    // and the focus has settled where it goes.
    const auto actives = [&] {
        std::ostringstream text;
        for (const auto& seen : watch.seen()) text << seen.active.value_or(0) << " ";
        return text.str();
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto seen = watch.seen();
            return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(std::min(beforeClick, seen.size())),
                               seen.end(), [&](const auto& s) { return s.active == floating.front(); });
        },
        30s))
        << "the click did not reach the floating window (" << floating.front() << "); the focus went to: " << actives()
        << "\n"
        << output();
    EXPECT_TRUE(testsupport::waitUntilSteady<std::uint32_t>(
        [&]() -> std::optional<std::uint32_t> { return rig->display().activeWindow().value_or(0); }, 30s));
    const auto seen = watch.stop();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i >= raised && i < beforeClick && seen[i].active == *dialog) {
            EXPECT_TRUE(vocabularyAbove(seen[i].order))
                << "Mon vocabulaire under a floating window, its save dialog open";
        }
        if (i >= beforeClick) {
            const auto at = [&](std::uint32_t w) {
                return std::find(seen[i].order.begin(), seen[i].order.end(), w) - seen[i].order.begin();
            };
            EXPECT_GT(at(*dialog), at(*vocabulary))
                << "the dialog under the window it blocks after a click on the floating window";
        }
    }
    EXPECT_GT(stackingIndex(*dialog), stackingIndex(*vocabulary))
        << "the dialog under the window it blocks after a click on the floating window";
    grab("program-windows-vocabulary-export-after-click");

    ::kill(program->pid(), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !program->isRunning(); }, 20s)) << output();
}

TEST_P(ProgramWindowsOnX11, TheMenuWindowStaysClearOfTheFloatingWindowWhereverItIsDragged) {
    rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart)) << output();
    ASSERT_TRUE(waitUntil([&] { return !rig->floatingWindows().empty(); }, 20s)) << output();
    const std::uint32_t floating = rig->floatingWindows().front();
    const auto menu = onlyWindowTitled("Tessarine AI");
    ASSERT_TRUE(menu) << "no menu window:\n" << output();
    // The console says where the menu is.
    EXPECT_NE(output().find("🪟 Tessarine: no tray on this desktop: the menu is in the window \"Tessarine AI\""),
              std::string::npos)
        << output();
    const QRect start = outerFrame(floating);
    ASSERT_FALSE(start.isEmpty());
    const int width = GetParam().width, height = GetParam().height;
    struct Place {
        const char* name;
        int x;
        int y;
    };
    for (const Place& place : {
             Place{"dragged up 100 px", start.x(), start.y() - 100},
             Place{"top left", 0, 0},
             Place{"top right", width - start.width(), 0},
             Place{"middle", (width - start.width()) / 2, (height - start.height()) / 2},
             Place{"bottom left", 0, height - start.height()},
             Place{"bottom right", width - start.width(), height - start.height()},
             Place{"back where it opened", start.x(), start.y()},
         }) {
        SCOPED_TRACE(place.name);
        const auto moved = testsupport::runProcess({"xdotool", "windowmove", "--sync", std::to_string(floating),
                                                    std::to_string(place.x), std::to_string(place.y)},
                                                   rig->display().clientEnvironment(), 10s);
        ASSERT_TRUE(moved.succeeded()) << moved.output;
        QRect panel, placed;
        const bool clear = waitUntil(
            [&] {
                panel = outerFrame(floating);
                placed = outerFrame(*menu);
                return !panel.isEmpty() && !placed.isEmpty() && !panel.intersects(placed);
            },
            10s, 50ms);
        EXPECT_TRUE(clear) << "floating window " << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                           << panel.height() << ", menu window " << placed.x() << "," << placed.y() << " "
                           << placed.width() << "x" << placed.height();
        if (!clear) grab(std::string("program-windows-menu-over-floating-") + place.name);
    }
}

TEST_P(ProgramWindowsOnX11, TwoClicksAtOnePlaceOfTheMenuWindowChooseTheSameItemTwice) {
    rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart)) << output();
    ASSERT_TRUE(waitUntil([&] { return !rig->floatingWindows().empty(); }, 20s)) << output();
    const auto shown = [&] { return !rig->floatingWindows().empty(); };
    // "Masquer les sous-titres", six entries above the last: it hides the
    // floating window and becomes "Afficher les sous-titres", which shows it
    // again. At the right end of the row (where a change of width moves it)
    // and on the title.
    for (const int fromRight : {12, -1}) {
        SCOPED_TRACE(fromRight >= 0 ? "right end" : "title");
        const auto at = menuEntryPoint(5, "program-windows-menu-two-clicks", fromRight);
        ASSERT_TRUE(at);
        ASSERT_FALSE(rig->click(at->first, at->second));
        ASSERT_TRUE(waitUntil([&] { return !shown(); }, 20s)) << "the first click did not hide the subtitles";
        // The pointer stays where it was; the menu window, made again for
        // the hidden subtitles and settled where it goes, must not have
        // moved away from under it.
        const auto menu = onlyWindowTitled("Tessarine AI");
        ASSERT_TRUE(menu);
        const auto settled = rig->display().settledFrame(*menu);
        ASSERT_TRUE(settled) << "the menu window does not settle:\n" << output();
        EXPECT_TRUE(QRect(settled->x, settled->y, settled->width, settled->height).contains(at->first, at->second))
            << "the menu window moved from under the pointer";
        grab("program-windows-menu-after-one-click");
        // The pointer has not moved: a click alone.
        const auto clicked =
            testsupport::runProcess({"xdotool", "click", "1"}, rig->display().clientEnvironment(), 10s);
        ASSERT_TRUE(clicked.succeeded()) << clicked.output;
        EXPECT_TRUE(waitUntil(shown, 20s)) << "the second click at the same place did not show them again";
        ASSERT_TRUE(rig->program()->isRunning()) << output();
    }
}

INSTANTIATE_TEST_SUITE_P(Screen, ProgramWindowsOnX11,
                         ::testing::Values(WindowsScreen{1280, 800}, WindowsScreen{1920, 1080}), [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The menu window beside the floating window as the window manager really
// places it, read back from the frames: on openbox with a compositing
// manager, on bare Mutter and on GNOME Shell (both keep windows wholly on
// the screen, and move one asked partly past its edge), after placements of
// the floating window over a video (`tessarine-ai://overlay`) and drags to
// the screen's edges and corners. Wherever the screen has room for the
// menu window beside, above or below the floating window, it lies there
// clear of it once both have settled, and stays there.

struct MenuWindowDesktop {
    const char* name;
    bool compositor;
    bool mutter;
    bool gnomeShell;
};

void PrintTo(const MenuWindowDesktop& desktop, std::ostream* out) { *out << desktop.name; }

class MenuWindowBesideTheFloatingWindow : public ::testing::TestWithParam<MenuWindowDesktop> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), true))
            GTEST_SKIP() << *missing;
        if (GetParam().compositor && !XvfbDisplay::compositorAvailable())
            GTEST_SKIP() << XvfbDisplay::kCompositorMissingMessage;
        if (GetParam().mutter || GetParam().gnomeShell) {
            if (const auto missing = testsupport::MutterSession::missingProgram(GetParam().gnomeShell))
                GTEST_SKIP() << *missing;
        }
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(
            ProgramOnX11Rig::Options{.display = {.windowManager = true,
                                                 .compositor = GetParam().compositor,
                                                 .mutter = GetParam().mutter,
                                                 .gnomeShell = GetParam().gnomeShell}});
        rig->sound().loadTessarineDevices();
        const nlohmann::json settings{{AppDelegate::kHasCompletedOnboardingKey, true},
                                      {AppDelegate::kSkipAudioSetupOnLaunchKey, true}};
        rig->writeSettings(settings.dump());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    QRect outerFrame(std::uint32_t window) {
        const auto frame = rig->display().frame(window);
        if (!frame) return {};
        const auto extents = rig->display().cardinals(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        const int left = extents.size() == 4 ? static_cast<int>(extents[0]) : 0;
        const int right = extents.size() == 4 ? static_cast<int>(extents[1]) : 0;
        const int top = extents.size() == 4 ? static_cast<int>(extents[2]) : 0;
        const int bottom = extents.size() == 4 ? static_cast<int>(extents[3]) : 0;
        return {frame->x - left, frame->y - top, frame->width + left + right, frame->height + top + bottom};
    }

    // Whether a frame of `size` fits on `screen` beside, above or below
    // `floating` without covering it.
    static bool roomBeside(QSize size, const QRect& floating, const QRect& screen) {
        return floating.top() - screen.top() >= size.height() || screen.bottom() - floating.bottom() >= size.height() ||
               floating.left() - screen.left() >= size.width() || screen.right() - floating.right() >= size.width();
    }

    static std::string describe(const QRect& r) {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
               std::to_string(r.y());
    }

    // Drags the floating window by its bar with GNOME's own pointer, as a
    // learner's mouse would, until its corner is at `to`: pointed at the
    // bar's free middle until the bar shows (the whole panel then takes the
    // pointer), pressed, moved there in steps and let go.
    void dragByBar(std::uint32_t floating, QPoint to) {
        testsupport::MutterSession* mutter = rig->display().mutter();
        ASSERT_NE(mutter, nullptr);
        const QRect frame = outerFrame(floating);
        ASSERT_FALSE(frame.isEmpty());
        const QPoint grip(frame.x() + frame.width() / 2, frame.y() + frame.height() - 26);
        const auto check = [](const std::optional<std::string>& problem) { ASSERT_FALSE(problem) << *problem; };
        check(mutter->movePointer(grip.x(), grip.y()));
        const bool barShown = waitUntil(
            [&] {
                const auto input = rig->display().shape(floating, XvfbDisplay::ShapeKind::input);
                if (!input) return false;
                long long area = 0;
                for (const auto& part : *input) area += static_cast<long long>(part.width) * part.height;
                return area * 10 >= static_cast<long long>(frame.width()) * frame.height() * 9;
            },
            20s);
        ASSERT_TRUE(barShown) << "pointing at the bar does not bring it:\n" << rig->output();
        check(mutter->press(grip.x(), grip.y()));
        const QPoint by = to - frame.topLeft();
        constexpr int kSteps = 8;
        for (int step = 1; step < kSteps; ++step) {
            const QPoint at = grip + by * step / kSteps;
            check(mutter->movePointer(at.x(), at.y()));
        }
        check(mutter->release(grip.x() + by.x(), grip.y() + by.y()));
    }

    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_P(MenuWindowBesideTheFloatingWindow, ItLiesClearOfItWhereverThereIsRoom) {
    rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
        << rig->output();
    std::uint32_t floating = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto windows = rig->floatingWindows();
            if (windows.size() == 1) floating = windows.front();
            return floating != 0;
        },
        20s))
        << rig->output();
    std::uint32_t menu = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto windows = rig->windowsOf(
                [&](std::uint32_t w) { return !rig->isFloating(w) && rig->display().title(w) == "Tessarine AI"; });
            if (windows.size() == 1) menu = windows.front();
            return menu != 0;
        },
        20s))
        << "no menu window:\n"
        << rig->output();
    const QRect screen(0, 0, 1280, 800);
    struct Step {
        const char* name;
        // A link the program is given, or a place the floating window is
        // moved to (dragged by its bar under Mutter and GNOME Shell).
        const char* link;
        int x;
        int y;
    };
    const bool byPointer = rig->display().mutter() != nullptr;
    for (const Step& step : {
             Step{"over a video", "tessarine-ai://overlay?x=200&y=100&w=900&h=400", 0, 0},
             Step{"dragged to the left edge", nullptr, 3, 240},
             Step{"dragged to the top", nullptr, 100, 0},
             Step{"dragged to the bottom left", nullptr, 0, 540},
             Step{"dragged to the top right", nullptr, 1280 - 700, 0},
             Step{"over a video at the bottom right", "tessarine-ai://overlay?x=560&y=500&w=720&h=300", 0, 0},
             Step{"over a video at the top left", "tessarine-ai://overlay?x=0&y=0&w=760&h=300", 0, 0},
             Step{"dragged to the right edge", nullptr, 1280 - 500, 300},
             Step{"dragged back to the left edge", nullptr, 3, 240},
         }) {
        SCOPED_TRACE(step.name);
        if (step.link) {
            const auto opened = testsupport::runProcess({TESSARINE_PROGRAM, step.link}, rig->environment(), 20s);
            ASSERT_TRUE(opened.succeeded()) << opened.output;
        } else if (byPointer) {
            dragByBar(floating, {step.x, step.y});
            if (HasFatalFailure()) return;
        } else {
            const auto moved = testsupport::runProcess({"xdotool", "windowmove", "--sync", std::to_string(floating),
                                                        std::to_string(step.x), std::to_string(step.y)},
                                                       rig->display().clientEnvironment(), 10s);
            ASSERT_TRUE(moved.succeeded()) << moved.output;
        }
        // Where both settle.
        const auto settledPanel = testsupport::waitUntilSteady<QRect>(
            [&]() -> std::optional<QRect> {
                const QRect r = outerFrame(floating);
                return r.isEmpty() ? std::nullopt : std::optional<QRect>(r);
            },
            20s, 100ms, 5);
        ASSERT_TRUE(settledPanel) << "the floating window does not settle";
        QRect panel, placed;
        const auto read = [&] {
            panel = outerFrame(floating);
            placed = outerFrame(menu);
            return !panel.isEmpty() && !placed.isEmpty();
        };
        const bool clear = waitUntil([&] { return read() && !panel.intersects(placed); }, 20s, 50ms);
        if (!roomBeside(placed.size(), panel, screen)) continue;
        EXPECT_TRUE(clear) << "floating window " << describe(panel) << ", menu window " << describe(placed);
        if (!clear) continue;
        // Once the window manager and the program have both settled, still
        // clear: no later move of the window manager put it back over the
        // floating window, and it does not keep moving.
        const auto settled = testsupport::waitUntilSteady<std::pair<QRect, QRect>>(
            [&]() -> std::optional<std::pair<QRect, QRect>> {
                if (!read()) return std::nullopt;
                return std::pair{panel, placed};
            },
            20s, 100ms, 8);
        ASSERT_TRUE(settled) << "the windows keep moving: floating window " << describe(panel) << ", menu window "
                             << describe(placed);
        EXPECT_FALSE(settled->first.intersects(settled->second))
            << "settled over it: floating window " << describe(settled->first) << ", menu window "
            << describe(settled->second);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, MenuWindowBesideTheFloatingWindow,
                         ::testing::Values(MenuWindowDesktop{"openbox_xcompmgr", true, false, false},
                                           MenuWindowDesktop{"mutter", false, true, false},
                                           MenuWindowDesktop{"gnome_shell", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program on GNOME's desktop as Debian starts it on Wayland: Mutter
// headless with XWayland, the program an X11 client there. Its settings and
// vocabulary windows, opened by their links, come above the floating
// subtitle window, which stays above the windows of other programs.

using testsupport::MutterSession;

class ProgramUnderMutter : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
        if (const auto missing = MutterSession::missingProgram()) GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{.display = {.mutter = true}});
        rig->sound().loadTessarineDevices();
        const nlohmann::json settings{{AppDelegate::kHasCompletedOnboardingKey, true},
                                      {AppDelegate::kSkipAudioSetupOnLaunchKey, true}};
        rig->writeSettings(settings.dump());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::string output() const { return rig->output() + "\nmutter:\n" + rig->display().mutter()->log(); }

    // Starts the program and waits for its floating window.
    std::uint32_t startProgram() {
        rig->startProgram();
        EXPECT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
            << output();
        std::uint32_t floating = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto windows = rig->floatingWindows();
                if (windows.size() == 1) floating = windows.front();
                return floating != 0;
            },
            20s))
            << output();
        return floating;
    }

    int stackingIndex(std::uint32_t window) {
        const auto order = rig->display().stackingOrder();
        const auto found = std::find(order.begin(), order.end(), window);
        return found == order.end() ? -1 : static_cast<int>(found - order.begin());
    }

    std::string stacking() {
        std::ostringstream text;
        for (const std::uint32_t window : rig->display().stackingOrder())
            text << "\"" << rig->display().title(window) << "\" (" << window << ") ";
        return text.str();
    }

    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_F(ProgramUnderMutter, SettingsAndVocabularyComeAboveTheFloatingWindow) {
    const std::uint32_t floating = startProgram();
    ASSERT_NE(floating, 0u);
    // Another program's window, under the floating window.
    auto other = rig->display().mapWindow(0, 0, 1280, 800, 4242);
    const auto others = rig->display().windowsOfProcess(4242);
    ASSERT_EQ(others.size(), 1u);
    struct Case {
        const char* link;
        const char* title;
    };
    const Case cases[] = {{"tessarine-ai://settings", "Réglages"}, {"tessarine-ai://vocabulary", "Mon vocabulaire"}};
    for (const Case& c : cases) {
        const auto opened = testsupport::runProcess({TESSARINE_PROGRAM, c.link}, rig->environment(), 20s);
        ASSERT_TRUE(opened.succeeded()) << opened.output;
        std::uint32_t window = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto found = rig->windowsTitled(c.title);
                if (found.size() == 1) window = found.front();
                return window != 0;
            },
            20s))
            << c.title << " did not open:\n"
            << output();
        // Open, with the focus, above the floating window.
        EXPECT_TRUE(waitUntil(
            [&] { return rig->display().activeWindow() == window && stackingIndex(window) > stackingIndex(floating); },
            20s))
            << c.title << ": " << stacking();

        // Still above the other program's window.
        EXPECT_GT(stackingIndex(floating), stackingIndex(others.front())) << c.title << ": " << stacking();
    }
}

}  // namespace
}  // namespace tessarine
