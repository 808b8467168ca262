/*
 * Lays out the settings window as a bar of self-painted tab buttons above the selected tab's
 * content. A click selects the tab in the view model, and render then updates the buttons. The
 * content is replaced when the state's generation number differs from the one shown, so the same
 * tab can also be built afresh. Each replacement retires the old widget and calls the tab's
 * factory, or makes a placeholder if the factory is empty.
 */
#include "ui/settings/MainSettingsView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessarine::ui {

const SettingsTabFactory& SettingsTabFactories::of(SettingsTab tab) const {
    // Without a default branch, compilers can warn when a new tab is missing here. The last tab is
    // returned after the switch so that every path yields a reference.
    switch (tab) {
        case SettingsTab::account: return account;
        case SettingsTab::engines: return engines;
        case SettingsTab::display: return display;
        case SettingsTab::languages: return languages;
        case SettingsTab::statistics: return statistics;
        case SettingsTab::troubleshooting: break;
    }
    return troubleshooting;
}

SettingsTabButton::SettingsTabButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void SettingsTabButton::setTab(const MainSettingsViewModel::TabButton& tab) {
    tab_ = tab;
    setText(qstr(tab.title));
    setAccessibleName(qstr(tab.title));
    update();
}

QSize SettingsTabButton::sizeHint() const {
    // 6 above, the 18-high symbol frame, 3, the 11-point title, 6 below.
    return QSize(84, 6 + 18 + 3 + QFontMetrics(sizedFont(11)).height() + 6);
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor foreground = color(tab_.isSelected ? NamedColor::accent : NamedColor::primaryText);
    if (tab_.isSelected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, color(NamedColor::accent, 0.18));
    }
    // The symbol is centred in the button: at a width of 84 its left edge is at 34, and integer
    // division puts its top at 7.
    const QPixmap symbol = symbolPixmap(tab_.symbol, 15, foreground, devicePixelRatioF());
    painter.drawPixmap(QPoint((width() - 15) / 2, 6 + (18 - 15) / 2), symbol);
    painter.setFont(sizedFont(11));
    painter.setPen(foreground);
    // The rectangle is 2 taller than the font height that sizeHint allows for, which gives the
    // title a little slack.
    painter.drawText(QRect(0, 6 + 18 + 3, width(), height() - 6 - 18 - 3 - 6 + 2), Qt::AlignHCenter | Qt::AlignTop,
                     text());
}

MainSettingsView::MainSettingsView(MainSettingsViewModel& viewModel, SettingsTabFactories factories, QWidget* parent)
    : ViewModelView(viewModel, parent), factories_(std::move(factories)) {
    setFixedSize(MainSettingsViewModel::kWidth, MainSettingsViewModel::kHeight);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    // Automatic filling paints the Window role, so that role takes the button colour.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    bar->setPalette(palette);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(2);
    row->addStretch(1);
    for (SettingsTab tab : kAllSettingsTabs) {
        auto* button = new SettingsTabButton;
        // The enum value is the array index here, in render and in tabButton, so the values must
        // stay within 0 to 5.
        buttons_[static_cast<std::size_t>(tab)] = button;
        connect(button, &QAbstractButton::clicked, this, [this, tab] { this->viewModel().select(tab); });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    column_->addWidget(bar);
    column_->addWidget(makeDivider());
    bind();
}

void MainSettingsView::render(const State& state) {
    for (const auto& tab : state.tabs) buttons_[static_cast<std::size_t>(tab.tab)]->setTab(tab);
    // shownGeneration_ starts at -1, so a first state numbered 0 or higher builds its content.
    if (state.contentGeneration != shownGeneration_) {
        shownGeneration_ = state.contentGeneration;
        showContent(state.selectedTab);
    }
}

void MainSettingsView::showContent(SettingsTab tab) {
    if (content_) {
        // Taken out of the layout first, so the old content takes no room beside its successor.
        column_->removeWidget(content_);
        retireView(content_);
    }
    const auto& factory = factories_.of(tab);
    if (factory) {
        // The factory must return a widget, as content_ is used without a null check below. Adding
        // it to the layout gives it this view as parent.
        content_ = factory();
    } else {
        content_ = makeText(rawValue(tab), TextStyle::title3, NamedColor::secondaryText, Qt::AlignCenter);
    }
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column_->addWidget(content_, 1);
}

}  // namespace tessarine::ui
