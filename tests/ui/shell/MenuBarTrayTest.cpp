// The tray item's Qt side on the offscreen platform, which has no tray: the
// stand-in window, the menu's two header forms, the program's icon; the
// stand-in window and the header rendered to <build>/screenshots/menu-bar/.

#include "app/MenuBarMenuModel.h"
#include "ui/QtTestApplication.h"
#include "ui/foundation/KeepClear.h"
#include "ui/shell/MenuBarHeaderView.h"
#include "ui/shell/MenuBarTray.h"
#include "ui/shell/MenuBarWindow.h"
#include "ui/testing/Screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;

// Feeds MenuBarTray menus made by sampleMenu, whose one flag switches capture and visible
// subtitles together, and reads back what the window, popup or header then shows. Clicks and
// visibility changes are checked after a turn of the event loop, so a test acts, pumps events,
// then looks. The placement tests further down need no widgets: they hand plain rectangles to
// static functions and compare the returned corner, mostly worked out by hand. The last test
// covers an area registry that lives outside the tray and must be emptied again before the test
// ends.
MenuBarMenu sampleMenu(bool capturing) {
    MenuBarState state;
    state.isCapturing = capturing;
    state.subtitlesVisible = capturing;
    state.targetLanguage = Language::french;
    state.availableModels = {ASRModel::parakeetV3, ASRModel::qwen3ASR};
    state.isPlayerInstalled = true;
    return MenuBarMenuModel::menu(state);
}

// mkpath also makes missing parent folders and succeeds when the folder exists, so every shot can
// call this. Its result is dropped here; shootTray checks what comes back from the save instead.
QString screenshotFolder() {
    const QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/menu-bar";
    QDir().mkpath(directory);
    return directory;
}

// Renders the widget once and uses that picture for both the saved file and the ink check, which
// wants more than 1% so that a blank rendering fails. The layout check works on the live widget
// and receives the texts that matter. All three are EXPECTs, so one failure does not hide the
// others.
void shootTray(QWidget& widget, const QString& name, const QStringList& keyTexts) {
    const QImage image = shots::render(widget);
    EXPECT_FALSE(shots::save(image, screenshotFolder(), name).isEmpty());
    EXPECT_GT(shots::inkRatio(image), 0.01);
    const QStringList problems = shots::layoutProblems(widget, keyTexts);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n  ").toStdString();
}

