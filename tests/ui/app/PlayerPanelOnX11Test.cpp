// The player window's panel in the program itself, over a plain white
// window standing for the video, at 1280 × 800 on a private X server with
// a window manager, with the audio setup done and the synthetic transducer
// installed (as the live-subtitle tests have them).
//
// Without a compositing manager, whatever only a compositor could show as
// translucent (the dim backdrop, the control bar's dark plate) is not
// drawn: with the pointer away, while stopped, listening, paused and after
// the settings sheet was opened and closed, the panel's clear parts show
// the video. The bar answers the pointer over its place though nothing is
// drawn there: pointing straight at the listen button shows the bar, and a
// click pauses; after the sheet closed with the pointer away the bar goes;
// a click on a clear corner reaches the video; the subtitle block moves the
// window, and so does the bar's free part, which stays undrawn and keeps
// presses from the video, while its other buttons reach the panel (a
// right click there opens the menu). With a compositing manager
// (xcompmgr), pointing at the listen button shows the bar too, the paused
// panel dims the video (a darker white, never black), and the bar's free
// part moves the window. With or without one, a quick click on the panel's
// background neither moves the window nor reaches the video.
//
// Grabs go to <build>/screenshots/app/player-panel-*.png.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "support/FileText.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "support/PulseAudioDaemon.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;
using testsupport::XvfbDisplay;

bool panelUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::waitUntil(done, limit, 50ms);
}

constexpr std::uint32_t kVideoColour = 0xFFFFFF;

// The panel's layout in the window: the control bar 40 high, 6 above the
// bottom edge, 12 in from the sides; its buttons 8 in from its ends.
struct PanelPlaces {
    XvfbDisplay::Frame frame;
    int barMiddleY() const { return frame.y + frame.height - 26; }
    QPoint listenButton() const { return {frame.x + 12 + 8 + 14, barMiddleY()}; }
    QPoint optionsButton() const { return {frame.x + frame.width - 12 - 8 - 15, barMiddleY()}; }
    QPoint clearCorner() const { return {frame.x + 5, frame.y + 5}; }
    // Between the history group and the translation button.
    QPoint barFreePart() const { return {frame.x + frame.width / 2, barMiddleY()}; }
    // Parts of the panel outside the subtitle block and the buttons: its
    // side and top strips (the subtitle area keeps 20 from the sides and 8
    // from the top), its bottom strip, and the bar's free middle.
    std::vector<QRect> clearParts() const {
        const int x = frame.x, y = frame.y, w = frame.width, h = frame.height;
        return {QRect(x + 1, y + 16, 10, h - 32), QRect(x + w - 11, y + 16, 10, h - 32),
                QRect(x + 20, y + 1, w - 40, 5), QRect(x + 20, y + h - 5, w - 40, 4),
                QRect(x + w / 2 - 60, y + h - 40, 120, 28)};
    }
};

struct Colours {
    int notVideo = 0;  // pixels that are not the video's
    int black = 0;
    std::uint32_t first = kVideoColour;
};

