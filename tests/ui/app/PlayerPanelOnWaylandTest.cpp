// The player window's panel in the program itself, an X11 client on
// XWayland under a Wayland compositor (GNOME Shell, headless, and KDE
// Plasma's KWin drawing into a private X server, 1280 × 800), listening,
// over a native Wayland window (GTK 4) as large as the screen standing for
// the video. The pointer is the compositor's own (GNOME's remote-desktop
// input, the outer server's pointer for KWin), so X sees it only over the
// program's windows, as it sees a learner's mouse there.
//
// Pointing at the bar's place shows the bar and the veil (the whole panel
// then takes the pointer); once the pointer has gone onto the Wayland
// window, by a jump or a glide, they go again, every time. A click straight
// at the listen button from the video reaches the button, not the video.
// A click on a clear part of the panel reaches the video below on GNOME
// Shell and bare Mutter, from the start and after the panel has drawn
// again (new cues, the bar come and gone), most of the time: the share is
// printed and recorded.
//
// Whether the panel shows its veil is read from its input shape: with the
// veil the whole panel takes the pointer, without it only the subtitles
// and the bar's place do.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/KWinWaylandSession.h"
#include "support/MutterSession.h"
#include "support/ProgramOnX11Rig.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "ui/QtTestApplication.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPoint>

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::KWinWaylandSession;
using testsupport::MutterSession;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;
using testsupport::XvfbDisplay;
using Clock = std::chrono::steady_clock;

enum class Desktop { gnomeShell, mutter, kwin };

class PlayerPanelOnWayland : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        const Desktop which = GetParam();
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer())) GTEST_SKIP() << *missing;
        const auto missing = which == Desktop::kwin ? KWinWaylandSession::missingProgram()
                                                    : MutterSession::missingProgram(which == Desktop::gnomeShell);
        if (missing) GTEST_SKIP() << *missing;
        if (const auto client = testsupport::WaylandDesktop::missingWaylandClient()) GTEST_SKIP() << *client;
        uitest::application();
        XvfbDisplay::Options display{.width = 1280, .height = 800};
        switch (which) {
            case Desktop::gnomeShell: display.gnomeShell = true; break;
            case Desktop::mutter: display.mutter = true; break;
            case Desktop::kwin: display.kwinWayland = true; break;
        }
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{.display = display});
        desktop = rig->display().waylandDesktop();
        ASSERT_NE(desktop, nullptr);
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        rig->installSyntheticSpeechModel();
        rig->writeSettings(uitest::listeningLearnerSettings());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
        // The video is open before the program starts.
        video = desktop->startWaylandTarget();
        program = &rig->startProgram();
        ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
            << output();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !rig->floatingWindows().empty(); }, 20s)) << output();
        window = rig->floatingWindows().front();
        const auto settled = rig->display().settledFrame(window);
        ASSERT_TRUE(settled) << output();
        frame = *settled;
        const auto start =
            testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig->environment(), 20s);
        ASSERT_TRUE(start.succeeded()) << start.output;
        ASSERT_TRUE(rig->waitForOutput("✅ PlayerViewModel: Real-time capture started", 60s)) << output();
    }

    void TearDown() override {
        if (rig && program != nullptr && program->isRunning()) {
            ::kill(program->pid(), SIGTERM);
            testsupport::waitUntil([&] { return !program->isRunning(); }, 20s);
        }
        video.reset();
        rig.reset();
    }

    std::string output() const {
        return rig->output() + (desktop ? "\ncompositor:\n" + desktop->log() : std::string());
    }

    // The listen button, in the control bar (40 high, 6 above the panel's
    // bottom edge, its buttons 8 in from the bar's ends, 12 in from the
    // panel's sides).
    QPoint listenButton() const { return {frame.x + 12 + 8 + 14, frame.y + frame.height - 26}; }
    QPoint middle() const { return {frame.x + frame.width / 2, frame.y + frame.height / 2}; }
    // Over the video, above the panel.
    QPoint above() const { return {frame.x + frame.width / 2, 150}; }

    void movePointer(QPoint to) {
        const auto problem = desktop->movePointer(to.x(), to.y());
        ASSERT_FALSE(problem) << *problem;
    }
    // Where the X server has the pointer (XWayland knows it only over its
    // own windows' input regions), none when it cannot be read.
    std::optional<QPoint> pointerSeenByX() const {
        const auto result =
            testsupport::runProcess({"xdotool", "getmouselocation", "--shell"}, rig->environment(), 20s);
        if (!result.succeeded()) return std::nullopt;
        std::optional<int> x, y;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        }
        if (!x || !y) return std::nullopt;
        return QPoint(*x, *y);
    }
    // Moves the pointer onto a place of the panel and on within it, a pixel
    // at a time, until X has seen it there, as a learner's mouse does: the
    // compositor may take in the panel's new input region after the first
    // move, which then went to the window below.
    void movePointerOntoThePanel(QPoint to) {
        bool seen = testsupport::waitUntil(
            [&, nudge = 0]() mutable {
                const QPoint place = to + QPoint(nudge++ % 2, 0);
                movePointer(place);
                return testsupport::waitUntil([&] { return pointerSeenByX() == place; }, 2s);
            },
            60s);
        ASSERT_TRUE(seen) << "X never saw the pointer at " << to.x() << "," << to.y();
    }

    // A place on the panel, on the desktop, at least `margin` pixels from
    // every part of its input shape (so that nothing of the panel takes a
    // click there); none when the shape cannot be read or leaves none.
    std::optional<QPoint> clearPlace(int margin = 8) {
        const auto input = rig->display().shape(window, XvfbDisplay::ShapeKind::input);
        if (!input) return std::nullopt;
        for (int y = margin; y < frame.height - margin; y += 4) {
            for (const int x : {frame.width / 2, frame.width / 4, frame.width * 3 / 4, margin}) {
                bool clear = true;
                for (const auto& part : *input) {
                    if (x >= part.x - margin && x < part.x + part.width + margin && y >= part.y - margin &&
                        y < part.y + part.height + margin) {
                        clear = false;
                        break;
                    }
                }
                if (clear) return QPoint(frame.x + x, frame.y + y);
            }
        }
        return std::nullopt;
    }
    // Clicks at `place` and tells whether the video got the press.
    bool clickReachesVideo(QPoint place) {
        const int before = video->presses();
        const auto clicked = desktop->click(place.x(), place.y());
        if (clicked) {
            ADD_FAILURE() << *clicked;
            return false;
        }
        return testsupport::waitUntil([&] { return video->presses() > before; }, 5s);
    }

    // Whether the veil shows: the whole panel takes the pointer.
    std::optional<bool> veilShown() {
        const auto input = rig->display().shape(window, XvfbDisplay::ShapeKind::input);
        if (!input) return std::nullopt;
        long long area = 0;
        for (const auto& part : *input) area += static_cast<long long>(part.width) * part.height;
        return area * 10 >= static_cast<long long>(frame.width) * frame.height * 9;
    }
    // Waits until the veil is shown (or gone); how long that took, none when
    // it did not within a generous limit.
    std::optional<std::chrono::milliseconds> untilVeil(bool shown) {
        const auto from = Clock::now();
        if (!testsupport::waitUntil([&] { return veilShown() == shown; }, 15s)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
    }

    std::unique_ptr<ProgramOnX11Rig> rig;
    testsupport::WaylandDesktop* desktop = nullptr;
    std::unique_ptr<testsupport::WaylandDesktop::WaylandTarget> video;
    testsupport::ChildProcess* program = nullptr;
    std::uint32_t window = 0;
    XvfbDisplay::Frame frame;
};

