#include "platform/xcb/XcbWindowSystem.h"

#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using testsupport::XvfbDisplay;

// The listing once `ready` holds for it; the window manager frames and
// stacks new windows a moment after they are mapped.
template <typename Ready>
std::vector<DesktopWindow> listingOnce(XcbWindowSystem& system, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<DesktopWindow> windows;
    while (std::chrono::steady_clock::now() < deadline) {
        auto listed = system.onScreenWindows();
        if (listed) windows = *listed;
        if (listed && ready(windows)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return windows;
}

// Polls `done` for at most a minute (a loaded machine's window manager can
// take seconds).
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs xdotool with `arguments` on `display`; a failure fails the test.
void xdotool(const XvfbDisplay& display, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = testsupport::runProcess(arguments, display.clientEnvironment(), std::chrono::seconds(10));
    ASSERT_TRUE(result.succeeded()) << result.output;
}

// Whether a helper window's log tells of a click at `where` ("x y"), within
// a minute.
bool clickedAt(const std::filesystem::path& log, const std::string& where) {
    return eventually([&] { return testsupport::readAll(log).find("clicked " + where) != std::string::npos; });
}

// The window a test window helper reports in its output.
std::uint32_t helperWindow(const std::filesystem::path& log) {
    std::smatch match;
    const std::string text = testsupport::readAll(log);
    if (!std::regex_search(text, match, std::regex("mapped ([0-9]+)"))) return 0;
    return static_cast<std::uint32_t>(std::stoul(match[1].str()));
}

class XcbWindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbDisplay::available()) GTEST_SKIP() << XvfbDisplay::kMissingMessage;
    }
};

TEST_F(XcbWindowSystemTest, WithoutWindowManagerListsMappedChildrenFrontFirst) {
    XvfbDisplay display;
    auto video = display.mapWindow(50, 60, 640, 480);
    auto front = display.mapWindow(700, 100, 400, 300, 4242);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);

    const auto windows = system->onScreenWindows();
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), 2u);
    EXPECT_EQ((*windows)[0], (DesktopWindow{4242, 700, 100, 400, 300}));
    EXPECT_EQ((*windows)[1], (DesktopWindow{video->pid(), 50, 60, 640, 480}));

    front.reset();  // its window goes with it
    const auto after = listingOnce(*system, [](const auto& w) { return w.size() == 1; });
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].processId, video->pid());
}

TEST_F(XcbWindowSystemTest, WithWindowManagerReadsTheStackingListAndFrames) {
    XvfbDisplay display({.windowManager = true});
    auto video = display.mapWindow(50, 60, 640, 480);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);

    auto windows = listingOnce(*system, [](const auto& w) { return w.size() == 1; });
    ASSERT_EQ(windows.size(), 1u) << "openbox's own windows are not listed";
    const DesktopWindow& framed = windows[0];
    EXPECT_EQ(framed.processId, video->pid());
    // The frame holds the 640 × 480 picture and the decorations around it.
    EXPECT_GE(framed.width, 640);
    EXPECT_GT(framed.height, 480);
    EXPECT_LT(framed.width, 700);
    EXPECT_LT(framed.height, 560);

    auto dialog = display.mapWindow(300, 300, 500, 250, 4343);
    // openbox lists a new window a moment before it stacks it in front.
    windows = listingOnce(*system, [](const auto& w) { return w.size() == 2 && w[0].processId == 4343; });
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].processId, 4343) << "the window mapped last is in front";
    EXPECT_EQ(windows[1].processId, video->pid());
}

TEST_F(XcbWindowSystemTest, PartsOfTheDesktopAreNotListed) {
    XvfbDisplay display;
    auto video = display.mapWindow(50, 60, 640, 480);
    auto tool = display.mapWindow(0, 0, 400, 300, 5001, "_NET_WM_WINDOW_TYPE_UTILITY");
    auto panel = display.mapWindow(0, 0, 1280, 40, 5002, "_NET_WM_WINDOW_TYPE_DOCK");
    auto desktop = display.mapWindow(0, 0, 1280, 800, 5003, "_NET_WM_WINDOW_TYPE_DESKTOP");
    auto bubble = display.mapWindow(900, 20, 350, 220, 5004, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    auto menu = display.mapWindow(100, 100, 350, 400, 5005, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);

    const auto windows = system->onScreenWindows();
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), 2u);
    EXPECT_EQ((*windows)[0].processId, 5001) << "tool windows belong to their application";
    EXPECT_EQ((*windows)[1].processId, video->pid());
}