TEST(MenuBarTray, WithoutATrayTheMenuLivesInAWindowShownAndHiddenWithTheItem) {
    // Qt needs its application object before a widget is made, so each test that builds one starts
    // with this call.
    uitest::application();
    // With a system tray present the item would not have to fall back to a window, and the checks
    // below would have nothing to look at; hence an ASSERT that stops here.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    MenuBarTray tray(MenuBarTray::programIcon());
    EXPECT_TRUE(tray.hasOwnIcon());
    // value(0) yields an invalid size of height -1 when the icon lists no sizes, so a missing
    // picture fails the comparison instead of indexing past the end.
    EXPECT_EQ(tray.icon().availableSizes().value(0).height(), MenuBarTray::kIconHeight);
    std::vector<std::pair<MenuBarAction, std::string>> chosen;
    // The handlers go by position: about to open, item chosen, subtitles window shown or hidden.
    // Just the middle one is filled here, and it records each choice with its string argument.
    tray.setHandlers({{}, [&](MenuBarAction a, const std::string& s) { chosen.emplace_back(a, s); }, {}});
    tray.setMenu(sampleMenu(false));
    tray.setToolTip("Tessarine AI · Français");
    tray.show();
    ASSERT_EQ(tray.mode(), MenuBarTray::Mode::window);
    MenuBarWindow* window = tray.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tessarine AI");
    EXPECT_EQ(window->toolTip(), "Tessarine AI · Français");
    EXPECT_EQ(window->headerView()->titleLabel()->text(), "Tessarine AI");

    // A click is reported on the next turn, so the menu may be rebuilt.
    window->button(MenuBarAction::toggleCapture)->click();
    EXPECT_TRUE(chosen.empty());
    uitest::processEvents();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, MenuBarAction::toggleCapture);

    // The model button's submenu selects by raw value.
    QMenu* models = window->modelButton()->findChild<QMenu*>();
    ASSERT_NE(models, nullptr);
    const auto actions = models->actions();
    // Two available models, a separator and the entry that manages models make four. The sample
    // state names no selected model, so the check mark on the first comes from the default state.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Parakeet");
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[2]->isSeparator());
    actions[1]->trigger();
    uitest::processEvents();
    // Exactly two: the submenu choice is added once and the earlier click is not reported again.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1], std::make_pair(MenuBarAction::selectModel, std::string("qwen3-asr-0.6b-mlx-8bit")));

    shootTray(
        *window, "01-window-idle",
        {"Tessarine AI", "Démarrer les sous-titres", "Afficher les sous-titres", "IA : Parakeet", "Mon vocabulaire",
         "Réglages…", "Ouvrir Tessarine Player", "Quitter Tessarine AI", "Ctrl+A", "Ctrl+H", "Ctrl+,", "Ctrl+Q"});
    // The menu changes while its window is showing. The window pointer has to survive that,
    // whereas the title label is fetched again through it and not kept from before.
    tray.setMenu(sampleMenu(true));
    EXPECT_EQ(window->headerView()->titleLabel()->text(), "En écoute");
    shootTray(*window, "02-window-listening",
              {"En écoute", "Mettre en pause les sous-titres", "Masquer les sous-titres"});

    // Removing the item hides the window but neither destroys it nor forgets the menu: the same
    // pointer is visible again after show(), still with the listening title although no menu was
    // set in between.
    tray.remove();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tray.isShown());
    tray.show();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->headerView()->titleLabel()->text(), "En écoute");
}

// As in a menu, a click anywhere on an item's row reaches its button: at
// both ends, on the key equivalent, at its top and bottom edges.
TEST(MenuBarTray, EachItemOfTheWindowTakesClicksAcrossItsWholeRow) {
    uitest::application();
    MenuBarTray tray(MenuBarTray::programIcon());
    tray.setMenu(sampleMenu(false));
    tray.show();
    MenuBarWindow* window = tray.window();
    ASSERT_NE(window, nullptr);
    // Lets pending layout work finish, since the positions read below are meaningful only once the
    // rows have their final geometry.
    uitest::processEvents();
    // The header's span serves as the reference for a full row. Minus 1 because the last pixel
    // inside is left + width - 1; a header of width 260 at x 0 ends at 259.
    const int left = window->headerView()->mapTo(window, QPoint(0, 0)).x();
    const int right = left + window->headerView()->width() - 1;
    QAbstractButton* model = window->modelButton();
    ASSERT_NE(model, nullptr);
    // The model row opens a submenu and has its own accessor, so it is put in the list by hand;
    // the loop adds the rows that are looked up by action.
    std::vector<QAbstractButton*> buttons{model};
    for (MenuBarAction action :
         {MenuBarAction::toggleCapture, MenuBarAction::toggleSubtitles, MenuBarAction::openVocabulary,
          MenuBarAction::openSettings, MenuBarAction::openPlayer, MenuBarAction::quit}) {
        QAbstractButton* button = window->button(action);
        ASSERT_NE(button, nullptr) << static_cast<int>(action);
        buttons.push_back(button);
    }
    for (QAbstractButton* button : buttons) {
        // Mapped into window coordinates, which childAt expects. QRect's bottom() is the last row
        // inside the rectangle, so both edge points still belong to the button.
        const QRect row(button->mapTo(window, QPoint(0, 0)), button->size());
        const int middle = row.center().y();
        const QPoint points[] = {{left, middle}, {right, middle}, {right - 10, row.top()}, {right - 10, row.bottom()}};
        for (const QPoint& point : points) {
            // childAt returns the deepest child at the point, so a label that takes the mouse
            // itself, or a margin that leaves the row short, gives something other than the button
            // and fails.
            EXPECT_EQ(window->childAt(point), button)
                << button->text().toStdString() << " at " << point.x() << "," << point.y();
        }
    }
}

