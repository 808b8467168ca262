// The program on GNOME's desktop as Debian starts it on Wayland: Mutter
// headless with XWayland, the program an X11 client there. Its settings and
// vocabulary windows, opened by their links, come above the floating
// subtitle window, which stays above the windows of other programs; and a
// click on a clear part of the floating window reaches the native Wayland
// window below it (a GTK 4 window), the pointer moved and clicked by Mutter
// itself as a mouse would.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/MutterSession.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::MutterSession;
using testsupport::ProgramOnX11Rig;
using testsupport::waitUntil;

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
        EXPECT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", 40s)) << output();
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
    // Another program's window, in front of the program's windows once
    // chosen.
    auto other = rig->display().mapWindow(100, 100, 600, 400, 4242);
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

        // The other program's window chosen: the floating window stays above
        // it, and the program's window goes back among the ordinary ones.
        const auto others = rig->display().windowsOfProcess(4242);
        ASSERT_EQ(others.size(), 1u);
        const auto activated =
            testsupport::runProcess({"xdotool", "windowactivate", "--sync", std::to_string(others.front())},
                                    rig->display().clientEnvironment(), 10s);
        ASSERT_TRUE(activated.succeeded()) << activated.output;
        EXPECT_TRUE(waitUntil(
            [&] {
                return stackingIndex(floating) > stackingIndex(others.front()) &&
                       stackingIndex(others.front()) > stackingIndex(window);
            },
            20s))
            << c.title << ", another program's window active: " << stacking();
    }
}

TEST_F(ProgramUnderMutter, AClickOnAClearPartReachesTheWaylandWindowBelow) {
    if (const auto missing = MutterSession::missingWaylandClient()) GTEST_SKIP() << *missing;
    MutterSession& mutter = *rig->display().mutter();
    const auto target = mutter.startWaylandTarget();
    const std::uint32_t floating = startProgram();
    ASSERT_NE(floating, 0u);
    ASSERT_TRUE(waitUntil([&] { return rig->display().frame(floating).has_value(); }, 20s));

    // Where the Wayland window is: a click beside the floating window.
    ASSERT_FALSE(mutter.click(8, 8));
    std::smatch match;
    std::string first;
    ASSERT_TRUE(waitUntil(
        [&] {
            first = target->log();
            return std::regex_search(first, match, std::regex("pressed (-?[0-9]+) (-?[0-9]+)"));
        },
        20s))
        << target->log();
    const int offsetX = 8 - std::stoi(match[1].str());
    const int offsetY = 8 - std::stoi(match[2].str());

    // The panel's top-left corner lies outside its rounded outline: never
    // drawn. Clicked again and again until the program has shaped its
    // window (after its first pictures), each click a press below or not.
    const auto frame = rig->display().frame(floating);
    ASSERT_TRUE(frame);
    const int x = frame->x + 2, y = frame->y + 2;
    const int before = target->presses();
    bool reached = false;
    waitUntil(
        [&] {
            if (mutter.click(x, y)) return false;
            // The press is logged before the next click's round trip ends.
            if (const auto problem = mutter.movePointer(x, y)) return false;
            reached = target->presses() > before;
            return reached;
        },
        30s, 500ms);
    EXPECT_TRUE(reached) << "a click at " << x << "," << y << " (the Wayland window's " << x - offsetX << ","
                         << y - offsetY << ") did not reach it:\n"
                         << target->log() << "\n"
                         << stacking();
}

}  // namespace
}  // namespace tessarine