TEST_F(XcbWindowSystemTest, HintsKeepTheWindowOnEveryDesktopAndOutOfTheTaskbar) {
    XvfbDisplay display;
    auto helper = display.mapWindow(10, 10, 320, 240);
    const auto ids = display.windowsOfProcess(helper->pid());
    ASSERT_EQ(ids.size(), 1u);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);

    system->keepOnEveryDesktopWithoutTaskbarEntry(ids[0]);
    system->keepOnEveryDesktopWithoutTaskbarEntry(ids[0]);  // idempotent
    EXPECT_EQ(display.cardinals(ids[0], "_NET_WM_DESKTOP"), (std::vector<std::uint32_t>{0xFFFFFFFFu}));
    auto states = display.atomNames(ids[0], "_NET_WM_STATE");
    std::sort(states.begin(), states.end());
    EXPECT_EQ(states, (std::vector<std::string>{"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_STICKY"}));

    system->keepOnEveryDesktopWithoutTaskbarEntry(0x7fffffff);  // no such window: nothing happens
    EXPECT_TRUE(system->onScreenWindows().has_value());
}

TEST_F(XcbWindowSystemTest, UnreachableDisplayGivesNoSystem) {
    EXPECT_EQ(XcbWindowSystem::connect("/nonexistent/tessarine:0"), nullptr);
}

// A window whose input area is one corner: a click elsewhere on it reaches
// the window below (and a click in the corner stays its own); without an
// area the whole window takes clicks again. A bare X server has no
// compositing manager.
TEST_F(XcbWindowSystemTest, InputAreaPassesClicksElsewhereToTheWindowBelow) {
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    XvfbDisplay display;
    std::filesystem::path belowLog, aboveLog;
    auto below = display.mapWindow(0, 0, 400, 300, std::nullopt, {}, &belowLog);
    auto above = display.mapWindow(0, 0, 400, 300, std::nullopt, {}, &aboveLog);
    const std::uint32_t window = helperWindow(aboveLog);
    ASSERT_NE(window, 0u);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->hasCompositingManager());

    const auto click = [&](int x, int y) {
        xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    };

    system->setInputArea(window, std::vector<WindowArea>{{0, 0, 100, 100}});
    click(200, 150);
    EXPECT_TRUE(clickedAt(belowLog, "200 150")) << testsupport::readAll(belowLog);
    click(50, 40);
    EXPECT_TRUE(clickedAt(aboveLog, "50 40")) << testsupport::readAll(aboveLog);
    EXPECT_EQ(testsupport::readAll(aboveLog).find("clicked 200 150"), std::string::npos);
    EXPECT_EQ(testsupport::readAll(belowLog).find("clicked 50 40"), std::string::npos);

    system->setInputArea(window, std::nullopt);
    click(250, 200);
    EXPECT_TRUE(clickedAt(aboveLog, "250 200")) << testsupport::readAll(aboveLog);
}

