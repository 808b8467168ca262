// The floating window's drawn parts: which pixels of its picture take the
// pointer (and, without a compositing manager, are all that shows), read
// as rectangles from the picture, and handed to the window system after
// a repaint.

#include "platform/testing/FakeWindowSystem.h"
#include "ui/QtTestApplication.h"
#include "ui/player/FloatingPlayerWindow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

QImage transparent(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

int coveredPixels(const std::vector<WindowArea>& areas) {
    int pixels = 0;
    for (const WindowArea& area : areas) pixels += area.width * area.height;
    return pixels;
}

bool covers(const std::vector<WindowArea>& areas, int x, int y) {
    for (const WindowArea& a : areas)
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return true;
    return false;
}

TEST(FloatingPlayerWindowShape, OnlyPixelsThatAreDrawnAtAllTakeThePointer) {
    // Nothing drawn: nothing takes the pointer.
    EXPECT_TRUE(drawnAreas(transparent(200, 100), QSize(200, 100)).empty());

    // A block: exactly its rectangle, however faint (alpha 1).
    QImage block = transparent(200, 100);
    QPainter(&block).fillRect(QRect(30, 40, 50, 20), QColor(0, 0, 0, 1));
    EXPECT_EQ(drawnAreas(block, QSize(200, 100)), (std::vector<WindowArea>{{30, 40, 50, 20}}));

    // Two blocks side by side on the same rows: two rectangles, or one when
    // the gap between them is bridged.
    QImage pair = transparent(200, 100);
    {
        QPainter painter(&pair);
        painter.fillRect(QRect(10, 10, 20, 30), Qt::white);
        painter.fillRect(QRect(36, 10, 20, 30), Qt::white);
    }
    EXPECT_EQ(drawnAreas(pair, QSize(200, 100)), (std::vector<WindowArea>{{10, 10, 20, 30}, {36, 10, 20, 30}}));
    EXPECT_EQ(drawnAreas(pair, QSize(200, 100), 8), (std::vector<WindowArea>{{10, 10, 46, 30}}));

    // Only the window's part of a larger picture counts.
    EXPECT_EQ(drawnAreas(block, QSize(60, 50)), (std::vector<WindowArea>{{30, 40, 30, 10}}));

    // A picture without alpha is drawn everywhere.
    QImage opaque(120, 80, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    EXPECT_EQ(drawnAreas(opaque, QSize(120, 80)), (std::vector<WindowArea>{{0, 0, 120, 80}}));
}

TEST(FloatingPlayerWindowShape, RoundedBlockIsCoveredExactlyByItsBands) {
    // The subtitle block's backdrop: a translucent rounded rectangle.
    QImage image = transparent(400, 200);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(100, 80, 200, 90), 12, 12);
        painter.fillPath(path, QColor(28, 28, 30, 140));
    }
    const auto areas = drawnAreas(image, image.size());
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool isDrawn = qAlpha(image.pixel(x, y)) != 0;
            drawn += isDrawn ? 1 : 0;
            ASSERT_EQ(covers(areas, x, y), isDrawn) << x << "," << y;
        }
    EXPECT_EQ(coveredPixels(areas), drawn) << "the rectangles do not overlap";
    // Bands of equal rows: the straight middle is one rectangle.
    EXPECT_LT(areas.size(), 40u);
    EXPECT_FALSE(covers(areas, 100, 80)) << "the rounded corner lets clicks through";
    EXPECT_TRUE(covers(areas, 200, 125));
}

TEST(FloatingPlayerWindowShape, ShownAreaFollowsTheCompositingManager) {
    uitest::application();
    tessarine::testing::FakeWindowSystem windows;
    FloatingPlayerWindow window(windows);
    window.setGeometry(100, 100, 600, 200);
    window.show();
    uitest::processEvents();
    window.updateShape();
    const auto native = static_cast<std::uint64_t>(window.winId());

    // With a compositing manager only the input area is set.
    ASSERT_TRUE(windows.inputAreas.count(native));
    ASSERT_TRUE(windows.inputAreas[native].has_value());
    EXPECT_EQ(window.inputArea(), windows.inputAreas[native]);
    EXPECT_FALSE(windows.shownAreas.count(native) && windows.shownAreas[native].has_value());

    // Without one, the same area is all that shows; when one comes back,
    // the whole window shows again (it draws the translucency).
    windows.compositing = false;
    window.updateShape();
    ASSERT_TRUE(windows.shownAreas.count(native));
    EXPECT_EQ(windows.shownAreas[native], windows.inputAreas[native]);
    windows.compositing = true;
    window.updateShape();
    EXPECT_FALSE(windows.shownAreas[native].has_value());
    EXPECT_FALSE(window.shownArea().has_value());
}

TEST(FloatingPlayerWindowShape, PlacesOnTheDesktopFromEachScreensOwnCorner) {
    // Screens of mixed scales side by side: each is scaled from its own
    // top-left corner, which stays where the desktop has it.
    struct Case {
        QPoint point;
        QRect screen;
        qreal ratio;
        QPoint desktop;
    };
    const Case cases[] = {
        {{100, 50}, {0, 0, 1280, 800}, 1.0, {100, 50}},
        {{100, 50}, {0, 0, 1280, 800}, 2.0, {200, 100}},
        {{101, 51}, {0, 0, 1024, 640}, 1.25, {126, 64}},
        // A 2× screen right of a 1920-pixel-wide one.
        {{2000, 100}, {1920, 0, 1280, 800}, 2.0, {2080, 200}},
        // A 1.5× screen below a 1280 × 800 one.
        {{40, 900}, {0, 800, 1280, 720}, 1.5, {60, 950}},
        {{3000, 10}, {2560, 0, 640, 400}, 3.0, {3880, 30}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nativePoint(c.point, c.screen, c.ratio), c.desktop)
            << c.point.x() << "," << c.point.y() << " at " << c.ratio;
    }
}

