/*
 * Builds the whole sheet for one word in the constructor, from fixed title line to scrolling
 * column. Each labelled row goes through addRow, which also notes its title for rowTitles(); the
 * optional parts follow as headed sections. The item is read during construction and no reference
 * to it is kept, so an open sheet shows the word as it was when opened.
 */
#include "ui/vocabulary/VocabularyDetailView.h"

#include "model/PartOfSpeech.h"
#include "platform/DateFormat.h"
#include "ui/foundation/Style.h"
#include "ui/foundation/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

QWidget* detailRow(const std::string& title, const std::string& value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeText(title, TextStyle::body, NamedColor::secondaryText));
    layout->addStretch(1);
    auto* valueLabel = makeText(value, TextStyle::body, NamedColor::primaryText, Qt::AlignRight | Qt::AlignVCenter);
    valueLabel->setFont(ui::font(TextStyle::body, QFont::Medium));
    layout->addWidget(valueLabel);
    return row;
}

// Sets `column` to the new box's column with the heading already in it, so what the caller adds
// lands below the heading.
QWidget* section(const char* heading, int spacing, QVBoxLayout*& column) {
    auto* box = new QWidget;
    column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(makeText(heading, TextStyle::headline));
    return box;
}

}  // namespace

VocabularyDetailView::VocabularyDetailView(const VocabularyItem& item, QWidget* parent) : QDialog(parent) {
    // The size cannot follow the content, so long notes or many examples must scroll.
    setFixedSize(500, 400);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(20);
    root->setContentsMargins(16, 16, 16, 16);

    auto* header = new QHBoxLayout;
    auto* title = makeText(item.lemma, TextStyle::title, NamedColor::primaryText);
    title->setFont(ui::font(TextStyle::title, QFont::Bold));
    title->setWordWrap(false);
    header->addWidget(title, 1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    // Makes Enter close the sheet as well.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(close);
    root->addLayout(header);
    root->addWidget(makeDivider());

    // The right margin keeps the values clear of the scroll bar. As the bar is shown at all times,
    // the text width is the same for short and long entries.
    auto* scroll = new ScrollColumn(16, QMargins(0, 0, 8, 0));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* column = scroll->column();
    // Rows must be added through this lambda and not straight to the column, or rowTitles() would
    // no longer match the screen. Section headings are not recorded.
    auto addRow = [&](const std::string& t, const std::string& v) {
        rowTitles_ << qstr(t);
        column->addWidget(detailRow(t, v));
    };
    addRow("Translation", item.translation);
    addRow("Part of Speech", std::string(displayName(item.partOfSpeech)));
    // A word without a level gets no row instead of an empty one: five titles in place of six.
    if (item.cefrLevel) addRow("CEFR Level", std::string(rawValue(*item.cefrLevel)));
    addRow("Mastery", std::string(rawValue(item.masteryLevel)));
    addRow("Reviews", std::to_string(item.reviewCount));
    addRow("Date Added", formatAbbreviatedDate(item.dateAdded));

    if (item.sourceContext) {
        QVBoxLayout* box = nullptr;
        column->addWidget(section("Source Context", 4, box));
        auto* context = makeText("\"" + *item.sourceContext + "\"", TextStyle::body);
        // Starts from the label's own font, so only the slant changes.
        QFont italic = context->font();
        italic.setItalic(true);
        context->setFont(italic);
        box->addWidget(context);
    }
    if (!item.examples.empty()) {
        QVBoxLayout* box = nullptr;
        column->addWidget(section("Examples", 8, box));
        for (const auto& example : item.examples) {
            auto* block = new QWidget;
            auto* lines = new QVBoxLayout(block);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(4);
            lines->addWidget(makeText("\u2022 " + example.sentence, TextStyle::body));
            // The two leading spaces set the translation in under the sentence, past its bullet.
            if (example.translation)
                lines->addWidget(makeText("  " + *example.translation, TextStyle::body, NamedColor::secondaryText));
            box->addWidget(block);
        }
    }
    if (item.notes) {
        QVBoxLayout* box = nullptr;
        column->addWidget(section("Notes", 4, box));
        box->addWidget(makeText(*item.notes, TextStyle::body));
    }
    // Takes the spare height of a short entry, so the rows stay together at the top.
    column->addStretch(1);
    root->addWidget(scroll, 1);
}

}  // namespace tessarine::ui
