/*
 * Opens the program's settings and vocabulary windows through slots that build new content at each
 * opening and drop the previous window. The first test drives a slot directly with a counting
 * factory; the others go through the composition root, built on a temporary home. Replaced windows
 * are looked for after the events have run, since their deletion may wait for the event loop. The
 * last test follows the menu bar item from creation through install to removal.
 */
#include "ui/shell/ShellWindowSlot.h"

#include "ui/shell/MenuBarTray.h"

#include "app/AppServices.h"
#include "app/ShellWindows.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine::ui {
namespace {

// Hidden windows don't count, so a closed window still held by its slot is left out.
int visibleWindowsTitled(const QString& title) {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title) ++count;
    }
    return count;
}

TEST(ShellWindowSlot, EachOpeningReplacesThePreviousWindowWithANewContent) {
    uitest::application();
    int made = 0;
    // The number in the label tells which call made the content: "content 2" can come only from
    // the second opening.
    ShellWindowSlot slot(QStringLiteral("Mon vocabulaire"), QSize(600, 500), [&] {
        ++made;
        return new QLabel(QStringLiteral("content %1").arg(made));
    });
    // A QPointer turns null when its widget is destroyed, so it can still be tested after the
    // window is gone.
    QPointer<QWidget> first = slot.open();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(600, 500));
    EXPECT_TRUE(first->isWindow());
    QPointer<QWidget> second = slot.open();
    EXPECT_EQ(made, 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<QLabel*>(slot.content())->text(), "content 2");
    uitest::processEvents();
    EXPECT_TRUE(first.isNull()) << "the previous window is gone";
    EXPECT_EQ(visibleWindowsTitled("Mon vocabulaire"), 1);

    // Closed by the learner: kept until the next opening replaces it.
    second->close();
    // Closing hides the window without destroying it; the next open() does the replacing.
    EXPECT_TRUE(slot.window() != nullptr);
    slot.open();
    uitest::processEvents();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(visibleWindowsTitled("Mon vocabulaire"), 1);
}

class ShellWindowsOfTheCompositionRoot : public ::testing::Test {
protected:
    testsupport::TempXdgHome home;
    // Must follow home, whose path it uses: members are initialised in declaration order. The
    // address names a path in the temporary home, which keeps the desktop's own session bus out of
    // the test.
    testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                               std::string("unix:path=") + (home.root() / "no-bus").string()};
    void SetUp() override { uitest::application(); }
};

TEST_F(ShellWindowsOfTheCompositionRoot, SettingsAskForTheEnginesTabAndVocabularyShowsTheList) {
    AppServices services;
    ShellWindows windows(services);
    std::vector<std::string> tabs;
    // Set before the first open(), so that both openings below go through it and record the tab
    // they ask for.
    windows.setSettingsContentFactory([&](std::string_view tab) -> QWidget* {
        tabs.emplace_back(tab);
        return new QLabel(QStringLiteral("settings"));
    });
    QWidget* settings = windows.settingsWindow().open();
    windows.settingsWindow().open();
    EXPECT_EQ(tabs, (std::vector<std::string>{"engines", "engines"}));
    // Compared as an address only: the first window may already be on its way out and is not
    // dereferenced.
    EXPECT_NE(windows.settingsWindow().window(), settings);
    EXPECT_EQ(windows.settingsWindow().window()->windowTitle(), "Réglages");
    EXPECT_EQ(windows.settingsWindow().window()->size(), QSize(700, 640));

    QWidget* vocabulary = windows.vocabularyWindow().open();
    EXPECT_EQ(vocabulary->windowTitle(), "Mon vocabulaire");
    EXPECT_EQ(vocabulary->size(), QSize(600, 500));
    // Any descendant widget will do: this checks that the content isn't an empty shell.
    EXPECT_NE(windows.vocabularyWindow().content()->findChild<QWidget*>(), nullptr);
    windows.vocabularyWindow().open();
    uitest::processEvents();
    EXPECT_EQ(visibleWindowsTitled("Mon vocabulaire"), 1);
    EXPECT_EQ(visibleWindowsTitled("Réglages"), 1);
}

TEST_F(ShellWindowsOfTheCompositionRoot, MenuBarControllerIsMadeOnceAndInstallShowsTheItem) {
    AppServices services;
    ShellWindows windows(services);
    MenuBarController& controller = windows.menuBarController();
    // The same address twice: the second call returns the controller made by the first.
    EXPECT_EQ(&controller, &windows.menuBarController());
    EXPECT_FALSE(windows.menuBarTray().isShown()) << "nothing before install()";
    controller.install();
    uitest::processEvents();
    EXPECT_TRUE(windows.menuBarTray().isShown());
    EXPECT_EQ(windows.menuBarTray().mode(), MenuBarTray::Mode::window) << "offscreen: no tray";
    controller.remove();
    EXPECT_FALSE(windows.menuBarTray().isShown());
}

}  // namespace
}  // namespace tessarine::ui
