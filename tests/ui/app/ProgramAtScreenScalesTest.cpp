// The program itself on scaled screens and on Wayland itself. On a private X
// server with openbox (no compositing manager) at each common scale, set as
// Qt's scale factor or as the desktop's Xft.dpi resource (what GNOME on Xorg
// and KDE set at 125–200 %): the floating window is mapped, the main start
// reaches its end, the window's shape (what takes the pointer and what
// shows) is its drawing in the native window's pixels, its drag area lies
// over it, and the program still answers a later start. On a private
// Weston (headless) with Qt's Wayland platform: the program says so, shows
// its floating window and still answers.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/ProgramOnX11Rig.h"
#include "support/WestonDisplay.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <QDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::Environment;
using testsupport::ProgramOnX11Rig;
using testsupport::waitUntil;
using testsupport::WestonDisplay;
using testsupport::XvfbDisplay;
using Frame = XvfbDisplay::Frame;

constexpr const char* kReadyLine = "✅ AppDelegate: Ready for commands";

std::string settingsAfterOnboarding() {
    // The engine is one whose model is not on disk, so its load fails at once
    // and nothing is downloaded.
    return nlohmann::json{{AppDelegate::kHasCompletedOnboardingKey, true},
                          {AppDelegate::kSkipAudioSetupOnLaunchKey, true},
                          {"selectedASREngine", "qwen3-asr-0.6b-mlx-8bit"}}
        .dump();
}

// A program start with more of its environment: `env` runs it in its own
// process, so the window's owner is still the program.
std::vector<std::string> programWith(const ProgramOnX11Rig& rig, const Environment& extra,
                                     const std::vector<std::string>& unset = {}) {
    std::vector<std::string> argv{"env"};
    for (const std::string& name : unset) argv.insert(argv.end(), {"-u", name});
    for (const auto& [name, value] : extra) argv.push_back(name + "=" + value);
    argv.push_back(rig.programFile().string());
    return argv;
}

// A later start of the program hands its link over to the running one and
// ends with 0 only once that one has answered.
bool answersALaterStart(ProgramOnX11Rig& rig, const Environment& extra, const std::vector<std::string>& unset = {}) {
    std::vector<std::string> argv = programWith(rig, extra, unset);
    argv.push_back("tessarine-ai://show");
    Environment environment = rig.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return testsupport::runProcess(argv, environment, 60s).succeeded();
}

struct Scale {
    const char* name;
    // Qt's own scale factor, else none.
    const char* qtScaleFactor;
    // The desktop's Xft.dpi resource, else none.
    const char* xftDpi;
    double ratio;
};

void PrintTo(const Scale& scale, std::ostream* out) { *out << scale.name; }

const Scale kScales[] = {
    {"QtScale1_25", "1.25", nullptr, 1.25}, {"QtScale1_5", "1.5", nullptr, 1.5}, {"QtScale2", "2", nullptr, 2.0},
    {"QtScale3", "3", nullptr, 3.0},        {"XftDpi120", nullptr, "120", 1.25}, {"XftDpi144", nullptr, "144", 1.5},
    {"XftDpi192", nullptr, "192", 2.0},
};

int coveredPixels(const std::vector<Frame>& rectangles) {
    int pixels = 0;
    for (const Frame& r : rectangles) pixels += r.width * r.height;
    return pixels;
}

Frame boundingBox(const std::vector<Frame>& rectangles) {
    int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);
    for (const Frame& r : rectangles) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return {left, top, right - left, bottom - top};
}

