#include "ui/shell/MenuBarTray.h"

#include "ui/foundation/KeepClear.h"
#include "ui/foundation/Symbol.h"
#include "ui/shell/MenuBarHeaderView.h"
#include "ui/foundation/Widgets.h"
#include "platform/WindowSystem.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidgetAction>
#include <QWindow>

#include <algorithm>
#include <array>
#include <utility>

namespace tessarine::ui {

namespace {

constexpr const char* kWindowPlace = "the menu is in the window \"Tessarine AI\"";

// The items of `a` and `b` are of the same kinds in the same order, their
// submenus too: the one can be turned into the other in place.
bool sameShape(const std::vector<MenuBarItem>& a, const std::vector<MenuBarItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].submenu.empty() != b[i].submenu.empty()) return false;
        if (!sameShape(a[i].submenu, b[i].submenu)) return false;
    }
    return true;
}

// Gives `action` what `item` shows, changing only what differs from `was`.
void applyItem(QAction& action, const MenuBarItem& item, const MenuBarItem* was) {
    if (!was || was->title != item.title) action.setText(qstr(item.title));
    if (!was || was->symbol != item.symbol) action.setIcon(item.symbol.empty() ? QIcon() : symbolIcon(item.symbol));
    if (item.submenu.empty()) {
        if (!was || was->key != item.key)
            action.setShortcut(item.key != 0 ? QKeySequence(qstr(keySequenceText(item.key))) : QKeySequence());
        action.setCheckable(item.checkable);
        action.setChecked(item.checked);
        action.setData(QVariantList{static_cast<int>(item.action), qstr(item.argument)});
    }
    action.setEnabled(item.enabled);
}

bool applyItems(QMenu& menu, int first, const std::vector<MenuBarItem>& items, const std::vector<MenuBarItem>& was) {
    const QList<QAction*> actions = menu.actions();
    if (actions.size() != first + static_cast<int>(items.size())) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        QAction* action = actions[first + static_cast<int>(i)];
        if (items[i].isSeparator()) continue;
        applyItem(*action, items[i], &was[i]);
        if (!items[i].submenu.empty()) {
            if (!action->menu() || !applyItems(*action->menu(), 0, items[i].submenu, was[i].submenu)) return false;
        }
    }
    return true;
}

}  // namespace

QImage MenuBarTray::scaledToItemHeight(const QImage& image) {
    if (image.isNull() || image.height() <= 0) return {};
    return image.scaledToHeight(kIconHeight, Qt::SmoothTransformation);
}

QImage MenuBarTray::programIcon() {
    QSvgRenderer picture(QStringLiteral(":/icons/MenuBarIcon.svg"));
    if (!picture.isValid()) return {};
    QSize size = picture.defaultSize();
    if (size.isEmpty() || size.height() <= 0) return {};
    size = QSize(size.width() * kIconHeight * 4 / size.height(), kIconHeight * 4);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    picture.render(&painter);
    painter.end();
    return scaledToItemHeight(image);
}

MenuBarTray::MenuBarTray(const QImage& icon, QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    const QImage scaled = scaledToItemHeight(icon);
    hasOwnIcon_ = !scaled.isNull();
    if (hasOwnIcon_) {
        icon_ = QIcon(QPixmap::fromImage(scaled));
    } else {
        icon_ = QIcon::fromTheme(QStringLiteral("application-x-executable"), symbolIcon("waveform"));
    }
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        if (handlers_.aboutToShow) handlers_.aboutToShow();
    });
}

MenuBarTray::~MenuBarTray() {
    if (tray_) tray_->hide();
    tray_.reset();
    delete window_.data();
    setKeepClearArea(this, QRect());
}

QString MenuBarTray::title() const { return hasOwnIcon_ ? QString() : QStringLiteral("Tessarine"); }

void MenuBarTray::setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

void MenuBarTray::report(MenuBarAction action, const std::string& argument) {
    // Later, so that the handler may rebuild the menu that reported it.
    QMetaObject::invokeMethod(
        this,
        [this, action, argument] {
            if (handlers_.triggered) handlers_.triggered(action, argument);
        },
        Qt::QueuedConnection);
}

