#pragma once
// The grouped form of the engines and display tabs: sections, each an
// optional header above a rounded box of rows and an optional footer below
// it, and a disclosure group that shows its content while expanded.
//
// Main (GUI) thread only.

#include "ui/foundation/Style.h"

#include <QToolButton>
#include <QWidget>

#include <functional>
#include <string_view>

class QVBoxLayout;
class QLabel;

namespace tessarine::ui {

// A text on one line (makeText's labels wrap).
QLabel* singleLine(std::string_view text, TextStyle style, NamedColor color = NamedColor::primaryText);

class GroupedSection : public QWidget {
public:
    explicit GroupedSection(std::string_view header = {}, std::string_view footer = {}, QWidget* parent = nullptr);
    // The box's rows, 8 apart.
    QVBoxLayout* rows() const { return rows_; }
    // An empty header takes no room.
    void setHeader(std::string_view header);
    void setFooter(std::string_view footer);
    QLabel* footerLabel() const { return footer_; }
    // Adds a row: a label on the leading side and `control` on the trailing one.
    void addLabelledRow(std::string_view label, QWidget* control);

private:
    QLabel* header_;
    QVBoxLayout* rows_;
    QLabel* footer_;
};

// A title with a disclosure arrow; `toggled` runs with the new expansion.
class DisclosureButton : public QToolButton {
public:
    explicit DisclosureButton(std::string_view title, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    std::function<void(bool)> toggled;
};

}  // namespace tessarine::ui