class ProgramAtScreenScale : public ::testing::TestWithParam<Scale> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
        uitest::application();
        // A screen as large, in Qt's units, as a 1280 × 800 one.
        const double ratio = GetParam().ratio;
        rig = std::make_unique<ProgramOnX11Rig>(
            ProgramOnX11Rig::Options{.display = {.windowManager = true,
                                                 .width = static_cast<int>(std::lround(1280 * ratio)),
                                                 .height = static_cast<int>(std::lround(800 * ratio))}});
        rig->sound().loadTessarineDevices();
        rig->writeSettings(settingsAfterOnboarding());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }

    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_P(ProgramAtScreenScale, ShowsTheFloatingWindowShapedAsItDrawsAndKeepsRunning) {
    const Scale& scale = GetParam();
    Environment extra;
    if (scale.qtScaleFactor != nullptr) extra.emplace_back("QT_SCALE_FACTOR", scale.qtScaleFactor);
    if (scale.xftDpi != nullptr) rig->display().setResources(std::string("Xft.dpi:\t") + scale.xftDpi + "\n");
    testsupport::ChildProcess& program = rig->startProgram(programWith(*rig, extra));

    std::vector<std::uint32_t> floating;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!program.isRunning()) return true;
            floating = rig->floatingWindows();
            return !floating.empty() && rig->output().find(kReadyLine) != std::string::npos;
        },
        ProgramOnX11Rig::kLongestStart))
        << rig->output();
    ASSERT_TRUE(program.isRunning()) << "the program ended:\n" << rig->output();
    ASSERT_EQ(floating.size(), 1u);
    const std::uint32_t window = floating.front();

    // Without a compositing manager the drawing is all that shows and takes
    // the pointer: the same rectangles for both, inside the native window,
    // neither the whole window nor nothing, and centred as the subtitles
    // and the control bar are (a shape measured in Qt's units would lie in
    // the window's top-left part).
    std::optional<Frame> frame;
    std::optional<std::vector<Frame>> shown, input;
    const auto shaped = [&] {
        frame = rig->display().frame(window);
        shown = rig->display().shape(window, XvfbDisplay::ShapeKind::bounding);
        input = rig->display().shape(window, XvfbDisplay::ShapeKind::input);
        if (!frame || !shown || !input || shown->empty()) return false;
        return coveredPixels(*shown) < frame->width * frame->height && *shown == *input;
    };
    ASSERT_TRUE(waitUntil([&] { return !program.isRunning() || shaped(); }, 30s)) << rig->output();
    ASSERT_TRUE(program.isRunning()) << "the program ended:\n" << rig->output();
    // The scale holds: the window is made 260 high in Qt's units, and only
    // grows from there.
    EXPECT_GE(frame->height, static_cast<int>(260 * scale.ratio)) << frame->width << " × " << frame->height;
    const Frame box = boundingBox(*shown);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.width, frame->width);
    EXPECT_LE(box.y + box.height, frame->height);
    const double centre = box.x + box.width / 2.0;
    EXPECT_NEAR(centre, frame->width / 2.0, frame->width * 0.1)
        << "drawn from " << box.x << " to " << box.x + box.width << " of " << frame->width;
    EXPECT_GT(box.width, frame->width / 3) << "the control bar and the subtitles are drawn";

    // The control bar shows (not listening): its free part is a drag area,
    // laid over the window on the screen.
    std::vector<Frame> dragAreas;
    EXPECT_TRUE(waitUntil(
        [&] {
            dragAreas = rig->display().inputOnlyWindows();
            return !dragAreas.empty();
        },
        30s));
    for (const Frame& area : dragAreas) {
        EXPECT_GE(area.x, frame->x);
        EXPECT_GE(area.y, frame->y);
        EXPECT_LE(area.x + area.width, frame->x + frame->width);
        EXPECT_LE(area.y + area.height, frame->y + frame->height);
    }

    // Its shape updates (after each repaint and every 2 s) have run; it
    // still answers.
    EXPECT_TRUE(answersALaterStart(*rig, extra)) << rig->output();
    EXPECT_TRUE(program.isRunning()) << rig->output();

    // The whole screen at this scale (the floating window and, with no tray,
    // the menu window), to be looked at.
    const QString directory =
        ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/scaled-program";
    QDir().mkpath(directory);
    const auto problem = rig->display().grabScreen(
        (directory + "/program-at-" + QString::fromLatin1(scale.name) + ".png").toStdString());
    EXPECT_FALSE(problem) << problem.value_or("");
}

INSTANTIATE_TEST_SUITE_P(Scale, ProgramAtScreenScale, ::testing::ValuesIn(kScales),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramOnWaylandItself, SaysWhatItLacksShowsTheFloatingWindowAndKeepsRunning) {
    if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
    if (const auto missing = WestonDisplay::missing()) GTEST_SKIP() << *missing;
    uitest::application();
    WestonDisplay wayland;
    ProgramOnX11Rig rig;
    rig.sound().loadTessarineDevices();
    rig.writeSettings(settingsAfterOnboarding());
    ASSERT_TRUE(rig.startCompanion(PlayerLink::kCompanionIdentifier)) << rig.companionLog();
    const Environment extra = wayland.clientEnvironment();
    // No XWayland either.
    const std::vector<std::string> unset{"DISPLAY", "XAUTHORITY"};
    testsupport::ChildProcess& program = rig.startProgram(programWith(rig, extra, unset));

    std::vector<WestonDisplay::View> floating;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!program.isRunning()) return true;
            floating.clear();
            // The floating window: 85 % of the screen's width.
            for (const auto& view : wayland.toplevelsOf(program.pid()))
                if (view.width >= 1000) floating.push_back(view);
            return !floating.empty() && rig.output().find(kReadyLine) != std::string::npos;
        },
        ProgramOnX11Rig::kLongestStart))
        << rig.output() << wayland.sceneGraph();
    ASSERT_TRUE(program.isRunning()) << "the program ended:\n" << rig.output();
    EXPECT_EQ(floating.size(), 1u);
    const std::string output = rig.output();
    EXPECT_NE(output.find("🪟 Tessarine: Qt platform wayland"), std::string::npos) << output;
    EXPECT_NE(output.find("Wayland itself"), std::string::npos) << output;

    EXPECT_TRUE(answersALaterStart(rig, extra, unset)) << rig.output();
    EXPECT_TRUE(program.isRunning()) << rig.output();
}

}  // namespace
}  // namespace tessarine
