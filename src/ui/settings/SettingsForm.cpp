/*
 * Holds the building blocks of the settings tabs: a titled box for rows, a clickable area, label
 * helpers and two functions that position windows. The label helpers return the label itself, so
 * calls can be nested while a layout is filled. The positioning functions work from screen
 * geometry and move the window without resizing it.
 */
#include "ui/settings/SettingsForm.h"

#include "ui/player/PlayerWidgets.h"

#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

namespace tessarine::ui {

FormSection::FormSection(std::string_view header, std::string_view footer, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // An empty header or footer creates no label, so it leaves no gap in the column.
    if (!header.empty()) {
        auto* title = makeText(header, TextStyle::subheadline, NamedColor::secondaryText);
        title->setObjectName(QStringLiteral("sectionHeader"));
        title->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
        title->setContentsMargins(10, 0, 10, 0);
        column->addWidget(title);
    }
    auto* box = new ShapeBox(8);
    box->setObjectName(QStringLiteral("sectionBox"));
    box->setColors(color(NamedColor::gray, 0.08), color(NamedColor::gray, 0.25), 1);
    rows_ = new QVBoxLayout(box);
    rows_->setContentsMargins(12, 8, 12, 8);
    rows_->setSpacing(6);
    column->addWidget(box);
    if (!footer.empty()) {
        auto* note = makeText(footer, TextStyle::footnote, NamedColor::secondaryText);
        note->setContentsMargins(10, 0, 10, 0);
        column->addWidget(note);
    }
}

ClickArea::ClickArea(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
}

// Accepting the press makes Qt deliver the matching release here; other buttons are ignored and
// pass to the parent.
void ClickArea::mousePressEvent(QMouseEvent* event) { event->setAccepted(event->button() == Qt::LeftButton); }

void ClickArea::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the area cancels the click. onClick_ must hold a function, since calling
    // an empty std::function throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
}

void FormSection::addSeparator() { rows_->addWidget(makeDivider()); }

QLabel* oneLine(QLabel* label) {
    label->setWordWrap(false);
    // The Minimum policy makes the text's full width the least the layout may give it.
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    return label;
}

QLabel* makeBadge(std::string_view text, TextStyle style, QFont::Weight weight, QColor textColor, QColor background,
                  int horizontalPadding, int verticalPadding) {
    auto* label = new QLabel(qstr(text));
    label->setFont(ui::font(style, weight));
    // HexArgb keeps the alpha, without which a tint would turn opaque. The padding lists vertical
    // before horizontal, so arguments 8 and 4 become "4px 8px".
    label->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: 4px; padding: %3px %4px; }")
            .arg(background.name(QColor::HexArgb), textColor.name(QColor::HexArgb))
            .arg(verticalPadding)
            .arg(horizontalPadding));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

void placeSheet(QDialog& sheet, QWidget* parent) {
    sheet.setWindowModality(Qt::WindowModal);
    QWidget* window = parent ? parent->window() : nullptr;
    QScreen* screen = window && window->screen() ? window->screen() : sheet.screen();
    const QSize size = sheet.size().expandedTo(sheet.minimumSize());
    QPoint topLeft;
    if (window) {
        const QRect frame = window->frameGeometry();
        // Centred on the window, 30 below its top: a frame at (100, 50), 700 wide, puts a 400-wide
        // sheet at (249, 80).
        topLeft = QPoint(frame.center().x() - size.width() / 2, frame.top() + 30);
    }
    if (screen) {
        const QRect area = screen->availableGeometry();
        // right() is the last pixel inside, hence the + 1. If the sheet is wider than the screen,
        // max keeps the upper bound from falling below the lower one, which std::clamp requires,
        // and the sheet starts at the left edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
    }
    sheet.move(topLeft);
}

void placeOnVisibleScreen(QWidget& window) {
    const QRect frame = window.frameGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(frame)) return;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QRect area = primary->availableGeometry();
    // Limiting the size keeps a window larger than the screen from starting above or left of it.
    const QSize size = window.size().boundedTo(area.size());
    window.move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
}

}  // namespace tessarine::ui
