#include "ui/shell/MenuBarTray.h"

#include "ui/foundation/KeepClear.h"
#include "ui/foundation/Symbol.h"
#include "ui/shell/MenuBarHeaderView.h"
#include "ui/foundation/Widgets.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidgetAction>

#include <algorithm>
#include <array>
#include <utility>

namespace tessarine::ui {

namespace {}  // namespace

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
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        mode_ = Mode::tray;
        tray_ = std::make_unique<QSystemTrayIcon>(icon_);
        tray_->setToolTip(toolTip_);
        tray_->setContextMenu(menu_.get());
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A left click opens the menu too, where Qt draws it.
            if (reason == QSystemTrayIcon::Trigger && menuCarriesWidgets()) menu_->popup(QCursor::pos());
        });
        fillMenu(*menu_, model_, menuCarriesWidgets());
        tray_->show();
        return;
    }
    mode_ = Mode::window;
    if (!window_)
        window_ = new MenuBarWindow(hasOwnIcon_ ? icon_ : QIcon(),
                                    [this](MenuBarAction a, const std::string& s) { report(a, s); });
    window_->setToolTip(toolTip_);
    window_->setMenu(model_);
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window_->installEventFilter(this);
    placeMenuWindow();
    window_->show();
}

QPoint MenuBarTray::menuWindowPosition(QSize size, const QRect& avoid, const QRect& screen) {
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

void MenuBarTray::placeMenuWindow(bool stayWhereClear) {
    placementPending_ = false;
    if (!window_ || mode_ != Mode::window) return;
    const bool floating = subtitles_ && subtitles_->isVisible();
    QScreen* screen = floating && subtitles_->screen() ? subtitles_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    window_->adjustSize();
    // The frame with its decorations once shown; before, a title bar's worth.
    QSize frame = window_->frameGeometry().size();
    if (!window_->isVisible() || frame == window_->size()) frame = window_->size() + QSize(0, 28);
    const QRect avoid = floating ? subtitles_->frameGeometry() : QRect();
    const QRect area = screen->availableGeometry();
    const QRect here(window_->frameGeometry().topLeft(), frame);
    // An open menu window stays under the pointer while it is still whole
    // and clear of the floating window: a click on one of its items must
    // not move the next one away.
    const bool stays = stayWhereClear && window_->isVisible() && area.contains(here) && !here.intersects(avoid);
    const QPoint at = stays ? here.topLeft() : menuWindowPosition(frame, avoid, area);
    if (window_->frameGeometry().topLeft() != at) window_->move(at);
    setKeepClearArea(this, window_->isVisible() ? QRect(at, frame) : QRect());
}

void MenuBarTray::remove() {
    if (mode_ == Mode::tray && tray_) {
        tray_->hide();
        tray_->setContextMenu(nullptr);
        tray_.reset();
        // The menu no longer belongs to a tray: a fresh one, drawn by Qt.
        menu_ = std::make_unique<QMenu>();
        connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
            if (handlers_.aboutToShow) handlers_.aboutToShow();
        });
    }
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
    fillMenu(*menu_, model_, menuCarriesWidgets());
    if (window_ && mode_ == Mode::window) {
        window_->setMenu(model_);
        placeMenuWindow(true);
    }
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
                if (!item.symbol.empty()) submenu->setIcon(symbolIcon(item.symbol));
                self(*submenu, item.submenu, self);
                action = into.addMenu(submenu);
            } else {
                action = into.addAction(qstr(item.title));
                if (!item.symbol.empty()) action->setIcon(symbolIcon(item.symbol));
                if (item.key != 0) action->setShortcut(QKeySequence(qstr(keySequenceText(item.key))));
                action->setCheckable(item.checkable);
                action->setChecked(item.checked);
                const MenuBarAction what = item.action;
                const std::string argument = item.argument;
                if (what != MenuBarAction::none) {
                    connect(action, &QAction::triggered, this, [this, what, argument] { report(what, argument); });
                }
            }
            action->setEnabled(item.enabled);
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
    if (watched == subtitles_.data() && (type == QEvent::Move || type == QEvent::Resize)) followFloating_ = true;
    if ((floatingChanged || menuChanged) && !placementPending_) {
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
