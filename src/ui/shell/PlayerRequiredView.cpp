/*
 * Lays out the gate's widgets once from the view model's current state; after that render()
 * rewrites just the status line and the page address, so a later change to the title, message or
 * button label would not show. User input goes the other way: the download button calls
 * openDownload() on the view model, and showing or hiding the view calls its appear() and
 * disappear().
 */
#include "ui/shell/PlayerRequiredView.h"

#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

PlayerRequiredView::PlayerRequiredView(PlayerRequiredViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent) {
    // The content gets 460 - 2 * 28 = 404 pixels of width.
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    mascotSlot_ = new QWidget(this);
    mascotSlot_->setObjectName(QStringLiteral("mascotSlot"));
    mascotSlot_->setFixedHeight(kMascotHeight);
    auto* mascotLayout = new QHBoxLayout(mascotSlot_);
    mascotLayout->setContentsMargins(0, 0, 0, 0);
    mascotLayout->setAlignment(Qt::AlignCenter);
    // Puts the mascot's top at 28 + 12 = 40 pixels.
    column->addSpacing(12);
    column->addWidget(mascotSlot_);
    setMascot(new DivorView(Divor{Divor::Expression::stoked, kMascotHeight}));

    const State& s = viewModel.state();
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    title_ = makeText(s.title, TextStyle::title3, NamedColor::primaryText, Qt::AlignCenter, this);
    title_->setFont(ui::font(TextStyle::title3, QFont::DemiBold));
    message_ = makeText(s.message, TextStyle::callout, NamedColor::secondaryText, Qt::AlignCenter, this);
    texts->addWidget(title_);
    texts->addWidget(message_);
    column->addLayout(texts);

    download_ = new ActionButton(ButtonStyle::prominent, ControlSize::large, this);
    download_->setLabel("", s.downloadTitle);
    download_->setFullWidth(true);
    column->addWidget(download_);
    // Plain `viewModel` would name the constructor's parameter here, which the lambda does not
    // capture; `this->` reaches the accessor.
    connect(download_, &QPushButton::clicked, this, [this] { this->viewModel().openDownload(); });

    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    statusRow->setAlignment(Qt::AlignCenter);
    statusRow->addWidget(new Spinner(pixelSize(TextStyle::caption), this));
    status_ =
        makeText(s.statusText, TextStyle::caption, NamedColor::secondaryText, Qt::AlignLeft | Qt::AlignVCenter, this);
    status_->setWordWrap(false);
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);

    address_ = makeText(s.unopenedPageAddress, TextStyle::callout, NamedColor::primaryText, Qt::AlignCenter, this);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // While hidden, the label takes no room in the column, nor the spacing before it.
    address_->setVisible(!s.unopenedPageAddress.empty());
    column->addWidget(address_);

    // Comes last, as render() writes to status_ and address_ without a null check.
    bind();
}

// Null empties the slot, which keeps its fixed height. The layout takes ownership of the item and
// the slot becomes the widget's parent.
void PlayerRequiredView::setMascot(QWidget* mascot) {
    auto* layout = mascotSlot_->layout();
    while (auto* item = layout->takeAt(0)) {
        // Deleting a layout item leaves its widget alive, so each is disposed of separately; the
        // widget goes later, in case one of its own handlers led here.
        if (auto* old = item->widget()) old->deleteLater();
        delete item;
    }
    if (mascot != nullptr) layout->addWidget(mascot);
}

void PlayerRequiredView::render(const State& state) {
    status_->setText(qstr(state.statusText));
    // The longer text of a page that did not open goes on two lines.
    status_->setWordWrap(!state.unopenedPageAddress.empty());
    address_->setText(qstr(state.unopenedPageAddress));
    address_->setVisible(!state.unopenedPageAddress.empty());
}

// May run many times in the view's life, once for each show.
void PlayerRequiredView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    viewModel().appear();
}

void PlayerRequiredView::hideEvent(QHideEvent* event) {
    viewModel().disappear();
    ViewModelView::hideEvent(event);
}

}  // namespace tessarine::ui