bool MenuBarTray::menuCarriesWidgets() const { return menu_->platformMenu() == nullptr; }

void MenuBarTray::show() {
    if (mode_ != Mode::hidden) return;
    // Qt's own platforms with a tray (X11, Wayland); none offscreen.
    const QString platform = QGuiApplication::platformName();
    if (!presence_ && (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))))
        presence_ = std::make_unique<TrayPresence>([this] { trayPresenceChanged(); });
    if (trayUsable()) {
        showInTray();
    } else {
        showWindow();
    }
    if (!std::exchange(announced_, true))
        announceMode(mode_ == Mode::tray ? std::string() : std::string("no tray on this desktop: "));
}

bool MenuBarTray::trayUsable() const {
    if (!presence_) return false;
    // Qt chose once for the whole process: only that kind of tray will do.
    if (qtChoseStatusNotifier_) {
        if (*qtChoseStatusNotifier_ ? !presence_->hasStatusNotifierHost() : !presence_->hasXEmbedTray()) return false;
    } else if (!presence_->hasTray()) {
        // Not asked before a tray is there, or Qt would never use a
        // StatusNotifierItem tray that comes later.
        return false;
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarTray::showInTray() {
    mode_ = Mode::tray;
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    tray_->setToolTip(toolTip_);
    tray_->setContextMenu(menu_.get());
    // Exported over D-Bus (the tray host draws it): a platform menu.
    statusNotifier_ = menu_->platformMenu() != nullptr;
    if (!qtChoseStatusNotifier_) qtChoseStatusNotifier_ = statusNotifier_;
    // An XEmbed item: both buttons open the menu drawn here, placed at it.
    if (!statusNotifier_) tray_->setContextMenu(nullptr);
    trayWatcher_ = presence_ ? presence_->watcherOwner() : QString();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click opens the menu too, as the desktops' own items do.
        if (reason == QSystemTrayIcon::Trigger || (!statusNotifier_ && reason == QSystemTrayIcon::Context))
            openMenuAtItem();
    });
    refreshTrayMenu();
    tray_->show();
}

void MenuBarTray::showWindow() {
    mode_ = Mode::window;
    if (!window_)
        window_ = new MenuBarWindow(hasOwnIcon_ ? icon_ : QIcon(),
                                    [this](MenuBarAction a, const std::string& s) { report(a, s); });
    window_->setToolTip(toolTip_);
    if (window_->menu() != model_) window_->setMenu(model_);
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window_->installEventFilter(this);
    readBack_.floatingMoved();
    placeMenuWindow();
    window_->show();
}

void MenuBarTray::removeTray() {
    if (popup_) popup_->close();
    if (!tray_) return;
    tray_->hide();
    tray_->setContextMenu(nullptr);
    tray_.reset();
    // The menu no longer belongs to a tray: a fresh one, drawn by Qt.
    menu_ = std::make_unique<QMenu>();
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        if (handlers_.aboutToShow) handlers_.aboutToShow();
    });
    filled_.reset();
}

void MenuBarTray::trayPresenceChanged() {
    if (mode_ == Mode::window && trayUsable()) {
        if (window_) window_->hide();
        setKeepClearArea(this, QRect());
        showInTray();
        announceMode("a tray came: ");
        return;
    }
    if (mode_ != Mode::tray || !presence_) return;
    const bool gone = statusNotifier_ ? !presence_->hasStatusNotifierHost() : !presence_->hasXEmbedTray();
    // A new watcher (the panel restarted) knows nothing of the item.
    const bool newWatcher = statusNotifier_ && presence_->watcherOwner() != trayWatcher_;
    if (!gone && !newWatcher) return;
    removeTray();
    if (trayUsable()) {
        showInTray();
        announceMode("the tray came again: ");
    } else {
        showWindow();
        announceMode("the tray went: ");
    }
}

void MenuBarTray::announceMode(const std::string& why) {
    if (!announce_) return;
    std::string where = kWindowPlace;
    if (mode_ == Mode::tray)
        where = statusNotifier_ ? "the menu is in the tray (StatusNotifierItem)" : "the menu is in the tray (XEmbed)";
    announce_("🪟 Tessarine: " + why + where);
}

