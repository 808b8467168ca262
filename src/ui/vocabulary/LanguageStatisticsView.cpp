/*
 * Lays the progress page out once and refills it from the view model at each notification. The
 * constructor builds the fixed frame and keeps pointers to the parts that vary: two labels, two
 * columns of rows and three message rows. It then subscribes and draws the current state through
 * render(), which rebuilds the rows and shows or hides the messages by the view model's flags. The
 * two buttons just call the view model, so what comes of a click reaches the page through those
 * flags, not through the click handlers.
 */
#include "ui/vocabulary/LanguageStatisticsView.h"

#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

// The stretch between label and value pushes them to opposite edges, so the values of stacked rows
// line up on the right. The row is returned without a parent and belongs to the widget whose
// layout it is added to.
QWidget* figureRow(std::string_view icon, NamedColor tint, const std::string& label, const std::string& value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new SymbolView(icon, pixelSize(TextStyle::caption) + 2, color(tint));
    symbol->setFrameWidth(20);
    layout->addWidget(symbol);
    auto* labelText = makeText(label, TextStyle::caption, NamedColor::secondaryText);
    labelText->setWordWrap(false);
    layout->addWidget(labelText);
    layout->addStretch(1);
    auto* valueLabel = makeText(value, TextStyle::caption, NamedColor::primaryText, Qt::AlignRight | Qt::AlignVCenter);
    valueLabel->setFont(ui::font(TextStyle::caption, QFont::DemiBold));
    valueLabel->setWordWrap(false);
    layout->addWidget(valueLabel);
    return row;
}

// Pass `label` to get hold of the text label when its text changes later, as for the export error;
// with the default null the text stays as given. The label takes all the width the symbol leaves.
QWidget* message(std::string_view icon, NamedColor tint, const std::string& text, QLabel** label = nullptr) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(new SymbolView(icon, pixelSize(TextStyle::caption) + 2, color(tint)));
    auto* l = makeText(text, TextStyle::caption, tint);
    layout->addWidget(l, 1);
    if (label) *label = l;
    return row;
}

// The switch has no default, so a compiler can warn when a new level is not handled. The return
// after it serves values outside the enum.
NamedColor masteryColor(MasteryLevel level) {
    switch (level) {
        case MasteryLevel::new_: return NamedColor::gray;
        case MasteryLevel::learning: return NamedColor::blue;
        case MasteryLevel::familiar: return NamedColor::orange;
        case MasteryLevel::mastered: return NamedColor::green;
    }
    return NamedColor::gray;
}

// takeAt(0) gives null once the layout is empty, which ends the loop. A layout item does not own
// its widget, so the widget is deleted too; otherwise the old row would stay on the page as a
// child without a layout. Widgets inside a nested layout would not be reached, so the columns
// passed here must hold their rows directly.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Hands back two things: the box for the caller's layout and, through `inner`, the column to fill.
// As `inner` is a reference to a pointer, a member such as statRows_ can be passed directly.
QGroupBox* groupBox(QVBoxLayout*& inner) {
    auto* box = new QGroupBox;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    inner = column;
    return box;
}

}  // namespace