// A window shown only in its corner, with a drag area elsewhere (where it
// shows nothing): a press and drag there moves the window along with the
// pointer, never reaching the window below; the area went with it; once
// taken back, a press there reaches the window below again. No window
// manager: the window is moved by its own configure requests.
TEST_F(XcbWindowSystemTest, DragAreaMovesTheWindowWhereItShowsNothing) {
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    XvfbDisplay display;
    std::filesystem::path belowLog, aboveLog;
    auto below = display.mapWindow(0, 0, 1000, 700, std::nullopt, {}, &belowLog);
    auto above = display.mapWindow(300, 200, 400, 300, std::nullopt, {}, &aboveLog);
    const std::uint32_t window = helperWindow(aboveLog);
    ASSERT_NE(window, 0u);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);
    const std::vector<WindowArea> corner{{0, 0, 100, 100}};
    system->setShownArea(window, corner);
    system->setInputArea(window, corner);
    // Two strips of a bar, a gap between them.
    const std::vector<WindowArea> bar{{20, 250, 150, 40}, {230, 250, 150, 40}};
    system->setDragAreas(window, 300, 200, bar);
    EXPECT_NE(system->dragWindow(window), 0u);

    const auto at = [&](int x, int y) {
        return eventually([&] {
            system->dispatchEvents();
            const auto frame = display.frame(window);
            return frame && frame->x == x && frame->y == y;
        });
    };
    const auto drag = [&](int x, int y, int dx, int dy) {
        xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            xdotool(display,
                    {"mousemove", "--sync", std::to_string(x + dx * step / 4), std::to_string(y + dy * step / 4)});
            system->dispatchEvents();
        }
        xdotool(display, {"mouseup", "1"});
        system->dispatchEvents();
    };

    // On the first strip, by (-120, -80); then on the second, where it went.
    drag(400, 470, -120, -80);
    EXPECT_TRUE(at(180, 120)) << "the window did not follow the first drag";
    system->setDragAreas(window, 180, 120, bar);
    drag(180 + 300, 120 + 270, 60, 30);
    EXPECT_TRUE(at(240, 150)) << "the window did not follow the second drag";
    EXPECT_EQ(testsupport::readAll(belowLog).find("clicked"), std::string::npos) << testsupport::readAll(belowLog);
    EXPECT_EQ(testsupport::readAll(aboveLog).find("clicked"), std::string::npos) << testsupport::readAll(aboveLog);

    // The gap between the strips, and the strips once taken back: the
    // window below.
    system->setDragAreas(window, 240, 150, bar);
    xdotool(display, {"mousemove", "--sync", "440", "420", "click", "1"});
    EXPECT_TRUE(clickedAt(belowLog, "440 420")) << testsupport::readAll(belowLog);
    system->setDragAreas(window, 240, 150, {});
    EXPECT_EQ(system->dragWindow(window), 0u);
    xdotool(display, {"mousemove", "--sync", "300", "420", "click", "1"});
    EXPECT_TRUE(clickedAt(belowLog, "300 420")) << testsupport::readAll(belowLog);
    EXPECT_TRUE(at(240, 150));
}

// A drag's end, by events made up as the server sends them (the toolkit
// may drop the moves queued before the release): the window goes where the
// release is, whatever the moves said; areas taken back while the button
// is held leave the drag window (and its grab) until the release; the
// watcher hears of the start and of the end with the place; the places
// given meanwhile (which lag behind) are not taken.
TEST_F(XcbWindowSystemTest, ADragEndsWhereTheButtonComesUp) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> moves;  // by, from the press
        std::pair<int, int> release;
        bool takenBackMeanwhile;
    };
    const std::vector<Case> cases{
        {"every move seen", {{-30, -20}, {-60, -40}}, {-60, -40}, false},
        {"the last moves dropped", {{-30, -20}}, {-120, -80}, false},
        {"no move at all", {}, {45, 25}, false},
        {"the areas taken back while held", {{-30, -20}}, {-90, -60}, true},
    };
    XvfbDisplay display;
    std::filesystem::path aboveLog;
    auto above = display.mapWindow(300, 200, 400, 300, std::nullopt, {}, &aboveLog);
    const std::uint32_t window = helperWindow(aboveLog);
    ASSERT_NE(window, 0u);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);
    const std::vector<WindowArea> bar{{20, 250, 360, 40}};
    std::vector<std::string> told;
    system->watchDrags(window, [&](bool moving, int x, int y) {
        told.push_back(moving ? "start" : "end " + std::to_string(x) + "," + std::to_string(y));
    });

    int x = 300, y = 200;
    for (const Case& c : cases) {
        system->setDragAreas(window, x, y, bar);
        const std::uint32_t dragWindow = system->dragWindow(window);
        ASSERT_NE(dragWindow, 0u) << c.what;
        told.clear();
        const auto button = [&](std::uint8_t type, int dx, int dy) {
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = XCB_BUTTON_INDEX_1;
            event.event = dragWindow;
            event.root_x = static_cast<std::int16_t>(x + 200 + dx);
            event.root_y = static_cast<std::int16_t>(y + 270 + dy);
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            EXPECT_TRUE(system->handleEvent(&event)) << c.what;
        };
        button(XCB_BUTTON_PRESS, 0, 0);
        for (const auto& [dx, dy] : c.moves) {
            xcb_motion_notify_event_t motion{};
            motion.response_type = XCB_MOTION_NOTIFY;
            motion.event = dragWindow;
            motion.root_x = static_cast<std::int16_t>(x + 200 + dx);
            motion.root_y = static_cast<std::int16_t>(y + 270 + dy);
            motion.state = XCB_BUTTON_MASK_1;
            EXPECT_TRUE(system->handleEvent(&motion)) << c.what;
            // The place as the toolkit knew it a moment before.
            system->setDragAreas(window, x, y, c.takenBackMeanwhile ? std::vector<WindowArea>{} : bar);
            EXPECT_EQ(system->dragWindow(window), dragWindow) << c.what << ": the drag window went while held";
        }
        button(XCB_BUTTON_RELEASE, c.release.first, c.release.second);
        const int endX = x + c.release.first, endY = y + c.release.second;
        EXPECT_TRUE(eventually([&] {
            const auto frame = display.frame(window);
            return frame && frame->x == endX && frame->y == endY;
        })) << c.what
            << ": the window is not where the button came up";
        EXPECT_EQ(told, (std::vector<std::string>{"start", "end " + std::to_string(endX) + "," + std::to_string(endY)}))
            << c.what;
        EXPECT_EQ(system->dragWindow(window) == 0, c.takenBackMeanwhile) << c.what;
        x = endX;
        y = endY;
    }
}

