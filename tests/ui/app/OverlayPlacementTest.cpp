/*
 * Pins down the geometry that places the subtitle window, using plain rectangles with no real
 * window or screen behind them. y grows downwards, so a frame's bottom is its y plus its height,
 * and "above the bottom" means a smaller y. overlayTarget picks the area to cover from the
 * platform, the layout and the surroundings; overlayFrame gives the window's own rectangle,
 * centred near the bottom of such an area. The fixture supplies those surroundings and counts how
 * often the front window is looked up.
 */
#include "app/OverlayPlacement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

// Found by argument-dependent lookup, so that failures show the rectangles.
static std::ostream& operator<<(std::ostream& out, const QRectF& r) {
    return out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " × " << r.height() << ")";
}

namespace tessarine {
namespace {

// A 1440 × 900 primary screen whose bottom 25 points are taken by a panel.
const QRectF kScreen(0, 0, 1440, 900);
const QRectF kVisible(0, 0, 1440, 875);
// Smallest size first, then the largest. The clamped results below come from here: width 100
// becomes 500, height 20 becomes 100, 9000 × 5000 becomes 1440 × 600.
const WindowBounds kBounds{QSizeF(500, 100), QSizeF(1440, 600)};

// The width is 85 % of the visible screen, centred, and the bottom edge stays put while the height
// varies: 775 - 260 = 515, 775 - 320 = 455. The last case has an origin other than zero, which
// must be added in: x = 1440 + (1000 - 850) / 2 = 1515, y = 30 + 700 - 100 - 260 = 370.
TEST(OverlayPlacementTest, InitialFrameOnTheVisibleScreen) {
    // 1224 wide at x 108; bottom edge 100 above the visible bottom (775).
    EXPECT_EQ(initialPlayerFrame(kVisible, 0), QRectF(108, 515, 1224, 260));
    EXPECT_EQ(initialPlayerFrame(kVisible, 2), QRectF(108, 515, 1224, 260));
    EXPECT_EQ(initialPlayerFrame(kVisible, 3), QRectF(108, 455, 1224, 320));
    EXPECT_EQ(initialPlayerFrame(QRectF(1440, 30, 1000, 700), 0), QRectF(1515, 370, 850, 260));
}

// Width and height are applied independently. A new width keeps the centre at 108 + 612 = 720, so
// 800 gives x = 720 - 400 = 320; a new height leaves y at 515 and moves the bottom edge. A value
// that is not a finite positive number leaves its side as it was.
TEST(OverlayPlacementTest, ResizeKeepsTheTopEdgeAndTheCentre) {
    const QRectF frame(108, 515, 1224, 260);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        nlohmann::json info;
        QRectF expected;
    };
    const Case cases[] = {
        {"height 400", {{"height", 400}}, QRectF(108, 515, 1224, 400)},
        {"height 400.5", {{"height", 400.5}}, QRectF(108, 515, 1224, 400.5)},
        {"width 800", {{"width", 800}}, QRectF(320, 515, 800, 260)},
        {"both", {{"width", 800}, {"height", 150}}, QRectF(320, 515, 800, 150)},
        {"height as text", {{"height", "400"}}, frame},
        {"height as Boolean", {{"height", true}}, frame},
        {"NaN", {{"height", nan}, {"width", nan}}, frame},
        {"infinity", {{"height", inf}, {"width", -inf}}, frame},
        {"negative", {{"height", -50}, {"width", -800}}, frame},
        {"zero", {{"height", 0}, {"width", 0.0}}, frame},
        {"other keys only", {{"depth", 3}}, frame},
        {"below the minimum", {{"height", 20}, {"width", 100}}, QRectF(470, 515, 500, 100)},
        {"above the maximum", {{"height", 5000}, {"width", 9000}}, QRectF(0, 515, 1440, 600)},
    };
    for (const Case& c : cases) {
        const auto resized = resizedFrame(frame, c.info, kBounds);
        // Unusable values still yield a frame, the unchanged one; the assertion also guards the
        // dereference below.
        ASSERT_TRUE(resized.has_value()) << c.what;
        EXPECT_EQ(*resized, c.expected) << c.what << ": " << *resized;
    }
    // An empty object or null yields no frame at all, unlike an object with only unknown keys,
    // which returns the current one.
    EXPECT_FALSE(resizedFrame(frame, nlohmann::json::object(), kBounds).has_value());
    EXPECT_FALSE(resizedFrame(frame, nlohmann::json(nullptr), kBounds).has_value());
}

// The companion measures y from the bottom of the screen to the rectangle's bottom edge, so the
// desktop's y is screen height - y - height: 900 - 50 - 450 = 400. Nothing is clamped: with a
// screen height of 0 the result is 0 - 20 - 40 = -60.
TEST(OverlayPlacementTest, CompanionRectangleComesFromTheBottomLeft) {
    EXPECT_EQ(toDesktopRect(CompanionRect{100, 50, 800, 450}, 900), QRectF(100, 400, 800, 450));
    EXPECT_EQ(toDesktopRect(CompanionRect{0, 0, 1440, 900}, 900), QRectF(0, 0, 1440, 900));
    EXPECT_EQ(toDesktopRect(CompanionRect{10, 20, 30, 40}, 0), QRectF(10, -60, 30, 40));
}

class OverlayPlacementBranches : public ::testing::Test {
protected:
    int frontAsked = 0;
    std::optional<QRectF> front;