TEST(MenuBarTray, WithoutItsOwnPictureTheItemIsTitledTessarine) {
    uitest::application();
    // A null image stands for a picture that could not be had. The image of 0 by 0 pixels below
    // has a format but is null to Qt as well, and must lead to the same title.
    MenuBarTray tray{QImage()};
    EXPECT_FALSE(tray.hasOwnIcon());
    EXPECT_EQ(tray.title(), "Tessarine");
    EXPECT_FALSE(tray.icon().isNull()) << "a generic icon";
    MenuBarTray empty{QImage(0, 0, QImage::Format_ARGB32)};
    EXPECT_EQ(empty.title(), "Tessarine");
    tray.setMenu(sampleMenu(false));
    tray.show();
    ASSERT_NE(tray.window(), nullptr);
    EXPECT_EQ(tray.window()->itemTitle()->text(), "Tessarine");
    // Height decides the scale and the width follows: 34 px becomes 17, a half, so 44 becomes 22.
    EXPECT_EQ(MenuBarTray::scaledToItemHeight(QImage(44, 34, QImage::Format_ARGB32)).size(), QSize(22, 17));
}

TEST(MenuBarTray, HeaderIsAWidgetWhereWidgetsAreAllowedElseTwoDisabledTexts) {
    uitest::application();
    MenuBarTray tray(MenuBarTray::programIcon());
    const MenuBarMenu model = sampleMenu(true);

    QMenu withWidgets;
    // The last argument says whether the menu may hold widgets. It is passed outright, so both
    // header forms can be tested whatever the platform offers.
    tray.fillMenu(withWidgets, model, true);
    auto actions = withWidgets.actions();
    // value(0) is null for an empty menu and qobject_cast passes null through, so an unfilled menu
    // ends at the ASSERT below and not in a crash.
    auto* header = qobject_cast<QWidgetAction*>(actions.value(0));
    ASSERT_NE(header, nullptr);
    auto* view = dynamic_cast<MenuBarHeaderView*>(header->defaultWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->header(), model.header);
    EXPECT_TRUE(actions.value(1)->isSeparator());
    EXPECT_EQ(actions.value(2)->text(), "Mettre en pause les sous-titres");
    EXPECT_EQ(actions.value(2)->shortcut().toString(), "Ctrl+A");
    // The widget header takes one entry and each model item, separators included, takes one more.
    // The plain form needs two entries for the header, hence the 2 in the later count.
    EXPECT_EQ(actions.size(), 1 + static_cast<int>(model.items.size()));

    QMenu plain;
    tray.fillMenu(plain, model, false);
    actions = plain.actions();
    // The lines below index the list directly, which is invalid past its end, so its length is
    // settled first.
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "En écoute");
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[0]->icon().isNull()) << "the mascot";
    EXPECT_EQ(actions[1]->text(), QString::fromStdString(model.header.detail));
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[2]->isSeparator());
    QMenu* submenu = nullptr;
    for (QAction* a : actions) {
        if (a->menu()) submenu = a->menu();
    }
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(submenu->title(), "IA : Parakeet");
    EXPECT_EQ(submenu->actions().size(), 4);
    EXPECT_EQ(submenu->actions().last()->text(), "Gérer les modèles…");

    // Filling again replaces the items.
    tray.fillMenu(plain, sampleMenu(false), false);
    // If refilling appended, the count would be about double. The item count comes from the
    // capturing menu although the idle one was just filled in, so this relies on both states
    // having equally many items.
    EXPECT_EQ(plain.actions().size(), 2 + static_cast<int>(model.items.size()));
    EXPECT_EQ(plain.actions()[0]->text(), "Tessarine AI");
    // Lets events still queued from the filling run while both local menus exist.
    uitest::processEvents();
}