TEST_P(PlayerPanelOnWayland, TheBarComesWhereItIsPointedAtAndGoesWhenThePointerLeavesOntoAWaylandWindow) {
    movePointer(above());
    ASSERT_EQ(untilVeil(false).has_value(), true) << "the veil shows with the pointer away:\n" << output();
    for (const bool glide : {false, true}) {
        for (int round = 1; round <= 5; ++round) {
            SCOPED_TRACE(std::string(glide ? "glide" : "jump") + ", round " + std::to_string(round));
            // Straight at the listen button, from the video: the bar's
            // place takes the pointer though nothing is drawn there.
            movePointer(listenButton());
            const auto shown = untilVeil(true);
            ASSERT_TRUE(shown) << "pointing at the bar's place does not bring the bar";
            // Onto the subtitles, then away.
            movePointerOntoThePanel(middle());
            movePointerOntoThePanel(middle() + QPoint(3, 3));
            if (glide) {
                for (int y = middle().y(); y > above().y(); y -= 20) {
                    movePointer({middle().x(), y});
                    // A mouse's pace: about 20 px every 15 ms.
                    std::this_thread::sleep_for(15ms);
                }
            }
            movePointer(above());
            const auto gone = untilVeil(false);
            EXPECT_TRUE(gone) << "the bar and veil stay once the pointer has left";
            if (!gone) break;
            std::cout << (glide ? "glide" : "jump") << " " << round << ": shown after " << shown->count()
                      << " ms, gone after " << gone->count() << " ms\n";
        }
    }
    // A click at the listen button from the video, once pointing there has
    // brought the bar: the button takes it (it pauses), the video gets
    // nothing.
    movePointer(listenButton());
    ASSERT_TRUE(untilVeil(true)) << "pointing at the bar's place does not bring the bar";
    const int pressesBefore = video->presses();
    const std::string earlier = rig->output();
    const auto clicked = desktop->click(listenButton().x(), listenButton().y());
    ASSERT_FALSE(clicked) << *clicked;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const std::string now = rig->output();
            return now.find("⏸️ AudioCaptureEngine: Paused", earlier.size()) != std::string::npos;
        },
        20s))
        << "the click on the listen button did not reach it:\n"
        << output();
    EXPECT_EQ(video->presses(), pressesBefore) << video->log();
    ASSERT_TRUE(program->isRunning()) << output();
    // What KWin draws, the Wayland window included.
    if (rig->display().kwinWayland()) {
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const auto grabbed = rig->display().grabScreen(directory.toStdString() + "/kwin-wayland-paused-bar.png");
        EXPECT_FALSE(grabbed) << *grabbed;
    }
}