void MenuBarTray::openMenuAtItem() {
    if (popup_) popup_->close();
    // The menu as it is now, whole, before it is measured and placed.
    if (handlers_.aboutToShow) handlers_.aboutToShow();
    auto* popup = new QMenu;
    popup->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(*popup, model_, true);
    popup->ensurePolished();
    QRect item = tray_ ? tray_->geometry() : QRect();
    if (item.isEmpty()) item = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(item.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(item.topLeft(), popup->sizeHint());
    popup_ = popup;
    popup->popup(menuPopupPosition(popup->sizeHint(), item, area));
}

QPoint MenuBarTray::menuPopupPosition(QSize size, const QRect& item, const QRect& area) {
    const int lastX = std::max(area.left(), area.right() + 1 - size.width());
    const int lastY = std::max(area.top(), area.bottom() + 1 - size.height());
    // A panel at a side: beside the item, level with it.
    if (item.right() < area.left()) return {area.left(), std::clamp(item.top(), area.top(), lastY)};
    if (item.left() > area.right()) return {lastX, std::clamp(item.top(), area.top(), lastY)};
    const int x = std::clamp(item.left(), area.left(), lastX);
    if (item.bottom() + 1 + size.height() <= area.bottom() + 1) return {x, std::max(item.bottom() + 1, area.top())};
    if (item.top() - size.height() >= area.top()) return {x, std::min(item.top(), area.bottom() + 1) - size.height()};
    return {x, lastY};
}

QPoint MenuBarTray::menuWindowPosition(QSize size, const QRect& avoid, const QRect& screen, bool wholeOnScreen) {
    constexpr int kGap = 8;
    const int lastX = std::max(screen.left(), screen.right() + 1 - size.width());
    const int lastY = std::max(screen.top(), screen.bottom() + 1 - size.height());
    const int alignedBottom = avoid.bottom() + 1 - size.height();
    const int alignedRight = avoid.right() + 1 - size.width();
    const QPoint right{avoid.right() + 1 + kGap, alignedBottom};
    const QPoint left{avoid.left() - kGap - size.width(), alignedBottom};
    const QPoint above{alignedRight, avoid.top() - kGap - size.height()};
    const QPoint below{alignedRight, avoid.bottom() + 1 + kGap};
    std::vector<QPoint> candidates;
    if (!avoid.isEmpty()) candidates = {right, left, above, below};
    candidates.push_back({screen.right() + 1 - size.width() - kGap, screen.top() + kGap});
    for (QPoint candidate : candidates) {
        // Slid along the screen's edge when it pokes out, then checked.
        candidate.setX(std::clamp(candidate.x(), screen.left(), lastX));
        candidate.setY(std::clamp(candidate.y(), screen.top(), lastY));
        const QRect rect(candidate, size);
        if (screen.contains(rect) && !rect.intersects(avoid)) return candidate;
    }
    if (avoid.isEmpty()) return screen.topLeft();
    const auto covered = [&](QPoint at) {
        const QRect part = QRect(at, size).intersected(avoid);
        return part.isEmpty() ? 0LL : static_cast<long long>(part.width()) * part.height();
    };
    if (wholeOnScreen) {
        // Each side and corner, slid onto the screen: the one that covers
        // the least of the floating window.
        std::vector<QPoint> onScreen;
        for (QPoint candidate : candidates) {
            candidate.setX(std::clamp(candidate.x(), screen.left(), lastX));
            candidate.setY(std::clamp(candidate.y(), screen.top(), lastY));
            onScreen.push_back(candidate);
        }
        onScreen.insert(onScreen.end(), {QPoint{screen.left(), screen.top()}, QPoint{screen.left(), lastY},
                                         QPoint{lastX, lastY}, QPoint{lastX, screen.top()}});
        return *std::min_element(onScreen.begin(), onScreen.end(),
                                 [&](QPoint a, QPoint b) { return covered(a) < covered(b); });
    }
    // No room for it whole: beside the floating window on the side where
    // most of it shows, slid along that side onto the screen and moved
    // towards the screen only as far as it stays clear of the floating
    // window; the rest lies past the screen's edge.
    const int x = std::clamp(alignedRight, screen.left(), lastX);
    const int y = std::clamp(alignedBottom, screen.top(), lastY);
    const std::array<QPoint, 4> beside = {
        QPoint{std::max(right.x(), std::clamp(right.x(), screen.left(), lastX)), y},
        QPoint{std::min(left.x(), std::clamp(left.x(), screen.left(), lastX)), y},
        QPoint{x, std::min(above.y(), std::clamp(above.y(), screen.top(), lastY))},
        QPoint{x, std::max(below.y(), std::clamp(below.y(), screen.top(), lastY))},
    };
    const auto shown = [&](QPoint at) {
        const QRect part = QRect(at, size).intersected(screen);
        return part.isEmpty() ? 0LL : static_cast<long long>(part.width()) * part.height();
    };
    return *std::max_element(beside.begin(), beside.end(), [&](QPoint a, QPoint b) { return shown(a) < shown(b); });
}

void MenuBarTray::placeMenuWindow() { placeMenuWindow(false); }

std::optional<QRect> MenuBarTray::frameOnServer(QWidget& widget) const {
    if (!windowSystem_ || !widget.isVisible() || !widget.windowHandle()) return std::nullopt;
    QWindow* handle = widget.windowHandle();
    const auto frame = windowSystem_->frameOnScreen(handle->winId());
    if (!frame) return std::nullopt;
    const qreal scale = std::max<qreal>(1.0, handle->devicePixelRatio());
    return QRect(qRound(frame->x / scale), qRound(frame->y / scale), qRound(frame->width / scale),
                 qRound(frame->height / scale));
}

QRect MenuBarTray::frameOf(QWidget& widget) const { return frameOnServer(widget).value_or(widget.frameGeometry()); }

void MenuBarTray::watchFrames() {
    if (!windowSystem_) return;
    // Told later, on the event loop's next turn (the toolkit is handling
    // the event then), and only while this object is there.
    const QPointer<MenuBarTray> self(this);
    if (window_ && window_->isVisible() && window_->windowHandle()) {
        const std::uint64_t id = window_->windowHandle()->winId();
        if (id != watchedMenu_ && windowSystem_->frameOnScreen(id)) {
            watchedMenu_ = id;
            windowSystem_->watchFrame(id, [self](bool afterRequest) {
                if (!self) return;
                QMetaObject::invokeMethod(
                    self.data(), [self, afterRequest] { self->checkMenuWindowPlace(afterRequest); },
                    Qt::QueuedConnection);
            });
        }
    }
    if (subtitles_ && subtitles_->isVisible() && subtitles_->windowHandle()) {
        const std::uint64_t id = subtitles_->windowHandle()->winId();
        if (id != watchedFloating_ && windowSystem_->frameOnScreen(id)) {
            watchedFloating_ = id;
            windowSystem_->watchFrame(id, [self](bool) {
                if (!self) return;
                QMetaObject::invokeMethod(
                    self.data(), [self] { self->floatingConfigured(); }, Qt::QueuedConnection);
            });
        }
    }
}

void MenuBarTray::placeMenuWindow(bool stayWhereClear) {
    placementPending_ = false;
    if (!window_ || mode_ != Mode::window) return;
    const bool floating = subtitles_ && subtitles_->isVisible();
    QScreen* screen = floating && subtitles_->screen() ? subtitles_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    window_->adjustSize();
    watchFrames();
    // Both frames where the window system has them.
    const std::optional<QRect> onServer = frameOnServer(*window_);
    const QRect current = onServer.value_or(window_->frameGeometry());
    // The frame with its decorations once shown; before, a title bar's worth.
    QSize frame = current.size();
    if (!window_->isVisible() || frame == window_->size()) frame = window_->size() + QSize(0, 28);
    const QRect avoid = floating ? frameOf(*subtitles_) : QRect();
    if (floating) floatingFrame_ = avoid;
    const QRect area = screen->availableGeometry();
    const QRect here(current.topLeft(), frame);
    // An open menu window stays under the pointer while it is still whole
    // and clear of the floating window: a click on one of its items must
    // not move the next one away.
    const bool stays = stayWhereClear && window_->isVisible() && area.contains(here) && !here.intersects(avoid);
    const QPoint at = stays ? here.topLeft() : menuWindowPosition(frame, avoid, area, wholeOnScreen_);
    if (current.topLeft() != at) {
        if (window_->frameGeometry().topLeft() != at) {
            window_->move(at);
        } else if (window_->windowHandle()) {
            // Qt believes it is there already (the window manager put it
            // elsewhere without Qt knowing): asked again all the same.
            window_->windowHandle()->setFramePosition(at);
        }
        if (onServer && watchedMenu_ != 0) windowSystem_->requestSent(watchedMenu_);
        // Without the window system's frames, Qt's next configure answers.
        readBack_.asked(onServer ? std::optional(current.topLeft()) : std::nullopt, at);
    } else {
        readBack_.asked(at, at);
    }
    setKeepClearArea(this, window_->isVisible() ? QRect(at, frame) : QRect());
}

void MenuBarTray::floatingConfigured() {
    if (!subtitles_ || !subtitles_->isVisible()) return;
    const auto frame = frameOnServer(*subtitles_);
    if (!frame || frame == floatingFrame_) return;
    // Moved where Qt may not know it yet: followed as a move Qt tells.
    floatingFrame_ = frame;
    followFloating_ = true;
    readBack_.floatingMoved();
    schedulePlacement();
}

void MenuBarTray::schedulePlacement() {
    if (placementPending_) return;
    // Once the window system has settled the change.
    placementPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool follow = std::exchange(followFloating_, false);
            placeMenuWindow(!follow);
        },
        Qt::QueuedConnection);
}