LanguageStatisticsView::LanguageStatisticsView(LanguageStatisticsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    auto* root = new QVBoxLayout(this);
    root->setSpacing(20);
    root->setContentsMargins(20, 20, 20, 20);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    mascotSlot_ = new QWidget;
    auto* mascotLayout = new QHBoxLayout(mascotSlot_);
    mascotLayout->setContentsMargins(0, 0, 0, 0);
    mascotLayout->addWidget(new DivorView(Divor{Divor::Expression::stoked, 30}));
    header->addWidget(mascotSlot_);
    header->addWidget(makeText("Ma progression", TextStyle::headline));
    header->addStretch(1);
    root->addLayout(header);
    root->addWidget(makeDivider());

    auto* language = new QVBoxLayout;
    language->setSpacing(12);
    languageTitle_ = makeText("", TextStyle::subheadline);
    languageTitle_->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
    language->addWidget(languageTitle_);
    language->addWidget(groupBox(statRows_));
    root->addLayout(language);
    root->addWidget(makeDivider());

    auto* words = new QVBoxLayout;
    words->setSpacing(12);
    auto* wordsTitle = makeText("Mes mots", TextStyle::subheadline);
    wordsTitle->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
    words->addWidget(wordsTitle);
    QVBoxLayout* wordsColumn = nullptr;
    words->addWidget(groupBox(wordsColumn));
    // The mastery rows get a column of their own inside the box. render() empties that column with
    // clear(), and the divider and the rate below it must survive this.
    masteryRows_ = new QVBoxLayout;
    masteryRows_->setSpacing(8);
    wordsColumn->addLayout(masteryRows_);
    auto* divider = makeDivider();
    wordsColumn->addSpacing(4);
    wordsColumn->addWidget(divider);
    wordsColumn->addSpacing(4);
    auto* rateRow = new QHBoxLayout;
    auto* rateLabel = makeText("Mots maîtrisés", TextStyle::subheadline);
    rateLabel->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    rateRow->addWidget(rateLabel);
    rateRow->addStretch(1);
    rate_ = makeText("", TextStyle::subheadline, NamedColor::green, Qt::AlignRight | Qt::AlignVCenter);
    rate_->setFont(ui::font(TextStyle::subheadline, QFont::Bold));
    rate_->setWordWrap(false);
    rateRow->addWidget(rate_);
    wordsColumn->addLayout(rateRow);
    root->addLayout(words);
    root->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* share = new QPushButton(symbolIcon("square.and.arrow.up"), QStringLiteral("Partager ma progression"));
    share->setDefault(true);
    // With `this` as context the connection ends with the page. The view model is held by
    // reference and must outlive it.
    connect(share, &QPushButton::clicked, this, [this] { viewModel_.shareProgress(); });
    buttons->addWidget(share);
    buttons->addStretch(1);
    auto* exportButton = new QPushButton(QStringLiteral("Exporter (CSV)…"));
    exportButton->setFlat(true);
    exportButton->setCursor(Qt::PointingHandCursor);
    exportButton->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(color(NamedColor::accent).name()));
    connect(exportButton, &QPushButton::clicked, this, [this] { viewModel_.exportStatistics(); });
    buttons->addWidget(exportButton);
    root->addLayout(buttons);

    // The success and share texts are fixed; the error starts empty and its label is kept, since
    // render() fills in the reason.
    exportSuccess_ = message("checkmark.circle.fill", NamedColor::green, "Statistiques exportées !");
    exportError_ = message("exclamationmark.triangle.fill", NamedColor::red, "", &exportErrorText_);
    shareToast_ = message("checkmark.circle.fill", NamedColor::purple, "Message copié ! Partagez-le sur vos réseaux.");
    root->addWidget(exportSuccess_);
    root->addWidget(exportError_);
    root->addWidget(shareToast_);

    // Subscribing comes after all the widgets are made, because render() uses them without
    // checking. The direct call below draws the first state without waiting for a change.
    subscription_ = viewModel_.subscribe([this] { render(); });
    render();
}

// Can run any number of times: each part is set from the view model's present state, and nothing
// is carried over from the previous run.
void LanguageStatisticsView::render() {
    languageTitle_->setText(qstr(viewModel_.languageTitle()));
    // Rows are made anew rather than updated, so their number, order and icons may differ from one
    // call to the next.
    clear(statRows_);
    for (const auto& row : viewModel_.statRows())
        statRows_->addWidget(figureRow(row.icon, NamedColor::blue, row.label, row.value));
    clear(masteryRows_);
    for (const auto& row : viewModel_.masteryRows())
        masteryRows_->addWidget(figureRow(row.icon, masteryColor(row.level), row.label, std::to_string(row.count)));
    rate_->setText(qstr(viewModel_.masteryRateText()));
    const auto& flags = viewModel_.flags();
    // The three messages depend on separate flags, so more than one can be visible at once.
    exportSuccess_->setVisible(flags.exportSuccess);
    exportError_->setVisible(flags.exportError.has_value());
    // The optional is read only when it holds a text; otherwise the label is emptied, so that an
    // earlier reason does not linger in the hidden row.
    exportErrorText_->setText(flags.exportError ? qstr(*flags.exportError) : QString());
    shareToast_->setVisible(flags.showShareToast);
}

}  // namespace tessarine::ui