TEST(MenuBarTray, HeaderScreenshotsInBothStates) {
    uitest::application();
    for (const bool capturing : {false, true}) {
        const MenuBarMenu model = sampleMenu(capturing);
        MenuBarHeaderView view(model.header);
        EXPECT_EQ(view.size(), QSize(MenuBarHeaderView::kWidth, MenuBarHeaderView::kHeight));
        // The two lines share their left edge and width. The title covers y 6 to 23 and the detail
        // starts at 25, which leaves one free pixel row between them.
        EXPECT_EQ(view.titleLabel()->geometry(), QRect(58, 6, 190, 18));
        EXPECT_EQ(view.detailLabel()->geometry(), QRect(58, 25, 190, 16));
        shootTray(view, capturing ? "04-header-listening" : "03-header-idle",
                  {capturing ? "En écoute" : "Tessarine AI", "Parakeet"});
    }
}

TEST(MenuBarTray, TheFloatingWindowOpensTheSameMenuAndItsVisibilityRefreshesIt) {
    uitest::application();
    MenuBarTray tray(MenuBarTray::programIcon());
    int opened = 0;
    int refreshes = 0;
    // The first handler swaps the idle menu for the capturing one while the popup is being opened.
    // The pause text checked later can appear only if the popup is filled after this handler has
    // run.
    tray.setHandlers({[&] {
                          ++opened;
                          tray.setMenu(sampleMenu(true));
                      },
                      {},
                      [&] { ++refreshes; }});
    tray.setMenu(sampleMenu(false));
    QWidget floating;
    floating.resize(300, 100);
    // Attached before it is first shown, so that this first showing already counts as a refresh.
    tray.attachSubtitlesWindow(&floating);
    floating.show();
    uitest::processEvents();
    EXPECT_EQ(refreshes, 1) << "shown";
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), floating.mapToGlobal(QPoint(10, 10)));
    // sendEvent delivers at once, so the handler count and the popup can be checked without
    // pumping events.
    QApplication::sendEvent(&floating, &event);
    EXPECT_EQ(opened, 1) << "made again from the state first";
    QMenu* popup = floating.findChild<QMenu*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_NE(qobject_cast<QWidgetAction*>(popup->actions().value(0)), nullptr) << "a real popup: the header widget";
    EXPECT_EQ(popup->actions().value(2)->text(), "Mettre en pause les sous-titres");
    popup->close();
    uitest::processEvents();
    floating.hide();
    uitest::processEvents();
    // Still two in all: opening and closing the popup in between added no refresh, only the
    // window's own showing and hiding did.
    EXPECT_EQ(refreshes, 2) << "hidden";
}

}  // namespace
}  // namespace tessarine::ui