void MenuBarTray::checkMenuWindowPlace(bool afterRequest) {
    if (!window_ || mode_ != Mode::window || !window_->isVisible()) return;
    const bool floating = subtitles_ && subtitles_->isVisible();
    if (!floating) return;
    watchFrames();
    const QRect placed = frameOf(*window_);
    const auto verdict = readBack_.configured(afterRequest, placed, frameOf(*subtitles_));
    if (verdict == MenuWindowReadBack::Verdict::waiting) return;
    setKeepClearArea(this, placed);
    if (verdict != MenuWindowReadBack::Verdict::placeAgain) return;
    // Not where it was asked to go: a window manager that keeps windows
    // wholly on the screen moved it there.
    QScreen* screen = subtitles_->screen() ? subtitles_->screen() : QGuiApplication::primaryScreen();
    const std::optional<QPoint> requested = readBack_.requested();
    if (requested && *requested != placed.topLeft() && screen &&
        !screen->availableGeometry().contains(QRect(*requested, placed.size())))
        wholeOnScreen_ = true;
    placeMenuWindow(false);
}

void MenuBarTray::remove() {
    if (mode_ == Mode::tray) removeTray();
    if (window_) window_->hide();
    setKeepClearArea(this, QRect());
    mode_ = Mode::hidden;
}