// A stacking change by anyone (the window below raised to the top, then
// the shaped window raised above it, as a window manager keeps a window
// above): the drag window goes right above the shaped window again by
// itself, and a press there still moves it instead of reaching the window
// below through the part the shaped one does not show.
TEST_F(XcbWindowSystemTest, TheDragWindowComesBackAboveTheWindowAfterARestack) {
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    XvfbDisplay display;
    std::filesystem::path belowLog, aboveLog;
    auto below = display.mapWindow(0, 0, 1000, 700, std::nullopt, {}, &belowLog);
    const std::uint32_t video = helperWindow(belowLog);
    ASSERT_NE(video, 0u);
    auto above = display.mapWindow(300, 200, 400, 300, std::nullopt, {}, &aboveLog);
    const std::uint32_t window = helperWindow(aboveLog);
    ASSERT_NE(window, 0u);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);
    const std::vector<WindowArea> corner{{0, 0, 100, 100}};
    system->setShownArea(window, corner);
    system->setInputArea(window, corner);
    system->setDragAreas(window, 300, 200, {{20, 250, 360, 40}});
    const std::uint32_t dragWindow = system->dragWindow(window);
    ASSERT_NE(dragWindow, 0u);

    xcb_connection_t* peek = xcb_connect(display.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(peek));
    // Whether the drag window lies right above the window among the root's children.
    const auto dragWindowRightAbove = [&] {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
            peek, xcb_query_tree(peek, xcb_setup_roots_iterator(xcb_get_setup(peek)).data->root), nullptr);
        if (tree == nullptr) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        bool rightAbove = false;
        for (int i = 0; i + 1 < count; ++i)
            if (children[i] == window && children[i + 1] == dragWindow) rightAbove = true;
        std::free(tree);
        return rightAbove;
    };
    EXPECT_TRUE(eventually([&] {
        system->dispatchEvents();
        return dragWindowRightAbove();
    }));

    xdotool(display, {"windowraise", std::to_string(video)});
    xdotool(display, {"windowraise", std::to_string(window)});
    EXPECT_TRUE(eventually([&] {
        system->dispatchEvents();
        return dragWindowRightAbove();
    })) << "the drag window stays below the raised window";

    xdotool(display, {"mousemove", "--sync", "500", "470", "mousedown", "1"});
    xdotool(display, {"mousemove", "--sync", "440", "430"});
    xdotool(display, {"mouseup", "1"});
    EXPECT_TRUE(eventually([&] {
        system->dispatchEvents();
        const auto frame = display.frame(window);
        return frame && frame->x == 240 && frame->y == 160;
    })) << "the press after the restack did not move the window";
    EXPECT_EQ(testsupport::readAll(belowLog).find("clicked"), std::string::npos) << testsupport::readAll(belowLog);
    xcb_disconnect(peek);
}

