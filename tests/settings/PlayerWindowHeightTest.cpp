// Growing the floating player window for a third subtitle line, on a window
// that records the frames it is given.

#include "settings/PlayerWindowHeight.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessarine {
namespace {

// Records each frame it is asked for and also adopts it, so frame() answers with the new geometry
// afterwards. The height limits are fixed at 100 and 600.
class FakeWindow final : public ResizablePlayerWindow {
public:
    FakeWindow(WindowRect frame, WindowRect area) : frame_(frame), area_(area) {}
    WindowRect frame() const override { return frame_; }
    WindowRect availableArea() const override { return area_; }
    int minimumHeight() const override { return 100; }
    int maximumHeight() const override { return 600; }
    void animateFrame(const WindowRect& frame) override {
        frames.push_back(frame);
        frame_ = frame;
    }
    std::vector<WindowRect> frames;

private:
    WindowRect frame_;
    WindowRect area_;
};

TEST(EnsurePlayerWindowHeightTest, GrowsUpwardKeepingTheBottomEdgeAndWidthInsideTheScreen) {
    const WindowRect screen{0, 0, 1920, 1050};
    struct Case {
        const char* what;
        WindowRect frame;
        WindowRect area;
        int height;
        // Empty when the window must not be asked to move at all, which is stricter than being
        // given its own frame again.
        std::optional<WindowRect> expected;
    };
    // y grows downwards, so keeping the bottom edge means lowering y: 690 + 260 = 950, and 950 -
    // 320 = 630. Near the top, 280 - 320 = -40 is raised to the area's top, 0, or 32 below a
    // panel. A request for 900 is cut to the maximum 600, giving 950 - 600 = 350. In the 200 high
    // area the height becomes 200 and y becomes 0, since the old bottom edge, 250, lies outside
    // it.
    const Case cases[] = {
        {"260 high grows to 320", {100, 690, 1600, 260}, screen, 320, WindowRect{100, 630, 1600, 320}},
        {"already 320", {100, 690, 1600, 320}, screen, 320, std::nullopt},
        {"higher than asked", {100, 500, 1600, 400}, screen, 320, std::nullopt},
        {"near the top: kept inside", {100, 20, 1600, 260}, screen, 320, WindowRect{100, 0, 1600, 320}},
        {"a panel above", {100, 40, 1600, 260}, {0, 32, 1920, 1018}, 320, WindowRect{100, 32, 1600, 320}},
        {"no higher than its maximum", {100, 690, 1600, 260}, screen, 900, WindowRect{100, 350, 1600, 600}},
        {"no higher than the screen", {0, 100, 800, 150}, {0, 0, 800, 200}, 320, WindowRect{0, 0, 800, 200}},
        {"a second screen to the right",
         {2020, 700, 1000, 260},
         {1920, 0, 1280, 1024},
         320,
         WindowRect{2020, 640, 1000, 320}},
    };
    for (const Case& c : cases) {
        FakeWindow window(c.frame, c.area);
        ensurePlayerWindowHeight(&window, c.height);
        if (c.expected) {
            // Exactly one animation: the final frame is worked out first, not reached by a resize
            // followed by a move.
            ASSERT_EQ(window.frames.size(), 1u) << c.what;
            EXPECT_EQ(window.frames.front(), *c.expected) << c.what;
        } else {
            EXPECT_TRUE(window.frames.empty()) << c.what;
        }
    }
}

TEST(EnsurePlayerWindowHeightTest, NoWindowChangesNothing) {
    EXPECT_NO_FATAL_FAILURE(ensurePlayerWindowHeight(nullptr, 320));
}

}  // namespace
}  // namespace tessarine