class PlayerPanelOnX11 : public ::testing::Test {
protected:
    void start(bool withCompositor) {
        compositor = withCompositor;
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), true))
            GTEST_SKIP() << *missing;
        if (compositor && !XvfbDisplay::compositorAvailable()) GTEST_SKIP() << XvfbDisplay::kCompositorMissingMessage;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{
            .display = {.windowManager = true, .width = 1280, .height = 800, .compositor = compositor}});
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        rig->installSyntheticSpeechModel();
        rig->writeSettings(uitest::listeningLearnerSettings());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
        program = &rig->startProgram();
        ASSERT_TRUE(
            panelUntil([&] { return has("✅ AppDelegate: Ready for commands"); }, ProgramOnX11Rig::kLongestStart))
            << output();
        std::vector<std::uint32_t> floating;
        ASSERT_TRUE(panelUntil([&] { return !(floating = rig->floatingWindows()).empty(); }, 20s)) << output();
        window = floating.front();
        // Placed once, 0.3 s after it appeared: the frame that stays.
        std::optional<XvfbDisplay::Frame> last;
        int steady = 0;
        ASSERT_TRUE(panelUntil(
            [&] {
                const auto now = rig->display().frame(window);
                steady = now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                                 now->height == last->height
                             ? steady + 1
                             : 0;
                last = now;
                return steady >= 10;
            },
            20s));
        places.frame = *last;

        // The video under the whole floating window.
        const auto& f = places.frame;
        video = rig->display().mapWindow(f.x - 40, f.y - 60, f.width + 80, f.height + 100, std::nullopt, {}, &videoLog);
        std::smatch match;
        const std::string mapped = testsupport::readAll(videoLog);
        ASSERT_TRUE(std::regex_search(mapped, match, std::regex("mapped ([0-9]+)"))) << mapped;
        const auto videoFrame = rig->display().frame(static_cast<std::uint32_t>(std::stoul(match[1].str())));
        ASSERT_TRUE(videoFrame);
        ASSERT_TRUE(QRect(videoFrame->x, videoFrame->y, videoFrame->width, videoFrame->height)
                        .contains(QRect(f.x, f.y, f.width, f.height)))
            << "the video window does not lie under the whole floating window";
    }

    void TearDown() override {
        if (rig && program != nullptr && program->isRunning()) {
            ::kill(program->pid(), SIGTERM);
            panelUntil([&] { return !program->isRunning(); }, 20s);
        }
        video.reset();
        rig.reset();
    }

    std::string output() const { return rig->output(); }
    bool has(const std::string& text) const { return output().find(text) != std::string::npos; }

    void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        const auto result = testsupport::runProcess(arguments, rig->display().clientEnvironment(), 30s);
        ASSERT_TRUE(result.succeeded()) << result.output;
    }
    // Moves the pointer there in one jump, and waits until it is there
    // (xdotool's own --sync waits forever when it already is).
    void pointAt(QPoint point) {
        xdotool({"mousemove", std::to_string(point.x()), std::to_string(point.y())});
        const std::string expected = "x:" + std::to_string(point.x()) + " y:" + std::to_string(point.y()) + " ";
        std::string where;
        EXPECT_TRUE(panelUntil(
            [&] {
                where =
                    testsupport::runProcess({"xdotool", "getmouselocation"}, rig->display().clientEnvironment(), 30s)
                        .output;
                return where.find(expected) != std::string::npos;
            },
            30s))
            << "the pointer is not at " << expected << ": " << where;
    }
    void pointAway() { pointAt(QPoint(3, 3)); }

    // What the screen shows in `areas`, against the video's colour.
    Colours colours(const std::vector<QRect>& areas) {
        Colours found;
        for (const QRect& area : areas) {
            const auto pixels = rig->display().grabPixels(area.x(), area.y(), area.width(), area.height());
            if (pixels.rgb.empty()) {
                ++found.notVideo;
                continue;
            }
            for (const std::uint32_t rgb : pixels.rgb) {
                if (rgb == kVideoColour) continue;
                if (found.notVideo++ == 0) found.first = rgb;
                if (rgb == 0) ++found.black;
            }
        }
        return found;
    }
    bool showsVideo(const std::vector<QRect>& areas) { return colours(areas).notVideo == 0; }
    std::uint32_t pixelAt(QPoint point) {
        const auto pixels = rig->display().grabPixels(point.x(), point.y(), 1, 1);
        return pixels.rgb.empty() ? kVideoColour : pixels.rgb.front();
    }
    static QRect around(QPoint point) { return QRect(point - QPoint(4, 4), QSize(9, 9)); }

    // The whole screen into <screenshots>/app/player-panel-<name>.png.
    void grab(const std::string& name) {
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const std::filesystem::path png = directory.toStdString() + "/player-panel-" + name + ".png";
        if (const auto problem = rig->display().grabScreen(png)) ADD_FAILURE() << *problem;
    }

    // With the pointer away: the panel's clear parts show the video, never
    // black, within a generous limit for the bar's fade.
    void expectClearPartsShowTheVideo(const std::string& state) {
        pointAway();
        panelUntil([&] { return showsVideo(places.clearParts()); }, 30s);
        grab(state);
        const Colours found = colours(places.clearParts());
        std::ostringstream first;
        first << std::hex << found.first;
        EXPECT_EQ(found.notVideo, 0) << state << ": the panel covers the video (first colour 0x" << first.str() << ", "
                                     << found.black << " black pixels)";
    }

    void startListening() {
        const auto start =
            testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig->environment(), 20s);
        ASSERT_TRUE(start.succeeded()) << start.output;
        ASSERT_TRUE(panelUntil([&] { return has("✅ PlayerViewModel: Real-time capture started"); }, 60s)) << output();
    }

    // Points straight at the listen button from outside: the bar shows
    // there; then a click on it.
    void clickListenFromOutside(const std::string& expectedLog) {
        pointAway();
        const std::string earlier = output();
        pointAt(places.listenButton());
        EXPECT_TRUE(panelUntil([&] { return !showsVideo({around(places.listenButton())}); }, 30s))
            << "pointing at the bar's place does not show it";
        if (!compositor) {
            EXPECT_TRUE(panelUntil([&] { return showsVideo({around(places.clearCorner())}); }, 30s))
                << "the corner stays clear while the bar shows";
        }
        xdotool({"click", "1"});
        EXPECT_TRUE(panelUntil(
            [&] {
                const std::string now = output();
                return now.size() > earlier.size() && now.find(expectedLog, earlier.size()) != std::string::npos;
            },
            20s))
            << "the click on the listen button did not reach it:\n"
            << output();
    }

    // Shows the control bar: the pointer straight at the listen button. The
    // bounds here, as in backgroundPoint, are those of a loaded machine: the
    // bar's fade and each screen read may wait for a core.
    void showBar() {
        // The pointer arrives there, as a learner's does: one that was
        // already there when the bar faded under it (its input shape gone
        // from under a still pointer, a leave) counts as away until it moves.
        pointAt(places.listenButton() + QPoint(4, -4));
        pointAt(places.listenButton());
        ASSERT_TRUE(panelUntil([&] { return !showsVideo({around(places.listenButton())}); }, 30s))
            << "pointing at the bar's place does not show it";
    }
    // Where the panel takes a press as its background: the backdrop's side
    // with a compositing manager; else the control bar's free part, shown
    // (the start's status line in the middle fades away a moment after the
    // start, and a click that finds it gone rightly reaches the video).
    std::optional<QPoint> backgroundPoint() {
        if (compositor) {
            const QPoint side(places.frame.x + 5, places.frame.y + places.frame.height / 2);
            pointAt(side);
            if (!panelUntil([&] { return pixelAt(side) != kVideoColour; }, 30s)) return std::nullopt;
            return side;
        }
        showBar();
        if (::testing::Test::HasFatalFailure()) return std::nullopt;
        waitForDragAreaAt(places.barFreePart());
        return places.barFreePart();
    }

    // Without a compositing manager the bar's free part moves the window
    // through an input-only window laid over it once the bar shows; on a
    // loaded machine it comes a moment after the bar is drawn, and a press
    // before it goes to the window below.
    void waitForDragAreaAt(QPoint point) {
        EXPECT_TRUE(panelUntil(
            [&] {
                for (const XvfbDisplay::Frame& area : rig->display().inputOnlyWindows())
                    if (QRect(area.x, area.y, area.width, area.height).contains(point)) return true;
                return false;
            },
            30s))
            << "no drag area over " << point.x() << "," << point.y();
    }

    // Presses the first button there, drags by `by` in four steps, and
    // lets go: once, the way a learner drags (the window follows the pointer
    // to the release, so no second try makes up for a drag that stops short).
    void drag(QPoint from, QPoint by) {
        pointAt(from);
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) pointAt(from + by * step / 4);
        xdotool({"mouseup", "1"});
    }
    // The window's frame once its corner is at `place`; a failure after a
    // generous limit otherwise.
    std::optional<XvfbDisplay::Frame> frameAt(QPoint place, const char* what) {
        std::optional<XvfbDisplay::Frame> now;
        EXPECT_TRUE(panelUntil(
            [&] {
                now = rig->display().frame(window);
                return now && now->x == place.x() && now->y == place.y();
            },
            30s))
            << what << ": the window is at "
            << (now ? std::to_string(now->x) + "," + std::to_string(now->y) : "nowhere") << ", not " << place.x() << ","
            << place.y();
        return now;
    }

    bool compositor = false;
    std::unique_ptr<ProgramOnX11Rig> rig;
    testsupport::ChildProcess* program = nullptr;
    std::uint32_t window = 0;
    PanelPlaces places;
    std::unique_ptr<testsupport::ChildProcess> video;
    std::filesystem::path videoLog;
};