void MenuBarTray::setToolTip(const std::string& toolTip) {
    toolTip_ = qstr(toolTip);
    if (tray_) tray_->setToolTip(toolTip_);
    if (window_) window_->setToolTip(toolTip_);
}

void MenuBarTray::setMenu(const MenuBarMenu& menu) {
    model_ = menu;
    refreshTrayMenu();
    if (window_ && mode_ == Mode::window && window_->menu() != model_) {
        window_->setMenu(model_);
        placeMenuWindow(true);
    }
}

void MenuBarTray::refreshTrayMenu() {
    const bool widgets = menuCarriesWidgets();
    if (filled_ && filled_->second == widgets) {
        if (filled_->first == model_) return;
        // The same items with other titles, marks or states: changed where
        // they are, so that an open menu keeps its items and its size.
        const MenuBarMenu& was = filled_->first;
        const QList<QAction*> actions = menu_->actions();
        if (!widgets && actions.size() >= 2 && sameShape(was.items, model_.items) &&
            applyItems(*menu_, 2, model_.items, was.items)) {
            if (was.header.title != model_.header.title) actions[0]->setText(qstr(model_.header.title));
            if (was.header.mascot != model_.header.mascot)
                actions[0]->setIcon(QIcon(MenuBarHeaderView::mascotPath(model_.header.mascot)));
            if (was.header.detail != model_.header.detail) actions[1]->setText(qstr(model_.header.detail));
            filled_->first = model_;
            return;
        }
    }
    fillMenu(*menu_, model_, widgets);
    filled_ = std::pair{model_, widgets};
}