// Content that is told how translucency shows.
class BlockContent final : public QWidget, public FloatingContent {
public:
    explicit BlockContent(QWidget* parent) : QWidget(parent) {}
    void setTranslucencyShown(bool shown) override { told.push_back(shown); }
    std::vector<bool> told;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(10, 10, 40, 20), Qt::white); }
};

TEST(FloatingPlayerWindowShape, ContentIsToldHowTranslucencyShowsBeforeItIsDrawn) {
    uitest::application();
    tessarine::testing::FakeWindowSystem windows;
    windows.compositing = false;
    FloatingPlayerWindow window(windows);
    window.setGeometry(100, 100, 600, 200);
    // The content inside a holder, as the program's player window is.
    auto* holder = new QWidget();
    holder->setAttribute(Qt::WA_TranslucentBackground);
    auto* content = new BlockContent(holder);
    content->setGeometry(0, 0, 600, 200);
    window.setContentView(holder);
    window.show();
    ASSERT_FALSE(content->told.empty());
    EXPECT_FALSE(content->told.back()) << "told when shown, before its first picture";
    uitest::processEvents();
    window.updateShape();
    EXPECT_FALSE(window.showsTranslucency());
    EXPECT_FALSE(content->told.back());

    // A compositing manager comes, then goes: the content is told each time.
    windows.compositing = true;
    window.updateShape();
    EXPECT_TRUE(content->told.back());
    EXPECT_TRUE(window.showsTranslucency());
    const std::size_t tellings = content->told.size();
    window.updateShape();
    EXPECT_EQ(content->told.size(), tellings) << "told only of a change";
    windows.compositing = false;
    window.updateShape();
    EXPECT_FALSE(content->told.back());
}

// Content that draws one block where it is told.
class MovingBlock final : public QWidget {
public:
    void setBlock(const QRect& block) {
        block_ = block;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(block_, QColor(255, 255, 255, 90)); }

private:
    QRect block_{10, 10, 40, 20};
};

WindowArea inPixels(const QRect& rect, qreal ratio) {
    const QRect pixels = QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio).toAlignedRect();
    return {pixels.x(), pixels.y(), pixels.width(), pixels.height()};
}

TEST(FloatingPlayerWindowShape, FollowsEachRepaintOfWhatIsDrawn) {
    // Run at scale 1 and again at scale 2 (ui_tests.AtScale2).
    uitest::application();
    tessarine::testing::FakeWindowSystem windows;
    windows.compositing = false;
    FloatingPlayerWindow window(windows);
    window.setGeometry(100, 100, 600, 200);
    auto* content = new MovingBlock();
    window.setContentView(content);
    window.show();
    uitest::processEvents();
    const qreal ratio = window.devicePixelRatioF();

    // The block grows, moves, goes to a corner; each repaint (of only what
    // changed) is followed by the shape of what the window now shows.
    const QRect blocks[] = {
        {10, 10, 40, 20}, {10, 10, 300, 60}, {200, 120, 90, 30}, {0, 0, 600, 1}, {590, 190, 10, 10}};
    for (const QRect& block : blocks) {
        content->setBlock(block);
        uitest::processEvents();
        window.updateShape();
        ASSERT_TRUE(window.inputArea().has_value());
        EXPECT_EQ(*window.inputArea(), std::vector<WindowArea>{inPixels(block, ratio)})
            << block.x() << "," << block.y() << " " << block.width() << "×" << block.height() << " at " << ratio;
        EXPECT_EQ(window.shownArea(), window.inputArea());
    }

    // Resized, the window is shaped at its new size.
    window.resize(700, 240);
    content->setBlock({650, 200, 50, 40});
    uitest::processEvents();
    window.updateShape();
    ASSERT_TRUE(window.inputArea().has_value());
    EXPECT_EQ(*window.inputArea(), std::vector<WindowArea>{inPixels({650, 200, 50, 40}, ratio)});
}

TEST(FloatingPlayerWindowShape, InputAreaIsTheDrawingInTheNativeWindowsPixels) {
    // Run at scale 1 and again at scale 2 (ui_tests.AtScale2).
    uitest::application();
    tessarine::testing::FakeWindowSystem windows;
    FloatingPlayerWindow window(windows);
    window.setGeometry(100, 100, 600, 200);
    auto* content = new BlockContent(nullptr);
    window.setContentView(content);
    window.show();
    uitest::processEvents();
    window.updateShape();
    const qreal ratio = window.devicePixelRatioF();
    const QRect block = QRectF(QPointF(10, 10) * ratio, QSizeF(40, 20) * ratio).toAlignedRect();
    ASSERT_TRUE(window.inputArea().has_value());
    EXPECT_EQ(*window.inputArea(), (std::vector<WindowArea>{{block.x(), block.y(), block.width(), block.height()}}))
        << "at " << ratio;
}

}  // namespace
}  // namespace tessarine::ui