TEST_F(PlayerPanelOnX11, WithoutACompositorOnlyTheDrawnPartsShowAndTheBarAnswersThePointer) {
    start(false);
    if (IsSkipped() || HasFatalFailure()) return;

    expectClearPartsShowTheVideo("stopped");
    ASSERT_NO_FATAL_FAILURE(startListening());
    expectClearPartsShowTheVideo("listening");
    EXPECT_TRUE(showsVideo({around(places.listenButton())})) << "live and untouched: no control bar";

    clickListenFromOutside("⏸️ AudioCaptureEngine: Paused");
    expectClearPartsShowTheVideo("paused");
    EXPECT_FALSE(showsVideo({around(places.listenButton())})) << "paused: the control bar shows";

    // Listening again; the settings sheet opened from the options menu,
    // the pointer moved away over it, and the sheet closed.
    clickListenFromOutside("▶️ AudioCaptureEngine: Resumed");
    pointAt(places.optionsButton());
    ASSERT_TRUE(panelUntil([&] { return !showsVideo({around(places.optionsButton())}); }, 30s));
    xdotool({"click", "1"});
    // The menu's last entries: "Quitter Tessarine", then "Réglages…".
    xdotool({"key", "--delay", "150", "Up", "Up", "Return"});
    std::vector<std::uint32_t> sheets;
    ASSERT_TRUE(panelUntil([&] { return !(sheets = rig->windowsTitled("Réglages")).empty(); }, 20s))
        << "no settings sheet:\n"
        << output();
    pointAway();
    grab("sheet-open");
    xdotool({"windowactivate", "--sync", std::to_string(sheets.front()), "key", "Escape"});
    ASSERT_TRUE(panelUntil([&] { return rig->windowsTitled("Réglages").empty(); }, 20s)) << "the sheet stays";
    expectClearPartsShowTheVideo("sheet-closed");
    EXPECT_TRUE(panelUntil([&] { return showsVideo({around(places.listenButton())}); }, 30s))
        << "the control bar stays after the sheet closed with the pointer away";

    // A click on a clear corner reaches the video.
    ASSERT_FALSE(rig->click(places.clearCorner().x(), places.clearCorner().y()));
    EXPECT_TRUE(panelUntil([&] { return testsupport::readAll(videoLog).find("clicked ") != std::string::npos; }, 30s))
        << "the click on the clear corner did not reach the window below";

    // The subtitle block moves the window.
    std::optional<QPoint> block;
    const int middle = places.frame.x + places.frame.width / 2;
    for (int y = places.frame.y + 8; y < places.frame.y + places.frame.height - 50 && !block; ++y)
        if (pixelAt(QPoint(middle, y)) != kVideoColour) block = QPoint(middle, y + 6);
    ASSERT_TRUE(block) << "no subtitle block in the panel's middle";
    // The program moves the window itself, along with the pointer: once
    // dragged, it is where the release left it, whatever the load.
    const QPoint target(places.frame.x - 60, places.frame.y - 80);
    drag(*block, target - QPoint(places.frame.x, places.frame.y));
    std::optional<XvfbDisplay::Frame> moved;
    EXPECT_TRUE(panelUntil(
        [&] {
            moved = rig->display().frame(window);
            return moved && moved->x == target.x() && moved->y == target.y();
        },
        30s))
        << "dragging the subtitle block did not move the window: now at "
        << (moved ? std::to_string(moved->x) + "," + std::to_string(moved->y) : "nowhere");
}

