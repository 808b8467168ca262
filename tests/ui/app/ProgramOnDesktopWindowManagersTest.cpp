// The program under the window managers of the Xfce and KDE Plasma desktops
// on X11, as Debian starts them: xfwm4 with its compositing on and off, and
// kwin_x11 with and without compositing, and KDE Plasma's KWin as the
// Wayland compositor with the program on XWayland (the pointer KWin's own);
// no tray on these displays, so the
// menu's stand-in window "Tessarine AI" shows beside the floating window.
// Another program's window (GTK 3, maximized) stands in for the video. Read
// back from the window manager's stacking list (_NET_CLIENT_LIST_STACKING)
// and the windows' states:
// - the settings and the vocabulary window, opened by their links, come
//   above the floating window with the focus, while the floating window
//   stays above the video;
// - with the vocabulary window left behind the video, a click on the
//   floating window, Escape and clicks on the video leave the floating
//   window above the video, mapped and not hidden, after each click (the
//   screen then goes to <build>/screenshots/app/desktop-<desktop>-…).

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/KWinWaylandSession.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::waitUntil;
using testsupport::XvfbDisplay;

struct Desktop {
    const char* name;
    XvfbDisplay::WindowManager manager;
    bool compositor;
    // KWin on Wayland (manager and compositor are not looked at).
    bool kwinWayland = false;
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

class ProgramOnDesktopWindowManager : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), true))
            GTEST_SKIP() << *missing;
        if (GetParam().kwinWayland) {
            if (const auto missing = testsupport::KWinWaylandSession::missingProgram()) GTEST_SKIP() << *missing;
        } else if (const auto missing = XvfbDisplay::missingWindowManager(GetParam().manager)) {
            GTEST_SKIP() << *missing;
        }
        if (const auto missing = XvfbDisplay::missingGtkWindow()) GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(
            ProgramOnX11Rig::Options{.display = {.windowManager = true,
                                                 .manager = GetParam().manager,
                                                 .compositor = GetParam().compositor,
                                                 .kwinWayland = GetParam().kwinWayland}});
        rig->sound().loadTessarineDevices();
        const nlohmann::json settings{{AppDelegate::kHasCompletedOnboardingKey, true},
                                      {AppDelegate::kSkipAudioSetupOnLaunchKey, true}};
        rig->writeSettings(settings.dump());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::string output() const {
        return rig->output() + "\nwindow manager:\n" + rig->display().windowManagerLog() + "\nstacking: " + stacking();
    }

    // Starts the program and waits for its floating window and its menu
    // window, then maps the video's window, maximized, and waits until it
    // has settled there with the focus.
    void startProgramAndVideo() {
        rig->startProgram();
        ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
            << output();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto windows = rig->floatingWindows();
                if (windows.size() == 1) floating = windows.front();
                const auto menus = rig->windowsOf(
                    [&](std::uint32_t w) { return !rig->isFloating(w) && rig->display().title(w) == "Tessarine AI"; });
                if (menus.size() == 1) menu = menus.front();
                return floating != 0 && menu != 0;
            },
            20s))
            << "no floating window and menu window:\n"
            << output();
        ASSERT_NO_THROW(videoProcess = rig->display().mapMaximizedGtkWindow("video", video)) << output();
        ASSERT_TRUE(rig->display().settledFrame(video)) << output();
        ASSERT_TRUE(waitUntil([&] { return rig->display().activeWindow() == video; }, 20s)) << output();
    }

    int stackingIndex(std::uint32_t window) const {
        const auto order = rig->display().stackingOrder();
        const auto found = std::find(order.begin(), order.end(), window);
        return found == order.end() ? -1 : static_cast<int>(found - order.begin());
    }

    std::string stacking() const {
        std::ostringstream text;
        for (const std::uint32_t window : rig->display().stackingOrder()) {
            const std::string title = rig->display().title(window);
            text << (window == floating ? std::string("floating window") : "\"" + title + "\"") << " (" << window
                 << ") ";
        }
        return text.str();
    }

    // A client's frame with the window manager's decorations.
    QRect outerFrame(std::uint32_t window) const {
        const auto frame = rig->display().frame(window);
        if (!frame) return {};
        const auto extents = rig->display().cardinals(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        if (extents.size() != 4) return {frame->x, frame->y, frame->width, frame->height};
        const auto [left, right, top, bottom] = std::tuple{static_cast<int>(extents[0]), static_cast<int>(extents[1]),
                                                           static_cast<int>(extents[2]), static_cast<int>(extents[3])};
        return {frame->x - left, frame->y - top, frame->width + left + right, frame->height + top + bottom};
    }

    // A point of the video's window that no window of the program covers.
    std::optional<QPoint> clearPartOfTheVideo() const {
        const QRect area = outerFrame(video);
        std::vector<QRect> covered;
        for (const std::uint32_t window : rig->display().windowsOfProcess(rig->program()->pid()))
            covered.push_back(outerFrame(window).adjusted(-4, -4, 4, 4));
        for (int y = area.top() + 60; y < area.bottom() - 20; y += 40)
            for (int x = area.left() + 20; x < area.right() - 20; x += 40)
                if (std::none_of(covered.begin(), covered.end(), [&](const QRect& r) { return r.contains(x, y); }))
                    return QPoint(x, y);
        return std::nullopt;
    }

    // Clicks the clear part of the video and waits until the window manager
    // has given it the focus and raised it above every other ordinary
    // window: the click has been handled.
    void clickTheVideo() {
        const auto at = clearPartOfTheVideo();
        ASSERT_TRUE(at) << "the program's windows cover the whole video: " << stacking();
        ASSERT_FALSE(rig->click(at->x(), at->y()));
        ASSERT_TRUE(waitUntil(
            [&] {
                if (rig->display().activeWindow() != video) return false;
                const int index = stackingIndex(video);
                for (const std::uint32_t window : rig->display().windowsOfProcess(rig->program()->pid()))
                    if (window != floating && window != menu && stackingIndex(window) > index) return false;
                return true;
            },
            20s))
            << "the click on the video did not give it the focus: " << stacking() << "\n"
            << output();
    }

    // What keeps the floating window from showing above the video, or none.
    std::optional<std::string> floatingWindowProblem() const {
        std::ostringstream problem;
        if (!rig->display().isViewable(floating)) problem << "not mapped; ";
        const auto states = rig->display().atomNames(floating, "_NET_WM_STATE");
        if (std::find(states.begin(), states.end(), "_NET_WM_STATE_HIDDEN") != states.end()) problem << "hidden; ";
        if (stackingIndex(floating) < stackingIndex(video)) problem << "under the video; ";
        const std::string text = problem.str();
        if (text.empty()) return std::nullopt;
        return text + stacking();
    }

    // Opens a window of the program by its link and waits until it has the
    // focus and lies above the floating window; its window.
    std::uint32_t openByLink(const std::string& link, const std::string& title) {
        const auto opened = testsupport::runProcess({TESSARINE_PROGRAM, link}, rig->environment(), 20s);
        EXPECT_TRUE(opened.succeeded()) << opened.output;
        std::uint32_t window = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto found = rig->windowsTitled(title);
                if (found.size() == 1) window = found.front();
                return window != 0;
            },
            20s))
            << title << " did not open:\n"
            << output();
        if (window == 0) return 0;
        EXPECT_TRUE(waitUntil(
            [&] { return rig->display().activeWindow() == window && stackingIndex(window) > stackingIndex(floating); },
            20s))
            << title << " is not in front with the focus: " << stacking() << "\n"
            << output();
        return window;
    }

    std::unique_ptr<ProgramOnX11Rig> rig;
    std::unique_ptr<testsupport::ChildProcess> videoProcess;
    std::uint32_t floating = 0;
    std::uint32_t menu = 0;
    std::uint32_t video = 0;
};

