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
#include <QToolButton>

namespace tessarine::ui {

namespace {

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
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
    column->setSpacing(2);
    header_ = new MenuBarHeaderView(menu.header, body_);
    column->addWidget(header_);

    for (const MenuBarItem& item : menu.items) {
        if (item.isSeparator()) {
            column->addWidget(separatorLine(body_));
            continue;
        }
        auto* row = new QWidget(body_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* button = new QToolButton(row);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setText(qstr(item.title));
        if (!item.symbol.empty()) button->setIcon(symbolIcon(item.symbol));
        button->setEnabled(item.enabled);
        button->setProperty("menuBarAction", static_cast<int>(item.action));
        rowLayout->addWidget(button);
        rowLayout->addStretch(1);
        if (item.key != 0) {
            const QString keys = qstr(keySequenceText(item.key));
            button->setShortcut(QKeySequence(keys));
            auto* shortcut = new QLabel(keys, row);
            QPalette palette = shortcut->palette();
            palette.setColor(QPalette::WindowText, color(NamedColor::secondaryText));
            shortcut->setPalette(palette);
            rowLayout->addWidget(shortcut);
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
        column->addWidget(row);
    }
    layout_->addWidget(body_);
    adjustSize();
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