TEST_F(PlayerPanelOnX11, WithoutACompositorTheBarsFreePartMovesTheWindowAndShowsTheVideo) {
    start(false);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startListening());

    // The bar comes with the pointer on the panel; its middle, between the
    // history group and the translation button, stays undrawn.
    pointAt(places.listenButton());
    ASSERT_TRUE(panelUntil([&] { return !showsVideo({around(places.listenButton())}); }, 30s))
        << "pointing at the bar's place does not show it";
    pointAt(places.barFreePart());
    ASSERT_TRUE(panelUntil([&] { return !showsVideo({around(places.optionsButton())}); }, 30s))
        << "the bar goes with the pointer on its free part";
    EXPECT_TRUE(showsVideo({around(places.barFreePart())})) << "the bar's free part is drawn";

    // Pressed there and dragged by (-120, -80), then back again: the
    // window follows, the press never reaches the video below, and the
    // part that moves it went with the window.
    const std::size_t clicksBefore = testsupport::readAll(videoLog).size();
    const QPoint home(places.frame.x, places.frame.y);
    waitForDragAreaAt(places.barFreePart());
    drag(places.barFreePart(), QPoint(-120, -80));
    const auto moved = frameAt(home + QPoint(-120, -80), "dragging the bar's free part");
    ASSERT_TRUE(moved);
    PanelPlaces there = places;
    there.frame = *moved;
    EXPECT_TRUE(panelUntil([&] { return !showsVideo({around(there.optionsButton())}); }, 30s))
        << "the bar does not show with the pointer on it after the move";
    grab("bar-dragged");
    EXPECT_TRUE(showsVideo({around(there.barFreePart())})) << "the moved bar's free part is drawn";
    waitForDragAreaAt(there.barFreePart());
    drag(there.barFreePart(), QPoint(120, 80));
    frameAt(home, "dragging the moved bar's free part back");
    EXPECT_EQ(testsupport::readAll(videoLog).size(), clicksBefore)
        << "a press on the bar's free part reached the video:\n"
        << testsupport::readAll(videoLog);

    // A clear corner still lets a click through to the video.
    ASSERT_FALSE(rig->click(places.clearCorner().x(), places.clearCorner().y()));
    EXPECT_TRUE(panelUntil(
        [&] {
            const std::string log = testsupport::readAll(videoLog);
            return log.size() > clicksBefore && log.find("clicked ", clicksBefore) != std::string::npos;
        },
        30s))
        << "the click on the clear corner did not reach the window below";
}

