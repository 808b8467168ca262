// The program's own windows beside the floating ones: fitted with their
// frame into the screen's available area when shown, and kept in the
// floating windows' layer exactly while they (or a sheet of theirs) are
// active.

#include "ui/shell/ReachableWindows.h"

#include "platform/testing/FakeWindowSystem.h"
#include "ui/QtTestApplication.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace tessarine::ui {
namespace {

struct FitCase {
    const char* name;
    QRect frame;
    QSize minimum;
    QRect expected;
};

TEST(ReachableWindows, FittedFrameLiesInTheAreaWhenItCan) {
    const QRect area(0, 0, 1280, 800);
    const QMargins margins(2, 30, 2, 4);
    const FitCase cases[] = {
        {"inside stays", {100, 100, 704, 674}, {0, 0}, {100, 100, 704, 674}},
        // The statistics sheet, 550 × 800 with its frame: as high as the area.
        {"too high shrinks and moves up", {365, 0, 554, 834}, {0, 0}, {365, 0, 554, 800}},
        {"below the bottom moves up", {300, 110, 654, 734}, {0, 0}, {300, 66, 654, 734}},
        {"past the right moves left", {900, 50, 604, 300}, {0, 0}, {676, 50, 604, 300}},
        {"above the top moves down", {100, -20, 400, 300}, {0, 0}, {100, 0, 400, 300}},
        // Never smaller than its minimum: the top-left corner stays inside.
        {"minimum wins", {100, 100, 400, 900}, {0, 860}, {100, 0, 400, 894}},
    };
    for (const FitCase& c : cases) EXPECT_EQ(fittedFrame(c.frame, margins, c.minimum, area), c.expected) << c.name;
    EXPECT_EQ(fittedFrame({10, 10, 5000, 5000}, margins, {0, 0}, QRect()), QRect(10, 10, 5000, 5000))
        << "no area: unchanged";
}

class ReachableWindowsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::application();
        keeper = std::make_unique<ReachableWindows>(windows);
    }
    void TearDown() override {
        owned.clear();
        keeper.reset();
    }
    QWidget* window(Qt::WindowFlags flags, QSize size, QWidget* parent = nullptr) {
        auto* w = parent ? new QDialog(parent) : new QWidget(nullptr, flags);
        w->resize(size);
        if (!parent) owned.emplace_back(w);
        return w;
    }
    bool keptAbove(QWidget* w) {
        const auto found = windows.keptAbove.find(static_cast<std::uint64_t>(w->winId()));
        return found != windows.keptAbove.end() && found->second;
    }
    void activate(QWidget* w) {
        w->activateWindow();
        uitest::processEvents();
        keeper->followFocus();
    }

    tessarine::testing::FakeWindowSystem windows;
    std::unique_ptr<ReachableWindows> keeper;
    std::vector<std::unique_ptr<QWidget>> owned;
};

TEST_F(ReachableWindowsOnScreen, AShownWindowFitsWithItsFrameAndJoinsTheFloatingLayer) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Taller than the screen, its top half off it.
    QWidget* tall = window(Qt::Window, QSize(400, area.height() + 100));
    tall->move(area.left() + 20, area.top() - area.height() / 2);
    tall->show();
    uitest::processEvents();
    // The platform's own frame when it has one, else the assumed one.
    const QRect frame = tall->frameGeometry() != tall->geometry()
                            ? tall->frameGeometry()
                            : QRect(tall->pos(), tall->size().grownBy(ReachableWindows::kAssumedFrame));
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(frame.height(), area.height());
    EXPECT_TRUE(keptAbove(tall));

    // Popups and windows that stay on top by themselves are left alone.
    QWidget* floating = window(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, QSize(300, 100));
    auto* menu = new QMenu(tall);
    menu->addAction(QStringLiteral("Vocabulaire"));
    floating->show();
    menu->popup(tall->geometry().center());
    uitest::processEvents();
    EXPECT_FALSE(ReachableWindows::looksAfter(*floating));
    EXPECT_FALSE(ReachableWindows::looksAfter(*menu));
    EXPECT_FALSE(windows.keptAbove.count(static_cast<std::uint64_t>(floating->winId())));
    EXPECT_FALSE(windows.keptAbove.count(static_cast<std::uint64_t>(menu->winId())));
    menu->hide();
}

TEST_F(ReachableWindowsOnScreen, OnlyTheActiveWindowAndWhatItBelongsToStayAbove) {
    QWidget* settings = window(Qt::Window, QSize(300, 200));
    QWidget* vocabulary = window(Qt::Window, QSize(300, 200));
    QWidget* floating = window(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, QSize(300, 100));
    settings->show();
    vocabulary->show();
    floating->show();
    uitest::processEvents();

    activate(vocabulary);
    EXPECT_TRUE(keptAbove(vocabulary));
    EXPECT_FALSE(keptAbove(settings));

    // A sheet of the settings: the sheet and its window.
    activate(settings);
    QWidget* sheet = window({}, QSize(200, 150), settings);
    static_cast<QDialog*>(sheet)->setWindowModality(Qt::WindowModal);
    sheet->show();
    uitest::processEvents();
    activate(sheet);
    EXPECT_TRUE(keptAbove(sheet));
    EXPECT_TRUE(keptAbove(settings));
    EXPECT_FALSE(keptAbove(vocabulary));

    // The floating window (or another program) takes the focus: none stays.
    activate(floating);
    EXPECT_FALSE(keptAbove(sheet));
    EXPECT_FALSE(keptAbove(settings));
    EXPECT_TRUE(keeper->keptAbove().empty());
    sheet->hide();
}

// The save dialog and the alerts made without a parent: they belong to the
// window that had the focus when they opened, and are transient for it.
TEST_F(ReachableWindowsOnScreen, ADialogWithoutAWindowKeepsTheWindowItOpenedFromAbove) {
    QWidget* settings = window(Qt::Window, QSize(300, 200));
    QWidget* vocabulary = window(Qt::Window, QSize(300, 200));
    QWidget* floating = window(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, QSize(300, 100));
    settings->show();
    vocabulary->show();
    floating->show();
    uitest::processEvents();
    activate(vocabulary);

    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->resize(200, 150);
    dialog->show();
    uitest::processEvents();
    activate(dialog.get());
    EXPECT_TRUE(keptAbove(dialog.get()));
    EXPECT_TRUE(keptAbove(vocabulary)) << "the window it was opened from";
    EXPECT_FALSE(keptAbove(settings));
    // Transient for it, so that the window manager keeps it above it.
    EXPECT_EQ(dialog->windowHandle()->transientParent(), vocabulary->windowHandle());

    // Closed, then shown again from the settings: it belongs to them now.
    dialog->hide();
    activate(settings);
    EXPECT_FALSE(keptAbove(vocabulary));
    dialog->show();
    uitest::processEvents();
    activate(dialog.get());
    EXPECT_TRUE(keptAbove(settings));
    EXPECT_FALSE(keptAbove(vocabulary));
    EXPECT_EQ(dialog->windowHandle()->transientParent(), settings->windowHandle());

    activate(floating);
    EXPECT_TRUE(keeper->keptAbove().empty());
    dialog->hide();
}

}  // namespace
}  // namespace tessarine::ui
