#pragma once
// The tray item: a QSystemTrayIcon (Qt shows it as a StatusNotifierItem on
// the session bus when a watcher with a host runs there, else in an XEmbed
// tray) with its icon, tooltip and context menu, drawn from the plain menu.
// Where the menu is a real Qt popup the header is a widget; a menu exported
// over D-Bus carries no widgets, so there the header becomes two disabled
// text items, the first with the mascot picture.
//
// Without a tray (QSystemTrayIcon::isSystemTrayAvailable() false) the menu
// lives in a MenuBarWindow, shown whenever the item would be. It stays above
// other windows and is placed beside (else above or below) the floating
// subtitle window, never over it, wholly on the screen where there is room
// for it; it follows the floating window's moves and changes of size, and
// otherwise keeps its place while that is still clear (a click on one of
// its items leaves the others under the pointer). Its frame is kept clear
// of the word card. The floating
// subtitle window, given to attachSubtitlesWindow(), opens the same menu on
// a right click, and its showing and hiding refresh the menu.
//
// A chosen item is reported on the next event-loop turn, so that the menu
// may be rebuilt from its handler.
//
// Main (GUI) thread only.

#include "model/MenuBarMenu.h"
#include "ui/shell/MenuBarWindow.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

namespace tessarine::ui {

class MenuBarTray final : public QObject, public MenuBarPresenter {
public:
    static constexpr int kIconHeight = 17;
    enum class Mode { hidden, tray, window };

    // `icon`: the item's own picture, scaled to 17 pixels high; null or
    // empty: a generic theme icon, and the title "Tessarine".
    explicit MenuBarTray(const QImage& icon, QObject* parent = nullptr);
    ~MenuBarTray() override;

    // The program's picture (":/icons/MenuBarIcon.svg") at 17 pixels high.
    static QImage programIcon();
    static QImage scaledToItemHeight(const QImage& image);

    void setHandlers(Handlers handlers) override;
    void show() override;
    void remove() override;
    bool isShown() const override { return mode_ != Mode::hidden; }
    void setToolTip(const std::string& toolTip) override;
    void setMenu(const MenuBarMenu& menu) override;

    // Opens the menu on a right click in `window`, and refreshes the menu
    // when the window is shown or hidden.
    void attachSubtitlesWindow(QWidget* window);

    Mode mode() const { return mode_; }
    // Whether the item has a picture of its own; else its title is "Tessarine".
    bool hasOwnIcon() const { return hasOwnIcon_; }
    QString title() const;
    const QIcon& icon() const { return icon_; }
    QString toolTip() const { return toolTip_; }
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    MenuBarWindow* window() const { return window_.data(); }

    // Fills `menu` from `model`; the header as a widget when `widgets`.
    void fillMenu(QMenu& menu, const MenuBarMenu& model, bool widgets);

    // Where the menu window's frame of `size` goes on `screen`: right of the
    // floating window's frame `avoid`, else left of it, above it, below it,
    // else the screen's top right corner; the first place wholly on the
    // screen and clear of `avoid`. With no such place, beside `avoid` on the
    // side where most of it is on the screen, still clear of `avoid`.
    static QPoint menuWindowPosition(QSize size, const QRect& avoid, const QRect& screen);
    // Places the menu window by menuWindowPosition() now.
    void placeMenuWindow();

private:
    // With `stayWhereClear`, an open menu window keeps its place while it
    // is wholly on the screen and clear of the floating window.
    void placeMenuWindow(bool stayWhereClear);
    void report(MenuBarAction action, const std::string& argument);
    bool menuCarriesWidgets() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QIcon icon_;
    bool hasOwnIcon_ = false;
    Handlers handlers_;
    MenuBarMenu model_;
    QString toolTip_;
    Mode mode_ = Mode::hidden;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<MenuBarWindow> window_;
    QPointer<QWidget> subtitles_;
    bool placementPending_ = false;
    // The floating window moved or changed size since the last placement.
    bool followFloating_ = false;
};

}  // namespace tessarine::ui