    PlacementSurroundings around(std::optional<QRectF> companion = std::nullopt, bool screens = true) {
        PlacementSurroundings s;
        s.windowFrame = QRectF(108, 515, 1224, 260);
        s.bounds = kBounds;
        s.companionRect = companion;
        if (screens) {
            s.visibleFrame = kVisible;
            s.screenFrame = kScreen;
        }
        // Reads `front` when called, not when built, so a test may set it at any time before the
        // placement call. It captures the fixture, which must outlive the returned surroundings.
        s.frontWindow = [this] {
            ++frontAsked;
            return front;
        };
        return s;
    }
};

// The rows fix the precedence. A companion rectangle wins for the companion's player alone and is
// ignored for other platforms; generic platforms take the visible screen in both layouts; windowed
// playback takes the front window, or else the whole screen; fullscreen takes the whole screen.
// Without a screen the window's present frame is the target.
TEST_F(OverlayPlacementBranches, TargetForEveryBranch) {
    const QRectF companion(200, 100, 960, 540);
    const QRectF video(300, 150, 800, 450);
    struct Case {
        const char* what;
        StreamingPlatform platform;
        PlaybackLayout layout;
        std::optional<QRectF> companion;
        std::optional<QRectF> front;
        bool screens;
        QRectF expected;
        int frontAsked;
    };
    const Case cases[] = {
        {"companion rectangle, fullscreen", StreamingPlatform::tessarinePlayer, PlaybackLayout::fullscreen, companion,
         video, true, companion, 0},
        {"companion rectangle, windowed", StreamingPlatform::tessarinePlayer, PlaybackLayout::windowed, companion,
         video, true, companion, 0},
        {"companion player without a rectangle", StreamingPlatform::tessarinePlayer, PlaybackLayout::windowed,
         std::nullopt, video, true, video, 1},
        {"generic, windowed", StreamingPlatform::autoDetect, PlaybackLayout::windowed, companion, video, true, kVisible,
         0},
        {"generic, fullscreen", StreamingPlatform::standard, PlaybackLayout::fullscreen, std::nullopt, video, true,
         kVisible, 0},
        {"windowed with a front window", StreamingPlatform::youtube, PlaybackLayout::windowed, std::nullopt, video,
         true, video, 1},
        {"windowed without one", StreamingPlatform::youtube, PlaybackLayout::windowed, std::nullopt, std::nullopt, true,
         kScreen, 1},
        {"fullscreen", StreamingPlatform::netflix, PlaybackLayout::fullscreen, companion, video, true, kScreen, 0},
        {"generic, no screen", StreamingPlatform::autoDetect, PlaybackLayout::fullscreen, std::nullopt, video, false,
         QRectF(108, 515, 1224, 260), 0},
        {"fullscreen, no screen", StreamingPlatform::vlc, PlaybackLayout::fullscreen, std::nullopt, video, false,
         QRectF(108, 515, 1224, 260), 0},
    };
    for (const Case& c : cases) {
        // The rows share one fixture object, so the count has to start again for each.
        frontAsked = 0;
        front = c.front;
        const QRectF target = overlayTarget(c.platform, c.layout, around(c.companion, c.screens));
        EXPECT_EQ(target, c.expected) << c.what << ": " << target;
        // The front window may be looked up only where the answer depends on it, hence the zeros
        // even in rows that provide one.
        EXPECT_EQ(frontAsked, c.frontAsked) << c.what;
    }
}

// The gap above the target's bottom varies between the cases tried here: 150 for this one, 60 for
// windowed YouTube, 110 for the companion's player in fullscreen.
TEST_F(OverlayPlacementBranches, NetflixFullscreenOnTheWholeScreen) {
    // 1440 × 0.84 = 1209.6 → 1210, x = 720 - 605 = 115; the bottom edge 150
    // above the screen's bottom, the height unchanged.
    EXPECT_EQ(overlayFrame(StreamingPlatform::netflix, PlaybackLayout::fullscreen, around()),
              QRectF(115, 900 - 150 - 260, 1210, 260));
}

// The width is 84 % of the picture, rounded and raised to 500 if smaller; x is then found from the
// picture's centre and rounded. For the second row, 320 × 0.84 = 268.8 becomes 500 and x = 760 -
// 250 = 510.
TEST_F(OverlayPlacementBranches, NarrowPicturesGetTheMinimumWidthCentredOnThem) {
    struct Case {
        QRectF picture;
        QRectF expected;
    };
    const Case cases[] = {
        // 595 × 0.84 = 499.8 → 500; centre 397.5 - 250 = 147.5 → 148 (halves away from zero).
        {QRectF(100, 100, 595, 400), QRectF(148, 500 - 60 - 260, 500, 260)},
        // Wider than the picture: past both of its edges.
        {QRectF(600, 300, 320, 240), QRectF(510, 540 - 60 - 260, 500, 260)},
        // 596 × 0.84 = 500.64 → 501; 298 - 250.5 = 47.5 → 48.
        {QRectF(0, 0, 596, 400), QRectF(48, 400 - 60 - 260, 501, 260)},
    };
    for (const Case& c : cases) {
        front = c.picture;
        const QRectF frame = overlayFrame(StreamingPlatform::youtube, PlaybackLayout::windowed, around());
        EXPECT_EQ(frame, c.expected) << c.picture << " gave " << frame;
    }
}

// 6000 × 0.84 = 5040 is cut to the maximum of 1440. The frame follows the rectangle's centre (x
// 1000) and bottom (2000 - 110 = 1890), without being pulled back onto the 1440 × 900 screen.
TEST_F(OverlayPlacementBranches, HugeCompanionRectangleStaysWithinTheMaximum) {
    const QRectF huge(-2000, -1000, 6000, 3000);
    const QRectF frame = overlayFrame(StreamingPlatform::tessarinePlayer, PlaybackLayout::fullscreen, around(huge));
    EXPECT_EQ(frame.width(), 1440);
    EXPECT_EQ(frame.center().x(), huge.center().x());
    EXPECT_EQ(frame.height(), 260);
    EXPECT_EQ(frame.bottom(), huge.bottom() - 110);
}

// The first window in list order that passes wins, so the one with an unknown owner comes before
// the larger 1280 × 720 one. Both limits are exclusive: 301 × 201 is just large enough.
TEST(OverlayPlacementTest, FrontWindowIsAnotherProcessesLargeWindow) {
    const std::int64_t own = 1000;
    const std::vector<DesktopWindow> windows{
        {own, 0, 0, 1440, 260},            // the subtitle window
        {2000, 10, 10, 300, 600},          // not wider than 300
        {2001, 10, 10, 800, 200},          // not higher than 200
        {std::nullopt, 50, 60, 301, 201},  // owner unknown: taken
        {2002, 0, 0, 1280, 720},
    };
    EXPECT_EQ(frontWindowRect(windows, own), QRectF(50, 60, 301, 201));
    EXPECT_EQ(frontWindowRect(std::vector<DesktopWindow>(windows.begin(), windows.begin() + 3), own), std::nullopt);
    EXPECT_EQ(frontWindowRect(std::nullopt, own), std::nullopt);
    EXPECT_EQ(frontWindowRect(std::vector<DesktopWindow>{}, own), std::nullopt);
    // Pixels to points on a doubled display: 640 × 480 pixels is 320 × 240.
    EXPECT_EQ(frontWindowRect(std::vector<DesktopWindow>{{7, 100, 200, 640, 480}}, own, 2.0),
              QRectF(50, 100, 320, 240));
    // The limits apply after the conversion to points: 600 pixels at scale 2 are 300 points, which
    // is not wider than 300.
    EXPECT_EQ(frontWindowRect(std::vector<DesktopWindow>{{7, 0, 0, 600, 400}}, own, 2.0), std::nullopt);
}

}  // namespace
}  // namespace tessarine
