#pragma once
// The tray item: a QSystemTrayIcon (Qt shows it as a StatusNotifierItem on
// the session bus when a watcher with a host runs there, else in an XEmbed
// tray) with its icon, tooltip and context menu, drawn from the plain menu.
// Where the menu is a real Qt popup the header is a widget; a menu exported
// over D-Bus carries no widgets, so there the header becomes two disabled
// text items, the first with the mascot picture.
//
// A left click on the item opens the menu as a right click does (the
// StatusNotifierItem's Activate, the XEmbed item's click): a menu drawn by
// Qt, built before it is placed, next to the item (the pointer, where the
// tray does not say where its item is). The menu the item exports over
// D-Bus is changed only when what it shows changes, and then in place when
// its items stay the same, so that a tray host never lays it out while it
// is being rebuilt.
//
// Without a tray (TrayPresence) the menu lives in a MenuBarWindow, shown
// whenever the item would be. A tray that comes later takes the item and
// the window goes; the window comes back when the tray goes. The console
// is told which one holds the menu. It stays above
// other windows and is placed beside (else above or below) the floating
// subtitle window, never over it, wholly on the screen where there is room
// for it; it follows the floating window's moves and changes of size, and
// otherwise keeps its place while that is still clear (a click on one of
// its items leaves the others under the pointer). Where the window manager
// puts it is read back from the window system (the X server, where Qt's
// own frames lag behind), its frame and the floating window's, once the
// window manager has answered the move asked of it (MenuWindowReadBack):
// put over the floating window (a window manager that keeps windows
// wholly on the screen moves one placed partly past its edge), it is
// placed again, at most three times after each move of the floating
// window, from then on wholly on the screen, where it covers the least of
// the floating window when no place is clear. Its frame is kept clear of the
// word card. The floating
// subtitle window, given to attachSubtitlesWindow(), opens the same menu on
// a right click, and its showing and hiding refresh the menu.
//
// A chosen item is reported on the next event-loop turn, so that the menu
// may be rebuilt from its handler.
//
// Main (GUI) thread only.

#include "model/MenuBarMenu.h"
#include "ui/shell/MenuBarWindow.h"
#include "ui/shell/MenuWindowReadBack.h"
#include "ui/shell/TrayPresence.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessarine {
class WindowSystem;
}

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
    // Where the console lines go: which of the tray and the window holds
    // the menu, at the first show and at each change.
    void setAnnouncer(std::function<void(const std::string&)> announce) { announce_ = std::move(announce); }
    // Where the menu window's and the floating window's frames are read
    // from, and told when they were configured (none: Qt's own frames and
    // events). It must outlive this object's windows' events.
    void setWindowSystem(WindowSystem* windowSystem) { windowSystem_ = windowSystem; }

    Mode mode() const { return mode_; }
    // Whether the item has a picture of its own; else its title is "Tessarine".
    bool hasOwnIcon() const { return hasOwnIcon_; }
    QString title() const;
    const QIcon& icon() const { return icon_; }
    QString toolTip() const { return toolTip_; }
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    MenuBarWindow* window() const { return window_.data(); }
    // The item is a StatusNotifierItem (its menu exported over D-Bus).
    bool isStatusNotifierItem() const { return mode_ == Mode::tray && statusNotifier_; }
    // The menu last opened by a click on the item, while it is open.
    QMenu* openMenu() const { return popup_.data(); }
    // Opens the menu next to the item, as a click on it does.
    void openMenuAtItem();

    // Fills `menu` from `model`; the header as a widget when `widgets`.
    void fillMenu(QMenu& menu, const MenuBarMenu& model, bool widgets);

    // Where the menu window's frame of `size` goes on `screen`: right of the
    // floating window's frame `avoid`, else left of it, above it, below it,
    // else the screen's top right corner; the first place wholly on the
    // screen and clear of `avoid`. With no such place, beside `avoid` on the
    // side where most of it is on the screen, still clear of `avoid`.
    // `wholeOnScreen`: only places wholly on the screen, and without a
    // clear one, the one that covers the least of `avoid`.
    static QPoint menuWindowPosition(QSize size, const QRect& avoid, const QRect& screen, bool wholeOnScreen = false);
    // Where a menu of `size` opened from the tray item at `item` goes on the
    // screen's available `area`: below the item, else above it (a panel at
    // the bottom), else beside it (a panel at a side), slid along to stay
    // on the area.
    static QPoint menuPopupPosition(QSize size, const QRect& item, const QRect& area);
    // Places the menu window by menuWindowPosition() now.
    void placeMenuWindow();

private:
    // With `stayWhereClear`, an open menu window keeps its place while it
    // is wholly on the screen and clear of the floating window.
    void placeMenuWindow(bool stayWhereClear);
    // After the window manager configured the menu window (`afterRequest`:
    // once the last move asked had reached it): placed again when it lies
    // over the floating window.
    void checkMenuWindowPlace(bool afterRequest);
    // The floating window's frame changed on the window system.
    void floatingConfigured();
    // A placement on the event loop's next turn, unless one is due already.
    void schedulePlacement();
    // Both windows' configures told by the window system, once they are
    // native.
    void watchFrames();
    // `widget`'s frame as the window system has it, in Qt's pixels; none
    // where it cannot tell.
    std::optional<QRect> frameOnServer(QWidget& widget) const;
    QRect frameOf(QWidget& widget) const;
    bool trayUsable() const;
    void showInTray();
    void showWindow();
    void removeTray();
    void trayPresenceChanged();
    void announceMode(const std::string& why);
    // Fills the exported menu from the model when that changed.
    void refreshTrayMenu();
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
    QPointer<QMenu> popup_;
    std::unique_ptr<TrayPresence> presence_;
    std::function<void(const std::string&)> announce_;
    bool announced_ = false;
    // The tray item goes over D-Bus; what Qt chose for every item of this
    // process (none: not chosen yet; it chooses once).
    bool statusNotifier_ = false;
    std::optional<bool> qtChoseStatusNotifier_;
    QString trayWatcher_;
    // What `menu_` was last filled with, and whether with widgets.
    std::optional<std::pair<MenuBarMenu, bool>> filled_;
    // The menu window's places asked for and how the window manager
    // answered, and whether it keeps it wholly on the screen (it moved one
    // asked partly past the edge).
    MenuWindowReadBack readBack_;
    bool wholeOnScreen_ = false;
    WindowSystem* windowSystem_ = nullptr;
    // The native windows whose configures are told (0: none yet), and the
    // floating window's frame last read.
    std::uint64_t watchedMenu_ = 0;
    std::uint64_t watchedFloating_ = 0;
    std::optional<QRect> floatingFrame_;
    bool placementPending_ = false;
    // The floating window moved or changed size since the last placement.
    bool followFloating_ = false;
};

}  // namespace tessarine::ui
