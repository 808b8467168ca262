/*
 * Turns a status row into widgets and builds the waiting screen and the centred header. A row's
 * status picks its symbol and its StatusRow colour, which namedColor() maps to the palette.
 * StatusRowView keeps a copy of the row it shows, and setRow() refreshes all its parts together,
 * for the constructor as well as for later updates.
 */
#include "ui/audio/SetupWidgets.h"

#include "audio/TessarineAudioSetupViewModel.h"
#include "ui/foundation/Widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

NamedColor namedColor(StatusRow::Color color) {
    switch (color) {
        case StatusRow::Color::green: return NamedColor::green;
        case StatusRow::Color::orange: return NamedColor::orange;
        case StatusRow::Color::red: return NamedColor::red;
    }
    // Reached only by a value outside the three enumerators; having no default case lets compilers
    // warn when an enumerator is added.
    return NamedColor::green;
}

CheckingView::CheckingView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->setContentsMargins(30, 30, 30, 30);
    // Equal stretches here and at the end keep the spinner and its text centred vertically.
    column->addStretch(1);
    // The regular indicator (32) scaled to 1.5.
    auto* spinner = new Spinner(48, this);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(makeText(CheckingViewModel::text, TextStyle::headline, NamedColor::primaryText, Qt::AlignCenter));
    column->addStretch(1);
}

StatusRowView::StatusRowView(const StatusRow& row, QWidget* parent)
    : QWidget(parent),
      row_(row),
      symbol_(new SymbolView(StatusRow::symbolName(row.status), pixelSize(TextStyle::title3),
                             color(namedColor(StatusRow::color(row.status))), this)),
      title_(makeText(row.title, TextStyle::body, NamedColor::primaryText, Qt::AlignLeft, this)),
      detail_(makeText("", TextStyle::caption, NamedColor::secondaryText, Qt::AlignLeft, this)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    symbol_->setFrameWidth(24);
    line->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    line->addLayout(texts, 1);
    // detail_ was created empty; this call fills or hides it.
    setRow(row);
}

void StatusRowView::setRow(const StatusRow& row) {
    row_ = row;
    symbol_->setSymbol(StatusRow::symbolName(row.status), color(namedColor(StatusRow::color(row.status))));
    title_->setText(qstr(row.title));
    // A hidden label takes no space in a Qt layout, so a row without detail shows its title alone.
    detail_->setVisible(row.detail.has_value());
    detail_->setText(row.detail ? qstr(*row.detail) : QString());
}

QVBoxLayout* makeScreenHeader(std::string_view symbolName, int symbolPixels, NamedColor symbolColor,
                              std::string_view title, std::string_view subtitle) {
    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SymbolView(symbolName, symbolPixels, color(symbolColor)), 0, Qt::AlignHCenter);
    header->addWidget(makeText(title, TextStyle::title2, NamedColor::primaryText, Qt::AlignHCenter));
    // Item 0 is the symbol and item 1 the title, so the cast holds only while the title is the
    // second widget added.
    static_cast<QLabel*>(header->itemAt(1)->widget())->setFont(ui::font(TextStyle::title2, QFont::Bold));
    header->addWidget(makeText(subtitle, TextStyle::subheadline, NamedColor::secondaryText, Qt::AlignHCenter));
    return header;
}

}  // namespace tessarine::ui