// Kept above, a window goes in front of one mapped after it and says so in
// its state; let go, it loses the state again.
// A window's frame read from the server, decorations included, and its
// configures told with whether they came after the last request noted: a
// move made and finished before the note is told as earlier (the toolkit's
// own read of that moment would be stale), one asked after it as the
// answer. Without a window manager (the server's own ConfigureNotify, made
// when the request is handled) and under openbox (its frame's, and the
// synthetic one it sends the window).
TEST_F(XcbWindowSystemTest, FramesAndTheirConfiguresAreToldAgainstTheLastRequest) {
    if (!testsupport::findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    for (const bool windowManager : {false, true}) {
        SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
        XvfbDisplay display({.windowManager = windowManager});
        std::filesystem::path log;
        auto helper = display.mapWindow(100, 100, 400, 300, std::nullopt, {}, &log);
        const std::uint32_t window = helperWindow(log);
        ASSERT_NE(window, 0u);
        auto system = XcbWindowSystem::connect(display.name());
        ASSERT_NE(system, nullptr);
        std::optional<WindowArea> frame;
        // Framed and placed by the window manager (a moment after the map).
        ASSERT_TRUE(eventually([&] {
            frame = system->frameOnScreen(window);
            return frame && (!windowManager || frame->height > 300);
        }));
        if (windowManager) {
            EXPECT_GE(frame->width, 400) << "the frame's sides are part of it";
            EXPECT_LT(frame->height, 360);
        } else {
            EXPECT_EQ(*frame, (WindowArea{100, 100, 400, 300}));
        }
        std::vector<bool> told;
        system->watchFrame(window, [&](bool afterLastRequest) { told.push_back(afterLastRequest); });

        // Moved and done before the note.
        xdotool(display, {"windowmove", "--sync", std::to_string(window), "300", "200"});
        if (HasFatalFailure()) return;
        const auto moved = system->frameOnScreen(window);
        ASSERT_TRUE(moved);
        if (!windowManager) {
            system->requestSent(window);
            system->dispatchEvents();
            ASSERT_FALSE(told.empty()) << "the move was not told";
            EXPECT_EQ(std::count(told.begin(), told.end(), true), 0) << "a move made before the note told as after it";
        }

        // Asked after the note: its answer is told as such, the frame
        // where it went.
        told.clear();
        system->requestSent(window);
        xdotool(display, {"windowmove", "--sync", std::to_string(window), "500", "250"});
        if (HasFatalFailure()) return;
        EXPECT_TRUE(eventually([&] {
            system->dispatchEvents();
            return std::count(told.begin(), told.end(), true) > 0;
        })) << "the answer was not told";
        const auto answered = system->frameOnScreen(window);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->x - moved->x, 200);
        EXPECT_EQ(answered->y - moved->y, 50);
        EXPECT_EQ(answered->width, moved->width);
        system->watchFrame(window, {});
    }
}

TEST_F(XcbWindowSystemTest, KeptAboveGoesInFrontAndBack) {
    XvfbDisplay display({.windowManager = true});
    std::filesystem::path firstLog;
    auto first = display.mapWindow(50, 50, 300, 200, std::nullopt, {}, &firstLog);
    auto second = display.mapWindow(100, 100, 300, 200);
    const std::uint32_t window = helperWindow(firstLog);
    ASSERT_NE(window, 0u);
    auto system = XcbWindowSystem::connect(display.name());
    ASSERT_NE(system, nullptr);
    const auto hasAbove = [&] {
        const auto states = display.atomNames(window, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE") != states.end();
    };
    const auto front = [&] {
        const auto listed = system->onScreenWindows();
        return listed && !listed->empty() ? listed->front().processId : std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return front() == std::optional<std::int64_t>(second->pid()); }));

    system->setKeptAbove(window, true);
    EXPECT_TRUE(eventually(hasAbove));
    EXPECT_TRUE(eventually([&] { return front() == std::optional<std::int64_t>(first->pid()); }));

    system->setKeptAbove(window, false);
    EXPECT_TRUE(eventually([&] { return !hasAbove(); }));
}

}  // namespace
}  // namespace tessarine
