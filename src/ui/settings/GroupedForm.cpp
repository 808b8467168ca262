/*
 * Supplies the building blocks of a grouped settings form: one-line labels, a titled section with
 * a rounded box of rows, and a button that unfolds details. A section makes its header and footer
 * labels up front and hides them while empty, so either can be set later without rebuilding the
 * layout.
 */
#include "ui/settings/GroupedForm.h"

#include "ui/foundation/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tessarine::ui {

QLabel* singleLine(std::string_view text, TextStyle style, NamedColor c) {
    QLabel* label = makeText(text, style, c);
    label->setWordWrap(false);
    return label;
}

GroupedSection::GroupedSection(std::string_view header, std::string_view footer, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Each part is made inside the section: a widget shown before it has a
    // parent is a window of its own on the screen until it gets one.
    header_ =
        makeText(header, TextStyle::subheadline, NamedColor::secondaryText, Qt::AlignLeft | Qt::AlignVCenter, this);
    header_->setObjectName(QStringLiteral("sectionHeader"));
    header_->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
    header_->setContentsMargins(10, 0, 10, 0);
    column->addWidget(header_);
    header_->setVisible(!header.empty());
    auto* box = new RoundedBox(color(NamedColor::gray, 0.12), 8, 8, this, 12);
    box->setObjectName(QStringLiteral("sectionBox"));
    rows_ = box->column();
    column->addWidget(box);
    footer_ = makeText(footer, TextStyle::caption, NamedColor::secondaryText, Qt::AlignLeft | Qt::AlignVCenter, this);
    footer_->setWordWrap(true);
    footer_->setContentsMargins(10, 0, 10, 0);
    column->addWidget(footer_);
    footer_->setVisible(!footer.empty());
}

// An empty text hides the label as well, so the column leaves no gap for it.
void GroupedSection::setHeader(std::string_view header) {
    header_->setText(qstr(header));
    header_->setVisible(!header.empty());
}

void GroupedSection::setFooter(std::string_view footer) {
    footer_->setText(qstr(footer));
    footer_->setVisible(!footer.empty());
}

// The stretch between label and control pushes the control to the trailing edge. Adding the row to
// the box's layout also gives both widgets their parent.
void GroupedSection::addLabelledRow(std::string_view label, QWidget* control) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(singleLine(label, TextStyle::body));
    row->addStretch(1);
    row->addWidget(control);
    rows_->addLayout(row);
}

DisclosureButton::DisclosureButton(std::string_view title, QWidget* parent) : QToolButton(parent) {
    setText(qstr(title));
    setCheckable(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
    setAutoRaise(true);
    setFont(ui::font(TextStyle::body));
    connect(this, &QToolButton::toggled, this, [this](bool on) {
        setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        // toggled is the callback member here, not the signal, and may be unset.
        if (toggled) toggled(on);
    });
}

void DisclosureButton::setExpanded(bool expanded) {
    // Blocking keeps a change made by code from running the callback. It also silences the handler
    // that turns the arrow, so the arrow is set by hand below.
    const QSignalBlocker block(this);
    setChecked(expanded);
    setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
}

}  // namespace tessarine::ui