TEST_P(ProgramOnDesktopWindowManager, SettingsAndVocabularyComeAboveTheFloatingWindow) {
    ASSERT_NO_FATAL_FAILURE(startProgramAndVideo());
    for (const auto& [link, title] : {std::pair{"tessarine-ai://settings", "Réglages"},
                                      std::pair{"tessarine-ai://vocabulary", "Mon vocabulaire"}}) {
        SCOPED_TRACE(title);
        const std::uint32_t window = openByLink(link, title);
        ASSERT_NE(window, 0u);
        EXPECT_FALSE(floatingWindowProblem()) << *floatingWindowProblem();
    }
}

TEST_P(ProgramOnDesktopWindowManager, TheFloatingWindowStaysAboveTheVideoWhateverIsClicked) {
    ASSERT_NO_FATAL_FAILURE(startProgramAndVideo());
    // The vocabulary window open, then left behind the video.
    ASSERT_NE(openByLink("tessarine-ai://vocabulary", "Mon vocabulaire"), 0u);
    ASSERT_NO_FATAL_FAILURE(clickTheVideo());
    EXPECT_FALSE(floatingWindowProblem()) << "after the first click on the video: " << *floatingWindowProblem();

    // A click on the floating window where it takes the pointer (its
    // drawing), as on a word, and Escape, as to close the word's card; the
    // window manager hands the floating window the focus.
    const auto frame = rig->display().frame(floating);
    const auto shape = rig->display().shape(floating, XvfbDisplay::ShapeKind::input);
    ASSERT_TRUE(frame && shape && !shape->empty()) << output();
    const auto drawn = std::max_element(shape->begin(), shape->end(), [](const auto& a, const auto& b) {
        return a.width * a.height < b.width * b.height;
    });
    ASSERT_FALSE(rig->click(frame->x + drawn->x + drawn->width / 2, frame->y + drawn->y + drawn->height / 2));
    ASSERT_TRUE(waitUntil([&] { return rig->display().activeWindow() == floating; }, 20s))
        << "the click did not reach the floating window: " << stacking() << "\n"
        << output();
    const auto escape = testsupport::runProcess({"xdotool", "key", "Escape"}, rig->display().clientEnvironment(), 30s);
    ASSERT_TRUE(escape.succeeded()) << escape.output;

    // Clicks on the video, as when the learner goes back to it.
    for (int click = 1; click <= 3; ++click) {
        SCOPED_TRACE("click " + std::to_string(click) + " on the video");
        ASSERT_NO_FATAL_FAILURE(clickTheVideo());
        std::optional<std::string> problem = floatingWindowProblem();
        // KWin hides a window it takes for a utility of an inactive
        // program a moment after the activation: given that moment.
        waitUntil([&] { return (problem = floatingWindowProblem()).has_value(); }, 2s, 100ms);
        EXPECT_FALSE(problem) << *problem << "\n" << output();
    }
    // The screen as the learner sees it then.
    const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
    QDir().mkpath(directory);
    const auto grabbed = rig->display().grabScreen(directory.toStdString() + "/desktop-" + GetParam().name +
                                                   "-after-clicks-on-the-video.png");
    EXPECT_FALSE(grabbed) << *grabbed;
}

INSTANTIATE_TEST_SUITE_P(Desktop, ProgramOnDesktopWindowManager,
                         ::testing::Values(Desktop{"Xfwm4Compositing", XvfbDisplay::WindowManager::xfwm4, true},
                                           Desktop{"Xfwm4", XvfbDisplay::WindowManager::xfwm4, false},
                                           Desktop{"KWinCompositing", XvfbDisplay::WindowManager::kwin, true},
                                           Desktop{"KWin", XvfbDisplay::WindowManager::kwin, false},
                                           Desktop{"KWinWayland", XvfbDisplay::WindowManager::kwin, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine
