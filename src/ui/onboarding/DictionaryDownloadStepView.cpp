/*
 * Builds the dictionary step once, with four alternative cards stacked in one column, and then
 * changes it only by writing the view model's state into widgets that already exist. Clicks go the
 * other way: the buttons call startDownload or continueWithoutDownload on the model, and nothing
 * here changes a card directly. What the user sees next comes from the state handed to render. The
 * constructor reads the state once itself, to learn how many info rows to make and which icons
 * they carry.
 */
#include "ui/onboarding/DictionaryDownloadStepView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

DictionaryDownloadStepView::DictionaryDownloadStepView(DictionaryDownloadStepViewModel& model, QWidget* parent)
    : ViewModelView(model, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new SymbolView(DictionaryDownloadStepViewModel::symbol, 60, color(NamedColor::blue)), 0,
                      Qt::AlignHCenter);
    title_ = sizedText("", 32, QFont::Bold, NamedColor::primaryText, Qt::AlignCenter);
    column->addWidget(title_);
    subtitle_ = sizedText("", 16, QFont::Normal, NamedColor::secondaryText, Qt::AlignCenter);
    subtitle_->setFixedWidth(450);
    column->addWidget(subtitle_, 0, Qt::AlignHCenter);

    // This layout has no parent widget until it is added to the main column below, so the cards
    // placed in it stay parentless until then.
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(20, 0, 20, 0);
    cards->setSpacing(16);

    progressCard_ = new ShapeBox(12);
    progressCard_->setColors(color(NamedColor::secondaryText, 0.1));
    auto* progress = new QVBoxLayout(progressCard_);
    progress->setContentsMargins(16, 16, 16, 16);
    progress->setSpacing(12);
    bar_ = new QProgressBar;
    // A thousand steps let the bar move in tenths of a percent; render multiplies the progress
    // fraction by the same 1000, so the two must change together.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    progress->addWidget(bar_);
    percent_ = sizedText("", 14, QFont::DemiBold, NamedColor::primaryText, Qt::AlignCenter);
    progress->addWidget(percent_);
    status_ = sizedText("", 13, QFont::Normal, NamedColor::secondaryText, Qt::AlignCenter);
    progress->addWidget(status_);
    cards->addWidget(progressCard_);

    readyCard_ = new ShapeBox(12);
    readyCard_->setColors(color(NamedColor::green, 0.1));
    auto* ready = new QHBoxLayout(readyCard_);
    ready->setContentsMargins(16, 16, 16, 16);
    ready->setSpacing(12);
    ready->addWidget(new SymbolView("checkmark.circle.fill", 32, color(NamedColor::green)), 0, Qt::AlignVCenter);
    auto* readyWords = new QVBoxLayout;
    readyWords->setSpacing(4);
    readyTitle_ = sizedText("", 16, QFont::DemiBold);
    readyDescription_ = sizedText("", 13, QFont::Normal, NamedColor::secondaryText);
    readyWords->addWidget(readyTitle_);
    readyWords->addWidget(readyDescription_);
    ready->addLayout(readyWords, 1);
    cards->addWidget(readyCard_);

    errorCard_ = new ShapeBox(12);
    errorCard_->setColors(color(NamedColor::orange, 0.1));
    auto* error = new QVBoxLayout(errorCard_);
    error->setContentsMargins(16, 16, 16, 16);
    error->setSpacing(12);
    // A frame width of 0 leaves the symbol at its own width, and the text stays empty until render
    // fills it from the state.
    auto errorRow = makeIconTextRow("exclamationmark.triangle.fill", 24, NamedColor::orange, 0, "", 14, 12,
                                    QFont::Normal, NamedColor::secondaryText);
    errorText_ = errorRow.text;
    error->addWidget(errorRow.widget);
    useBundled_ = new ActionButton(ButtonStyle::bordered, ControlSize::regular);
    // Same call as the skip button: giving up after an error and declining the download at the
    // start take one path through the model.
    connect(useBundled_, &QPushButton::clicked, this, [this] { viewModel().continueWithoutDownload(); });
    error->addWidget(useBundled_, 0, Qt::AlignHCenter);
    cards->addWidget(errorCard_);

    choiceCard_ = new QWidget;
    auto* choice = new QVBoxLayout(choiceCard_);
    choice->setContentsMargins(0, 0, 0, 0);
    choice->setSpacing(16);
    auto* info = new QVBoxLayout;
    info->setSpacing(8);
    // The number of rows and their icons are fixed here, from the state at construction. The texts
    // start empty, and the labels are kept in row order so that render can pair them by index.
    for (const auto& row : viewModel().state().infoRows) {
        // The frame of 24 around a 16 pixel symbol gives the rows one icon column, so their texts
        // start at the same x whatever the symbol's shape.
        auto made =
            makeIconTextRow(row.icon, 16, NamedColor::blue, 24, "", 14, 10, QFont::Normal, NamedColor::secondaryText);
        info->addWidget(made.widget);
        infoTexts_.push_back(made.text);
    }
    choice->addLayout(info);
    download_ = new ActionButton(ButtonStyle::prominent, ControlSize::large);
    connect(download_, &QPushButton::clicked, this, [this] { viewModel().startDownload(); });
    choice->addWidget(download_, 0, Qt::AlignHCenter);
    skip_ = new QPushButton;
    skip_->setFlat(true);
    skip_->setCursor(Qt::PointingHandCursor);
    skip_->setFont(sizedFont(13));
    skip_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                             .arg(color(NamedColor::secondaryText).name(QColor::HexArgb)));
    connect(skip_, &QPushButton::clicked, this, [this] { viewModel().continueWithoutDownload(); });
    choice->addWidget(skip_, 0, Qt::AlignHCenter);
    cards->addWidget(choiceCard_);
    // Gives the cards their parent. It has to come before any render, because setVisible(true) on
    // a widget without a parent opens it as a separate window.
    column->addLayout(cards);
    // Comes last because render writes through the widget pointers set above. It also belongs in
    // this constructor and not in the base one, where a virtual call would not yet reach this
    // class's render.
    bind();
}

// These getters are defined here because the header only forward-declares ShapeBox and
// ActionButton; converting their pointers to a Qt base class needs the full types.
QWidget* DictionaryDownloadStepView::progressCard() const { return progressCard_; }
QWidget* DictionaryDownloadStepView::readyCard() const { return readyCard_; }
QWidget* DictionaryDownloadStepView::errorCard() const { return errorCard_; }
QPushButton* DictionaryDownloadStepView::downloadButton() const { return download_; }
QPushButton* DictionaryDownloadStepView::useBundledButton() const { return useBundled_; }

// Writes every card's content, hidden ones included, so a card that becomes visible already
// carries the current texts.
void DictionaryDownloadStepView::render(const DictionaryDownloadStepViewModel::State& s) {
    using Card = DictionaryDownloadStepViewModel::Card;
    title_->setText(qstr(s.title));
    subtitle_->setText(qstr(s.subtitle));
    // Must follow setText, since the height depends on how the new text wraps at the fixed width
    // of 450. The minimum keeps the layout from cutting off the last lines of a long subtitle.
    subtitle_->setMinimumHeight(subtitle_->heightForWidth(subtitle_->width()));
    // The four tests compare one value with different enumerators, so at most one card shows, and
    // the hidden ones take no room in the layout.
    progressCard_->setVisible(s.card == Card::progress);
    readyCard_->setVisible(s.card == Card::ready);
    errorCard_->setVisible(s.card == Card::error);
    choiceCard_->setVisible(s.card == Card::choice);
    // The cast drops the fraction: 0.4256 gives 425.6 and the bar shows 425. QProgressBar ignores
    // values outside its range, so a progress above 1.0 would leave the bar where it was.
    bar_->setValue(static_cast<int>(s.downloadProgress * 1000));
    percent_->setText(qstr(s.percentText));
    status_->setText(qstr(s.downloadStatus));
    readyTitle_->setText(qstr(s.readyTitle));
    readyDescription_->setText(qstr(s.readyDescription));
    errorText_->setText(qstr(s.downloadError.value_or("")));
    useBundled_->setLabel("", s.useBundledTitle);
    // Stops at the shorter of the two lists. With three labels and two rows in the state, the
    // third label keeps its earlier text; with four rows, the last is not shown.
    for (std::size_t i = 0; i < infoTexts_.size() && i < s.infoRows.size(); ++i)
        infoTexts_[i]->setText(qstr(s.infoRows[i].text));
    download_->setLabel("arrow.down.circle.fill", s.downloadTitle);
    skip_->setText(qstr(s.skipTitle));
}

}  // namespace tessarine::ui
