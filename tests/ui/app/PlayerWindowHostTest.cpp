/*
 * Drives one player window host through real Qt widgets, while the desktop's window list comes
 * from a fake that the tests fill in and count calls on. Size changes arrive as posted
 * notifications and placements as direct calls; both end in an animated move, so a test reads the
 * target frame first and then finishes the animation to get settled geometry. The fixture's
 * settings, notification centre and fake window system are shared with the host, which is built
 * after the Qt application and destroyed before them. Expected rectangles are computed from the
 * actual screen where they depend on it, so the checks are not tied to one resolution.
 */
#include "app/PlayerWindowHost.h"

#include "platform/testing/FakeWindowSystem.h"
#include "ui/QtTestApplication.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include <unistd.h>

// Found by argument-dependent lookup, so that failures show the rectangles.
static std::ostream& operator<<(std::ostream& out, const QRect& r) {
    return out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " × " << r.height() << ")";
}

namespace tessarine {
namespace {

class PlayerWindowHostTest : public ::testing::Test {
protected:
    MemoryUserDefaults defaults;
    NotificationCenter notifications;
    testing::FakeWindowSystem windowSystem;
    // The real process id, so that a listed window carrying it counts as the program's own.
    std::int64_t ownPid = ::getpid();
    // Optional so that SetUp() can create the Qt application first and TearDown() can destroy the
    // host while the objects it was given still exist.
    std::optional<PlayerWindowHost> host;

    void SetUp() override {
        uitest::application();
        host.emplace(PlayerWindowHost::Dependencies{defaults, notifications, windowSystem, ownPid});
    }
    void TearDown() override {
        host.reset();
        uitest::processEvents();
    }

