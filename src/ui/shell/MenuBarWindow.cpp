#include "ui/shell/MenuBarWindow.h"

#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"
#include "ui/shell/MenuBarHeaderView.h"
#include "ui/foundation/Widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

namespace tessarine::ui {

namespace {

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The rows touch each other; the line keeps its room between them.
    line->setFixedHeight(7);
    return line;
}

// One item of the menu, clickable across its whole row as a menu's item
// is: the symbol and the title on the left, the key equivalent drawn on
// the right inside the button (it takes no click of its own).
class MenuRow final : public QToolButton {
public:
    static constexpr int kShortcutGap = 24;
    static constexpr int kEndPadding = 6;
    static constexpr int kExtraHeight = 4;

    explicit MenuRow(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setShortcutLabel(const QString& keys) {
        shortcut_ = new QLabel(keys, this);
        shortcut_->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette palette = shortcut_->palette();
        palette.setColor(QPalette::WindowText, color(NamedColor::secondaryText));
        shortcut_->setPalette(palette);
        placeShortcut();
    }

    QSize sizeHint() const override { return withShortcut(QToolButton::sizeHint()); }
    QSize minimumSizeHint() const override { return withShortcut(QToolButton::minimumSizeHint()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QToolButton::resizeEvent(event);
        placeShortcut();
    }
    // The item with a submenu shows a menu's arrow at its end, centred,
    // rather than the tool button's small corner mark.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const bool submenu = option.features & QStyleOptionToolButton::HasMenu;
        option.features &= ~QStyleOptionToolButton::HasMenu;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        if (!submenu) return;
        QStyleOption arrow;
        arrow.initFrom(this);
        const int side = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
        arrow.rect = QRect(width() - kEndPadding - side, (height() - side) / 2, side, side);
        painter.drawPrimitive(QStyle::PE_IndicatorArrowRight, arrow);
    }

private:
    QSize withShortcut(QSize size) const {
        size.rheight() += kExtraHeight;
        if (shortcut_ != nullptr) size.rwidth() += kShortcutGap + shortcut_->sizeHint().width() + kEndPadding;
        return size;
    }
    void placeShortcut() {
        if (shortcut_ == nullptr) return;
        const QSize size = shortcut_->sizeHint();
        shortcut_->setGeometry(width() - kEndPadding - size.width(), (height() - size.height()) / 2, size.width(),
                               size.height());
    }

    QLabel* shortcut_ = nullptr;
};

// Keeps the titles of items without a symbol in the column of the others.
QIcon blankIcon(const QWidget& button) {
    const int side = button.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &button);
    QPixmap blank(side, side);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

}  // namespace

MenuBarWindow::MenuBarWindow(QIcon icon, Triggered triggered, QWidget* parent)
    : QWidget(parent, Qt::Window),
      icon_(std::move(icon)),
      triggered_(std::move(triggered)),
      layout_(new QVBoxLayout(this)),
      itemTitle_(new QLabel(this)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    if (!icon_.isNull()) setWindowIcon(icon_);
    layout_->setContentsMargins(8, 8, 8, 8);
    layout_->setSpacing(2);
    if (icon_.isNull()) {
        itemTitle_->setText(QStringLiteral("Tessarine"));
        itemTitle_->setFont(ui::font(TextStyle::headline));
    } else {
        itemTitle_->setPixmap(icon_.pixmap(QSize(40, 17)));
    }
    layout_->addWidget(itemTitle_);
    setMenu(MenuBarMenu{});
}

void MenuBarWindow::setMenu(const MenuBarMenu& menu) {
    menu_ = menu;
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    modelButton_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new MenuBarHeaderView(menu.header, body_);
    column->addWidget(header_);

    for (const MenuBarItem& item : menu.items) {
        if (item.isSeparator()) {
            column->addWidget(separatorLine(body_));
            continue;
        }
        auto* button = new MenuRow(body_);
        button->setText(qstr(item.title));
        button->setIcon(item.symbol.empty() ? blankIcon(*button) : symbolIcon(item.symbol));
        button->setEnabled(item.enabled);
        button->setProperty("menuBarAction", static_cast<int>(item.action));
        if (item.key != 0) {
            const QString keys = qstr(keySequenceText(item.key));
            button->setShortcut(QKeySequence(keys));
            button->setShortcutLabel(keys);
        }
        if (!item.submenu.empty()) {
            auto* submenu = new QMenu(button);
            for (const MenuBarItem& inner : item.submenu) {
                if (inner.isSeparator()) {
                    submenu->addSeparator();
                    continue;
                }
                QAction* action = submenu->addAction(qstr(inner.title));
                action->setCheckable(inner.checkable);
                action->setChecked(inner.checked);
                action->setEnabled(inner.enabled);
                const MenuBarAction what = inner.action;
                const std::string argument = inner.argument;
                connect(action, &QAction::triggered, this, [this, what, argument] {
                    if (triggered_) triggered_(what, argument);
                });
            }
            button->setMenu(submenu);
            button->setPopupMode(QToolButton::InstantPopup);
            modelButton_ = button;
        } else if (item.action != MenuBarAction::none) {
            const MenuBarAction what = item.action;
            const std::string argument = item.argument;
            connect(button, &QToolButton::clicked, this, [this, what, argument] {
                if (triggered_) triggered_(what, argument);
            });
        }
        column->addWidget(button);
    }
    layout_->addWidget(body_);
    // Shown now (a child added to a shown window would show only later, and
    // count for nothing until then), measured with the style and fonts it
    // is drawn with.
    body_->show();
    body_->ensurePolished();
    const QSize wanted = layout_->totalSizeHint();
    // As wide as the widest menu it has shown: a longer wording after a
    // click ("Mettre en pause les sous-titres") widens it once, a shorter
    // one never narrows it under the pointer. Its size is its own: a tiling
    // window manager floats a window of a fixed size rather than stretching
    // it over a tile (which would leave the menu laid out at one size and
    // shown at another).
    widest_ = std::max(widest_, wanted.width());
    setFixedSize(widest_, wanted.height());
}

QAbstractButton* MenuBarWindow::button(MenuBarAction action) const {
    if (!body_) return nullptr;
    for (auto* button : body_->findChildren<QToolButton*>()) {
        if (button != modelButton_ && button->property("menuBarAction").toInt() == static_cast<int>(action))
            return button;
    }
    return nullptr;
}

}  // namespace tessarine::ui
