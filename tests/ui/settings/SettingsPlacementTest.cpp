// Where the settings window and its sheets go: a sheet over its parent,
// inside the parent's screen however far the parent sits off it; a window
// off every screen comes back onto the primary one.

#include "ui/QtTestApplication.h"
#include "ui/settings/SettingsForm.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

TEST(SettingsPlacement, SheetsStayInsideTheirParentsScreen) {
    uitest::application();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QWidget parent;
    parent.resize(700, 640);
    for (const QPoint at :
         {area.topLeft() + QPoint(40, 40), area.bottomRight() - QPoint(100, 100), area.topLeft() - QPoint(500, 500)}) {
        parent.move(at);
        QDialog sheet(&parent);
        sheet.setFixedSize(420, 530);
        placeSheet(sheet, &parent);
        const QRect placed(sheet.pos(), sheet.size());
        if (area.width() >= 420 && area.height() >= 530) {
            EXPECT_TRUE(area.contains(placed)) << at.x() << "," << at.y();
        } else {
            EXPECT_EQ(placed.topLeft(), area.topLeft());
        }
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    }
}

TEST(SettingsPlacement, AWindowOffEveryScreenIsCentredOnThePrimaryOne) {
    uitest::application();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.resize(300, 200);
    window.move(area.right() + 5000, area.bottom() + 5000);
    placeOnVisibleScreen(window);
    EXPECT_EQ(window.pos(), QPoint(area.center().x() - 150, area.center().y() - 100));
    // Already visible: left where it is.
    window.move(area.topLeft() + QPoint(10, 10));
    placeOnVisibleScreen(window);
    EXPECT_EQ(window.pos(), area.topLeft() + QPoint(10, 10));
}

}  // namespace
}  // namespace tessarine::ui