void MenuBarTray::fillMenu(QMenu& menu, const MenuBarMenu& model, bool widgets) {
    menu.clear();
    for (QMenu* child : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) child->deleteLater();

    if (widgets) {
        auto* header = new QWidgetAction(&menu);
        header->setDefaultWidget(new MenuBarHeaderView(model.header));
        header->setEnabled(false);
        menu.addAction(header);
    } else {
        QAction* title =
            menu.addAction(QIcon(MenuBarHeaderView::mascotPath(model.header.mascot)), qstr(model.header.title));
        title->setEnabled(false);
        QAction* detail = menu.addAction(qstr(model.header.detail));
        detail->setEnabled(false);
    }

    const auto addItems = [this](QMenu& into, const std::vector<MenuBarItem>& items, const auto& self) -> void {
        for (const MenuBarItem& item : items) {
            if (item.isSeparator()) {
                into.addSeparator();
                continue;
            }
            QAction* action = nullptr;
            if (!item.submenu.empty()) {
                auto* submenu = new QMenu(qstr(item.title), &into);
                self(*submenu, item.submenu, self);
                action = into.addMenu(submenu);
            } else {
                action = into.addAction(QString());
                // What it reports is read when it is chosen: an item changed
                // in place reports its new action and argument.
                connect(action, &QAction::triggered, this, [this, action] {
                    const QVariantList what = action->data().toList();
                    if (what.size() != 2) return;
                    const auto chosen = static_cast<MenuBarAction>(what[0].toInt());
                    if (chosen != MenuBarAction::none) report(chosen, what[1].toString().toStdString());
                });
            }
            applyItem(*action, item, nullptr);
        }
    };
    addItems(menu, model.items, addItems);
}

void MenuBarTray::attachSubtitlesWindow(QWidget* window) {
    if (!window) return;
    window->installEventFilter(this);
    subtitles_ = window;
    placeMenuWindow();
}

bool MenuBarTray::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The floating window moved, grew, came or went; the menu window came or
    // changed size (not its own moves: the window manager may adjust them).
    const bool floatingChanged = watched == subtitles_.data() && (type == QEvent::Move || type == QEvent::Resize ||
                                                                  type == QEvent::Show || type == QEvent::Hide);
    const bool menuChanged = watched == window_.data() && (type == QEvent::Show || type == QEvent::Resize);
    // It follows the floating window's moves and changes of size; for the
    // rest it stays where it is while that place is still clear.
    if (watched == subtitles_.data() && (type == QEvent::Move || type == QEvent::Resize)) {
        followFloating_ = true;
        readBack_.floatingMoved();
    }
    if (floatingChanged || menuChanged) schedulePlacement();
    // Where the window manager put the menu window, once it has (told by
    // the window system where it can).
    if (watched == window_.data() && (type == QEvent::Move || type == QEvent::Resize) && watchedMenu_ == 0) {
        QMetaObject::invokeMethod(
            this, [this] { checkMenuWindowPlace(true); }, Qt::QueuedConnection);
    }
    if (watched == window_.data()) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ContextMenu && watched->isWidgetType()) {
        if (handlers_.aboutToShow) handlers_.aboutToShow();
        auto* popup = new QMenu(static_cast<QWidget*>(watched));
        popup->setAttribute(Qt::WA_DeleteOnClose);
        fillMenu(*popup, model_, true);
        popup->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && handlers_.stateChanged) {
        // After the change has taken effect.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (handlers_.stateChanged) handlers_.stateChanged();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessarine::ui