    // Events are processed before returning so that the window is shown and laid out when a test
    // reads it. The reference is good only until the next show(), which replaces the window.
    ui::FloatingPlayerWindow& show() {
        host->showPlayerWindow(new QLabel(QStringLiteral("Contenu")));
        uitest::processEvents();
        return *host->playerWindow();
    }
    static QRect visible() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Goes through the notification centre, as a sender elsewhere would. Tests read the target
    // frame straight afterwards without processing events, so they rely on delivery during the
    // post.
    void resize(nlohmann::json info) { notifications.post(PlayerWindowHost::kResizeNotification, {}, std::move(info)); }
};

TEST_F(PlayerWindowHostTest, ShowsAFloatingWindowOnTheMainScreen) {
    EXPECT_EQ(findPlayerWindow(), nullptr);
    ui::FloatingPlayerWindow& window = show();

    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(findPlayerWindow(), &window);
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // An ordinary window, which the window managers keep apart from the
    // program's other windows (a tool window is stacked and hidden with them).
    EXPECT_EQ(window.windowType(), Qt::Window);
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.minimumSize(), QSize(500, 100));
    EXPECT_EQ(window.maximumSize(), QSize(visible().width(), 600));
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_EQ(static_cast<QLabel*>(window.contentView())->text(), QStringLiteral("Contenu"));
    EXPECT_EQ(window.geometry(), initialPlayerFrame(QRectF(visible()), 0).toRect());
    // QRect::bottom() is y + height - 1, hence the + 1 on both sides. With an available area 800
    // high from 0, the window ends at 700 and, being 260 high, starts at 440.
    EXPECT_EQ(window.geometry().bottom() + 1, visible().bottom() + 1 - 100);
    EXPECT_EQ(window.height(), 260);
    EXPECT_EQ(windowSystem.keptOnEveryDesktop, (std::vector<std::uint64_t>{window.winId()}));
}

TEST_F(PlayerWindowHostTest, MoreThanTwoCueLinesMakeItTaller) {
    // The third line adds 60 to the base height of 260. A whole number stored as floating point
    // counts, while text or zero leaves the base height.
    const struct {
        nlohmann::json setting;
        int height;
    } cases[] = {{3, 320}, {2, 260}, {3.0, 320}, {"3", 260}, {0, 260}};
    for (const auto& c : cases) {
        // Set before show(), because the height is checked on a newly shown window.
        defaults.setValue(PlayerWindowHost::kCueMaxLinesKey, c.setting);
        EXPECT_EQ(show().height(), c.height) << c.setting.dump();
    }
    EXPECT_EQ(findPlayerWindow(), host->playerWindow()) << "a shown window replaces the previous one";
}

TEST_F(PlayerWindowHostTest, ResizeAnimatesKeepingTheTopEdge) {
    ui::FloatingPlayerWindow& window = show();
    const QRect start = window.geometry();

    resize({{"height", 340}});
    EXPECT_TRUE(window.isAnimating());
    // Only the height differs from the starting frame: y grows downwards, so an unchanged y means
    // the bottom edge moves.
    EXPECT_EQ(window.targetFrame(), QRect(start.x(), start.y(), start.width(), 340));
    window.finishAnimation();
    EXPECT_EQ(window.geometry(), QRect(start.x(), start.y(), start.width(), 340));

    // A frame past the screen's available bottom is moved back inside it.
    const QRect available = window.screen()->availableGeometry();
    resize({{"height", 600}});
    EXPECT_EQ(window.targetFrame(), QRect(start.x(), available.bottom() + 1 - 600, start.width(), 600));
    resize({{"height", 340}});
    window.finishAnimation();

    // A width change keeps the horizontal centre, where a height change keeps the top edge.
    resize({{"width", 600}});
    window.finishAnimation();
    EXPECT_EQ(window.geometry().center().x(), start.center().x());
    EXPECT_EQ(window.width(), 600);

    // A height given as text: the animation runs, to the same frame.
    const QRect before = window.geometry();
    resize({{"height", "500"}});
    EXPECT_TRUE(window.isAnimating());
    EXPECT_EQ(window.targetFrame(), before);
    window.finishAnimation();

    // Neither value is usable, so both dimensions keep their current size.
    resize({{"height", std::numeric_limits<double>::quiet_NaN()}, {"width", -10}});
    EXPECT_EQ(window.targetFrame(), before);
    // Ends this animation, so that the check after the empty message cannot see it still running.
    window.finishAnimation();

    resize(nlohmann::json::object());
    EXPECT_FALSE(window.isAnimating());
    EXPECT_EQ(window.geometry(), before);
}

TEST_F(PlayerWindowHostTest, WithoutAWindowNothingHappens) {
    resize({{"height", 400}});
    host->placeOverlayWindow(StreamingPlatform::youtube, PlaybackLayout::windowed);
    // A windowed placement normally asks for the window list; with no window to place, it must
    // return before asking.
    EXPECT_EQ(windowSystem.listings, 0);
    EXPECT_EQ(findPlayerWindow(), nullptr);
}

TEST_F(PlayerWindowHostTest, PlacesOverTheVideo) {
    ui::FloatingPlayerWindow& window = show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The target is read before finishing, and finishing lets the next placement start from a
    // settled frame.
    const auto place = [&](StreamingPlatform platform, PlaybackLayout layout) {
        host->placeOverlayWindow(platform, layout);
        const QRect target = window.targetFrame();
        window.finishAnimation();
        return target;
    };

    // Full screen: 84 % of the screen, centred, 150 above its bottom.
    const int width = static_cast<int>(std::round(screen.width() * 0.84));
    // QRect::center() truncates, which the added half makes up for. On a screen 800 wide the width
    // is 672 and the centre 399, so 399.5 - 336 = 63.5 rounds to 64, leaving 64 on each side.
    EXPECT_EQ(place(StreamingPlatform::netflix, PlaybackLayout::fullscreen),
              QRect(static_cast<int>(std::round(screen.center().x() + 0.5 - width / 2.0)),
                    screen.y() + screen.height() - 150 - 260, width, 260));
    EXPECT_EQ(windowSystem.listings, 0);

    // Windowed: this process's own windows are passed over.
    windowSystem.windows =
        std::vector<DesktopWindow>{{ownPid, 0, 0, 700, 300}, {4242, 100, 100, 595, 400}, {4343, 0, 0, 700, 500}};
    // The first window of another process is used, though the one after it is larger. 84 % of 595
    // is 499.8, so 500; its centre is 397.5, and 397.5 - 250 = 147.5 rounds to 148. Its bottom is
    // 100 + 400 = 500, and the player ends 60 above that.
    EXPECT_EQ(place(StreamingPlatform::youtube, PlaybackLayout::windowed), QRect(148, 500 - 60 - 260, 500, 260));
    EXPECT_EQ(windowSystem.listings, 1);

    // No window list (no X11): the whole screen.
    windowSystem.windows.reset();
    EXPECT_EQ(place(StreamingPlatform::vlc, PlaybackLayout::windowed).bottom() + 1, screen.y() + screen.height() - 50);

    // The companion's rectangle, given from the bottom-left corner.
    host->setCompanionOverlayRect(CompanionRect{100, 50, 700, 400});
    // Turns the bottom-left origin into Qt's top-left one: on a screen 800 high, the video's top
    // is 800 - 50 - 400 = 350.
    const int primaryHeight = QGuiApplication::screens().front()->geometry().height();
    const QRectF video(100, primaryHeight - 50 - 400, 700, 400);
    // 84 % of 700 is 588, and 450 - 294 gives x = 156. QRectF::bottom() is y + height, so no + 1
    // is needed here.
    EXPECT_EQ(place(StreamingPlatform::tessarinePlayer, PlaybackLayout::windowed),
              QRect(156, static_cast<int>(video.bottom()) - 80 - 260, 588, 260));
    host->setCompanionOverlayRect(std::nullopt);
    EXPECT_EQ(place(StreamingPlatform::tessarinePlayer, PlaybackLayout::fullscreen).bottom() + 1,
              screen.y() + screen.height() - 110);
}

// A rectangle far beyond the screens used to overflow the window's integer
// geometry and leave it misplaced for the placements after it.
TEST_F(PlayerWindowHostTest, ACompanionRectangleBeyondTheScreensIsPassedOver) {
    ui::FloatingPlayerWindow& window = show();
    const auto place = [&] {
        host->placeOverlayWindow(StreamingPlatform::tessarinePlayer, PlaybackLayout::windowed);
        const QRect target = window.targetFrame();
        window.finishAnimation();
        return target;
    };
    host->setCompanionOverlayRect(std::nullopt);
    const QRect withoutOne = place();
    // Both coordinates lie outside the range of a 32-bit int, about ±2.1e9, so the placement must
    // match the one made with no rectangle.
    host->setCompanionOverlayRect(CompanionRect{-5e9, 9e18, 400, 400});
    EXPECT_EQ(place(), withoutOne);
    host->setCompanionOverlayRect(CompanionRect{100, 50, 700, 400});
    EXPECT_EQ(place().width(), 588) << "a later rectangle places it as before";
}

TEST_F(PlayerWindowHostTest, ItsControlsTakeTheKeyboardFocus) {
    auto* field = new QLineEdit;
    host->showPlayerWindow(field);
    uitest::processEvents();
    field->setFocus();
    uitest::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), host->playerWindow());
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(PlayerWindowHostTest, DraggingTheBackgroundMovesTheWindow) {
    ui::FloatingPlayerWindow& window = show();
    const QPoint start = window.pos();
    const QPointF local(20, 20);
    const QPointF global = QPointF(start) + local;
    // Sent straight to the window, so no child under the point receives it first. The global
    // position is the window's corner plus the local point, as for a real pointer.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    // A move names no button of its own; the held left button appears only in the set of pressed
    // buttons.
    QMouseEvent move(QEvent::MouseMove, local + QPointF(50, 30), global + QPointF(50, 30), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(50, 30), global + QPointF(50, 30), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &release);
    EXPECT_EQ(window.pos(), start + QPoint(50, 30));
}

}  // namespace
}  // namespace tessarine
