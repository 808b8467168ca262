#pragma once
// Small views shared by the audio setup screens: the checking screen, a
// status row and a centred screen header (symbol, title, subtitle).
//
// Main (GUI) thread only.

#include "audio/StatusRow.h"
#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"

#include <QLabel>
#include <QWidget>

#include <string_view>

class QVBoxLayout;

namespace tessarine::ui {

NamedColor namedColor(StatusRow::Color color);

// The waiting screen: a large spinner and "Vérification de la configuration...".
class CheckingView : public QWidget {
public:
    explicit CheckingView(QWidget* parent = nullptr);
};

// Icon in the status colour, title and optional detail.
class StatusRowView : public QWidget {
public:
    explicit StatusRowView(const StatusRow& row, QWidget* parent = nullptr);
    void setRow(const StatusRow& row);
    const StatusRow& row() const { return row_; }

private:
    StatusRow row_;
    SymbolView* symbol_;
    QLabel* title_;
    QLabel* detail_;
};

// A centred header: the symbol at `symbolPixels` in its colour, the title in
// title 2 bold and the subtitle in subheadline, secondary colour.
QVBoxLayout* makeScreenHeader(std::string_view symbolName, int symbolPixels, NamedColor symbolColor,
                              std::string_view title, std::string_view subtitle);

}  // namespace tessarine::ui