namespace tessarine::ui {
namespace {

// Beside means 8 px to the right with bottom edges level: 290 + 700 + 8 = 998 and 520 + 260 - 420
// = 360. The wide window leaves no such room, so the menu goes above with right edges level: 40 +
// 1200 - 260 = 980 and 520 - 8 - 420 = 92. High up it goes below, at 20 + 300 + 8 = 328. With no
// floating window it takes the top right corner, 8 px in.
TEST(MenuBarTray, TheMenuWindowGoesBesideAboveOrBelowTheFloatingWindowNeverUnderIt) {
    const QSize menu(260, 420);
    struct Case {
        const char* name;
        QRect screen;
        QRect floating;
        QPoint expected;
    };
    // The floating window as it opens: centred near the bottom; then wide,
    // then high up with no room beside it.
    for (const Case& c : {
             Case{"1280x800 centred", {0, 0, 1280, 800}, {290, 520, 700, 260}, {998, 360}},
             Case{"1920x1080 centred", {0, 0, 1920, 1080}, {610, 800, 700, 260}, {1318, 640}},
             Case{"1280x800 wide", {0, 0, 1280, 800}, {40, 520, 1200, 260}, {980, 92}},
             Case{"1280x800 high and wide", {0, 0, 1280, 800}, {40, 20, 1200, 300}, {980, 328}},
             Case{"no floating window", {0, 0, 1280, 800}, {}, {1012, 8}},
         }) {
        SCOPED_TRACE(c.name);
        const QPoint at = MenuBarTray::menuWindowPosition(menu, c.floating, c.screen);
        EXPECT_EQ(at, c.expected);
        const QRect placed(at, menu);
        EXPECT_TRUE(c.screen.contains(placed));
        // An empty rectangle intersects nothing, so this holds trivially for the case without a
        // floating window.
        EXPECT_FALSE(placed.intersects(c.floating));
    }
}

// Staying off the floating window outranks staying on the screen. For the first case, above gives
// y = 420 - 8 - 470 = -58, which still shows 412 of 470 rows at full width; to the right only 282
// of 376 columns would show over the full height, a smaller area. Hence the negative coordinates
// expected here.
TEST(MenuBarTray, WithNoRoomForItWholeTheMenuWindowLiesBesideTheFloatingWindowWhereMostOfItShows) {
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(376, 470);
    struct Case {
        const char* name;
        QRect floating;
        QPoint expected;
    };
    for (const Case& c : {
             // Dragged up 100 px from where it opens: most room above it.
             Case{"dragged up", {290, 420, 700, 260}, {614, -58}},
             // Wide, against the left edge: right of it.
             Case{"wide on the left", {0, 100, 910, 600}, {918, 230}},
             // Wide, towards the right: left of it.
             Case{"wide on the right", {360, 100, 920, 600}, {-24, 230}},
             // The screen's whole width, high up: below it.
             Case{"full width, high", {0, 40, 1280, 300}, {904, 348}},
         }) {
        SCOPED_TRACE(c.name);
        const QPoint at = MenuBarTray::menuWindowPosition(menu, c.floating, screen);
        EXPECT_EQ(at, c.expected);
        EXPECT_FALSE(QRect(at, menu).intersects(c.floating));
    }
}

TEST(MenuBarTray, WhereverTheFloatingWindowIsDraggedTheMenuWindowNeverCoversIt) {
    const QRect screen(0, 0, 1280, 800);
    for (const QSize floating : {QSize(700, 260), QSize(1000, 400), QSize(500, 120)}) {
        // Starting and ending half a window outside moves the floating window's centre across the
        // whole screen, from 0,0 to 1280,800. In steps of 20 px that makes 65 by 41 places for
        // each size.
        for (int y = -floating.height() / 2; y <= screen.height() - floating.height() / 2; y += 20) {
            for (int x = -floating.width() / 2; x <= screen.width() - floating.width() / 2; x += 20) {
                const QRect panel(QPoint(x, y), floating);
                const QSize menu(376, 470);
                const QRect placed(MenuBarTray::menuWindowPosition(menu, panel, screen), menu);
                // ASSERT and not EXPECT: the first bad place ends the test, where thousands of
                // similar failures would bury it.
                ASSERT_FALSE(placed.intersects(panel))
                    << "floating window " << x << "," << y << " " << floating.width() << "x" << floating.height()
                    << ", menu window at " << placed.x() << "," << placed.y();
                // And never wholly off the screen.
                ASSERT_TRUE(placed.intersects(screen)) << x << "," << y;
            }
        }
    }
}

// The fourth argument turns the priority round: the menu must lie wholly on the screen and may
// overlap if it has to. In the second case the top right corner would cover 133 × 139, so the
// bottom right one wins. That case is why no check against overlap follows.
TEST(MenuBarTray, WhereTheWindowManagerKeepsWindowsOnTheScreenTheMenuWindowCoversTheLeastItCan) {
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(335, 379);
    struct Case {
        const char* name;
        QRect floating;
        QPoint expected;
    };
    for (const Case& c : {
             // Room for it whole: the same place as anywhere.
             Case{"centred low", {290, 520, 700, 260}, {655, 133}},
             // Dragged to the left edge at 3,240 (GNOME): no clear place
             // on the screen; the bottom right corner covers 133 × 79.
             Case{"dragged left, mid height", {3, 240, 1075, 260}, {945, 421}},
             // High up and wide: below it, whole.
             Case{"high and wide", {0, 0, 1280, 300}, {945, 308}},
         }) {
        SCOPED_TRACE(c.name);
        const QPoint at = MenuBarTray::menuWindowPosition(menu, c.floating, screen, true);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(screen.contains(QRect(at, menu)));
    }
}

// Unlike the menu window, a popup touches its item without a gap and is then pushed into the
// usable area. With the bottom panel reserved, y = 750 - 270 = 480; unreserved, it is 756 - 270 =
// 486. In both, x = 1280 - 240 = 1040, as starting at 1200 would run off the right. At the top the
// item ends at 26 but the area starts at 28, so 28 is used.
TEST(MenuBarTray, TheMenuOpensFromTheItemBelowItAboveItOrBesideIt) {
    const QSize menu(240, 270);
    struct Case {
        const char* name;
        QRect item;
        QRect area;
        QPoint expected;
    };
    for (const Case& c : {
             // A panel at the bottom (750 to 800), its strut reserved: above
             // the item, its bottom edge on the panel's.
             Case{"bottom panel", {1200, 756, 24, 24}, {0, 0, 1280, 750}, {1040, 480}},
             // The same panel without a strut: above the item.
             Case{"bottom, no strut", {1200, 756, 24, 24}, {0, 0, 1280, 800}, {1040, 486}},
             // A panel at the top: below the item.
             Case{"top panel", {1000, 2, 24, 24}, {0, 28, 1280, 772}, {1000, 28}},
             // A panel at the left: beside it.
             Case{"left panel", {4, 300, 24, 24}, {32, 0, 1248, 800}, {32, 300}},
             // A panel at the right, the item low: beside it, on the screen.
             Case{"right panel", {1252, 700, 24, 24}, {0, 0, 1248, 800}, {1008, 530}},
             // The pointer alone (a tray that does not say where its item is).
             Case{"the pointer near the bottom", {600, 790, 1, 1}, {0, 0, 1280, 800}, {600, 520}},
         }) {
        SCOPED_TRACE(c.name);
        const QPoint at = MenuBarTray::menuPopupPosition(menu, c.item, c.area);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(c.area.contains(QRect(at, menu)));
        // Covering the item, or the pointer standing in for it, would put a menu entry under the
        // mouse at the moment of opening.
        EXPECT_FALSE(QRect(at, menu).intersects(c.item));
    }
}

TEST(KeepClear, APassingWindowLeavesTheMenuWindowUncovered) {
    const QRect screen(0, 0, 1280, 800);
    const QRect menu(980, 92, 260, 420);
    // The address serves only as the key under which the area is kept; the same key takes it out
    // again below.
    setKeepClearArea(&screen, menu);
    const QSize card(300, 240);
    // A word under the menu window: the card above it would cover it.
    const QRect chip(1000, 560, 60, 30);
    // The card would span x 880 to 1180 and y 316 to 556, just above the chip at 560, and so
    // overlap the menu, which starts at x 980 and reaches down to y 512.
    const QPoint preferred(880, 316);
    const QPoint at = clearOfKeepClearAreas(preferred, card, chip, screen);
    EXPECT_FALSE(QRect(at, card).intersects(menu)) << at.x() << "," << at.y();
    EXPECT_TRUE(screen.contains(QRect(at, card)));
    // Elsewhere the card stays where it was meant to go.
    EXPECT_EQ(clearOfKeepClearAreas({100, 316}, card, {200, 560, 60, 30}, screen), QPoint(100, 316));
    // An empty rectangle withdraws the area. The registry outlives this test, so leaving the entry
    // would keep a key to a local that is gone and could shift cards elsewhere in the process. The
    // check below shows that the preferred place is accepted again.
    setKeepClearArea(&screen, QRect());
    EXPECT_EQ(clearOfKeepClearAreas(preferred, card, chip, screen), preferred);
}

}  // namespace
}  // namespace tessarine::ui