TEST_F(PlayerPanelOnX11, WithACompositorThePausedPanelDimsTheVideo) {
    start(true);
    if (IsSkipped() || HasFatalFailure()) return;

    ASSERT_NO_FATAL_FAILURE(startListening());
    clickListenFromOutside("⏸️ AudioCaptureEngine: Paused");
    pointAway();
    // The backdrop: black at 0.28 over white, (184, 184, 184); never black.
    const auto dimmed = [](std::uint32_t rgb) {
        const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        return std::abs(r - 184) <= 12 && std::abs(g - 184) <= 12 && std::abs(b - 184) <= 12;
    };
    const QPoint side(places.frame.x + 5, places.frame.y + places.frame.height / 2);
    std::uint32_t shown = 0;
    EXPECT_TRUE(panelUntil([&] { return dimmed(shown = pixelAt(side)); }, 30s))
        << "the paused panel's side shows 0x" << std::hex << shown << " where the dimmed video was expected";
    grab("paused-compositor");
    EXPECT_NE(shown, 0u) << "a black band";

    // The bar's free part, on its plate over the backdrop, moves the window
    // (the window manager's own move: kept clear of the screen's edge, where
    // openbox holds a window back).
    drag(places.barFreePart(), QPoint(-60, -80));
    frameAt(QPoint(places.frame.x - 60, places.frame.y - 80), "dragging the bar's free part");
}

TEST_F(PlayerPanelOnX11, WithoutACompositorARightClickOnTheBarsFreePartOpensTheMenu) {
    start(false);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startListening());
    ASSERT_NO_FATAL_FAILURE(showBar());
    pointAt(places.barFreePart());
    xdotool({"click", "3"});
    // The menu's last entry, "Quitter Tessarine AI", ends the program.
    xdotool({"key", "--delay", "150", "Up", "Return"});
    EXPECT_TRUE(panelUntil([&] { return !program->isRunning(); }, 30s))
        << "the right click on the bar's free part opened no menu:\n"
        << output();
}

// A click of no time at all on the panel's background, then the pointer
// moved on: the window stays where it was, the video below gets nothing,
// and a drag from elsewhere afterwards moves it by exactly the drag.
class PlayerPanelClickOnX11 : public PlayerPanelOnX11, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerPanelClickOnX11, AQuickClickOnTheBackgroundLeavesTheWindowInPlace) {
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startListening());
    const std::size_t clicksBefore = testsupport::readAll(videoLog).size();
    const QPoint home(places.frame.x, places.frame.y);

    const auto background = backgroundPoint();
    ASSERT_TRUE(background) << "no part of the panel's background takes the pointer";
    pointAt(*background);
    xdotool({"click", "1"});
    pointAt(*background + QPoint(90, -70));
    frameAt(home, "after a quick click and a move of the pointer");

    ASSERT_NO_FATAL_FAILURE(showBar());
    if (!compositor) waitForDragAreaAt(places.barFreePart());
    drag(places.barFreePart(), QPoint(-60, -80));
    frameAt(home + QPoint(-60, -80), "dragging the bar's free part after the click");
    EXPECT_EQ(testsupport::readAll(videoLog).size(), clicksBefore) << "the click on the panel reached the video:\n"
                                                                   << testsupport::readAll(videoLog);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutACompositor, PlayerPanelClickOnX11, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithACompositor" : "WithoutACompositor";
                         });

}  // namespace
}  // namespace tessarine
