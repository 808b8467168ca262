// The floating player window on a private X server, without and with a
// window manager: the hints it is shown with, read back from the server, and
// the front-window lookup, which finds the video's window and never the
// program's own.

#include "platform/xcb/XcbWindowSystem.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "support/FileText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace tessarine {
namespace {

using testsupport::XvfbDisplay;

using testsupport::readAll;

class FloatingPlayerWindowOnX11 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
    }
};

TEST_P(FloatingPlayerWindowOnX11, HintsReadBackAndOwnWindowsPassedOver) {
    const bool windowManager = GetParam();
    XvfbDisplay display({.windowManager = windowManager});
    auto video = display.mapWindow(50, 60, 640, 480);

    testsupport::TempDir dir;
    testsupport::Environment environment = display.clientEnvironment();
    environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    const auto log = dir / "probe.log";
    testsupport::ChildProcess probe({TESSARINE_FLOATING_WINDOW_PROBE}, environment, log);

    const std::regex report("window ([0-9]+)\nown ([0-9]+)\nfront ([^\n]+)\n");
    std::smatch match;
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::regex_search(output, match, report)) {
        ASSERT_TRUE(probe.isRunning()) << output;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no report from the probe:\n" << output;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        output = readAll(log);
    }
    const auto window = static_cast<std::uint32_t>(std::stoul(match[1].str()));
    EXPECT_GE(std::stoi(match[2].str()), 1) << "the floating window is in the list, in front";

    // The video's frame as the window list has it (decorations included
    // under the window manager).
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);
    const auto listed = system->onScreenWindows();
    ASSERT_TRUE(listed.has_value());
    const auto videoEntry = std::find_if(listed->begin(), listed->end(),
                                         [&](const DesktopWindow& w) { return w.processId == video->pid(); });
    ASSERT_NE(videoEntry, listed->end());
    if (!windowManager) {
        EXPECT_EQ(*videoEntry, (DesktopWindow{video->pid(), 50, 60, 640, 480}));
    }
    std::ostringstream expected;
    expected << videoEntry->x << " " << videoEntry->y << " " << videoEntry->width << " " << videoEntry->height;
    EXPECT_EQ(match[3].str(), expected.str());

    // Above the others, on every desktop, out of the taskbar.
    const auto ours = display.windowsOfProcess(probe.pid());
    ASSERT_NE(std::find(ours.begin(), ours.end(), window), ours.end());
    const auto states = display.atomNames(window, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}) {
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    }
    if (!windowManager) {
        // Openbox keeps "every desktop" in _NET_WM_DESKTOP alone.
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_STICKY"), states.end());
    }
    EXPECT_EQ(display.cardinals(window, "_NET_WM_DESKTOP"), (std::vector<std::uint32_t>{0xFFFFFFFFu}));
    // An ordinary window of its own: transient for no other (the toolkit's
    // group leader included) and of no utility type, which xfwm4, Mutter
    // and KWin stack or hide with the program's other windows.
    EXPECT_EQ(display.windowsIn(window, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{});
    const auto types = display.atomNames(window, "_NET_WM_WINDOW_TYPE");
    EXPECT_EQ(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_UTILITY"), types.end());
}

INSTANTIATE_TEST_SUITE_P(WindowManager, FloatingPlayerWindowOnX11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "NoWindowManager"; });

}  // namespace
}  // namespace tessarine
