/*
 * Shows the view model's state as a column of rows, rebuilt whole by each render(). showEvent()
 * tells the view model through appear() that the list is on screen, and a row's button hands its
 * pair back through download(). Whatever changes on screen has to arrive as a new State.
 */
#include "ui/settings/TranslationPacksView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {
namespace {

QColor symbolColor(TranslationPacksDownloader::SymbolColor c) {
    switch (c) {
        case TranslationPacksDownloader::SymbolColor::green: return color(NamedColor::green);
        case TranslationPacksDownloader::SymbolColor::blue: return color(NamedColor::blue);
        case TranslationPacksDownloader::SymbolColor::secondary: break;
    }
    return color(NamedColor::secondaryText);
}

}  // namespace

TranslationPacksView::TranslationPacksView(TranslationPacksDownloader& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    // Last, because render() needs column_ to be there.
    bind();
}

void TranslationPacksView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    viewModel().appear();
}

void TranslationPacksView::render(const State& state) {
    // Rows are not updated in place: without this, the new ones would be appended below the old.
    clearLayout(column_);
    // An empty text wins over any rows in the same state.
    if (state.emptyText) {
        column_->addWidget(makeText(*state.emptyText, TextStyle::caption, NamedColor::secondaryText));
        return;
    }
    for (const auto& row : state.rows) {
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(10);
        auto* symbol = new SymbolView(row.symbol, 15, symbolColor(row.symbolColor));
        // The same frame for every symbol, so that the labels line up from row to row.
        symbol->setFrameWidth(18);
        h->addWidget(symbol);
        h->addWidget(oneLine(makeText(row.label, TextStyle::callout)));
        h->addStretch(1);
        if (row.isDownloading) h->addWidget(new Spinner(12));
        h->addWidget(oneLine(makeText(row.statusText, TextStyle::caption, NamedColor::secondaryText,
                                      Qt::AlignRight | Qt::AlignVCenter)));
        if (row.showsDownloadButton) {
            auto* button = new ActionButton(ButtonStyle::bordered, ControlSize::small);
            button->setLabel("", row.downloadButtonTitle);
            // Copied, since the click comes after this loop and its `row` are gone.
            const auto pair = row.pair;
            connect(button, &QPushButton::clicked, this, [this, pair] { viewModel().download(pair); });
            h->addWidget(button);
        }
        column_->addWidget(line);
    }
}

}  // namespace tessarine::ui