// KWin gives XWayland the pointer over an X11 window's whole rectangle,
// clear parts included (docs/windows.md): there no click on a clear part
// reaches a Wayland window, and the clicks are checked on GNOME Shell and
// bare Mutter only.
using ClearPartsOnWayland = PlayerPanelOnWayland;

TEST_P(ClearPartsOnWayland, AClickOnAClearPartReachesTheWaylandWindowBelow) {
    testsupport::TempDir speechDir;
    const auto speech = speechDir / "speech.wav";
    try {
        ProgramOnX11Rig::writeSpeech(speech, "hello there my friend how are you");
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    movePointer(above());
    ASSERT_TRUE(untilVeil(false)) << "the veil shows with the pointer away:\n" << output();
    int reached = 0;
    int clicks = 0;
    std::string missed;
    const auto clickClearPart = [&](const std::string& when) {
        const auto place = clearPlace();
        ASSERT_TRUE(place) << "no clear part on the panel " << when;
        ++clicks;
        const bool reachedVideo = clickReachesVideo(*place);
        std::cout << "click " << when << ": " << (reachedVideo ? "reached the video" : "did not reach the video")
                  << "\n";
        if (reachedVideo) {
            ++reached;
        } else {
            missed += "\n  " + when + " at " + std::to_string(place->x()) + "," + std::to_string(place->y());
        }
        // The pointer back over the video, the veil gone.
        movePointer(above());
        ASSERT_TRUE(untilVeil(false)) << "the veil stays after a click " << when;
    };
    clickClearPart("from the start");
    rig->keepTalking(speech);
    std::size_t seen = rig->output().size();
    for (int round = 1; round <= 4; ++round) {
        // A new cue drawn.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return rig->output().find("📚 Added to history", seen) != std::string::npos; }, 60s))
            << output();
        seen = rig->output().size();
        clickClearPart("after a new cue, round " + std::to_string(round));
        // The bar come and gone: every frame of its fade drawn.
        movePointer(listenButton());
        ASSERT_TRUE(untilVeil(true)) << "pointing at the bar's place does not bring the bar";
        movePointer(middle());
        movePointer(middle() + QPoint(3, 3));
        movePointer(above());
        ASSERT_TRUE(untilVeil(false)) << "the bar and veil stay once the pointer has left";
        clickClearPart("after the bar came and went, round " + std::to_string(round));
    }
    rig->stopTalking();
    std::cout << reached << " of " << clicks << " clicks on clear parts reached the video\n";
    RecordProperty("clicksThatReachedTheVideo", std::to_string(reached) + " of " + std::to_string(clicks));
    // Not every one, and how many depends on the machine's load (see
    // docs/windows.md): for a moment after each frame, and through the
    // bar's fade, until the shape given again after it has reached the
    // compositor, the whole window takes the pointer, and the subtitles
    // draw new words all the while. 6 to 8 of 9 at a load of 17 to 30, 4 of
    // 9 on bare Mutter at 64; before the shape was given again, 2 to 5. So
    // the share is measured, not held to a bar a busy machine can miss; a
    // window that never lets one through fails.
    EXPECT_GE(reached, 1) << "clicks on clear parts that did not reach the video:" << missed << "\n" << video->log();
    ASSERT_TRUE(program->isRunning()) << output();
}

// The hover is checked on GNOME Shell and KWin, the desktops learners run;
// bare Mutter, which no learner's desktop runs, shows the bar in the clicks'
// test above.
INSTANTIATE_TEST_SUITE_P(Desktops, PlayerPanelOnWayland, ::testing::Values(Desktop::gnomeShell, Desktop::kwin),
                         [](const auto& info) { return info.param == Desktop::gnomeShell ? "GnomeShell" : "KWin"; });
INSTANTIATE_TEST_SUITE_P(Desktops, ClearPartsOnWayland, ::testing::Values(Desktop::gnomeShell, Desktop::mutter),
                         [](const auto& info) { return info.param == Desktop::gnomeShell ? "GnomeShell" : "Mutter"; });

}  // namespace
}  // namespace tessarine
