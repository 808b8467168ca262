/*
 * Supplies the small widgets the assistant's steps are built from. The two functions return
 * widgets without a parent, which the caller must place in a layout or otherwise own. The three
 * classes draw themselves from a little state, and their setters ask for a repaint when it
 * changes.
 */
#include "ui/onboarding/OnboardingWidgets.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tessarine::ui {

QLabel* sizedText(std::string_view text, int pixels, QFont::Weight weight, NamedColor c, Qt::Alignment alignment) {
    auto* label = new QLabel(qstr(text));
    label->setFont(sizedFont(pixels, weight));
    label->setWordWrap(true);
    label->setAlignment(alignment);
    setTextColor(label, color(c));
    return label;
}

IconTextRow makeIconTextRow(std::string_view symbol, int symbolPixels, NamedColor tint, int frameWidth,
                            std::string_view text, int textPixels, int spacing, QFont::Weight weight,
                            NamedColor textColor) {
    auto* widget = new QWidget;
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    auto* icon = new SymbolView(symbol, symbolPixels, color(tint));
    // A width of 0 skips the fixed frame, and the symbol keeps its natural width.
    if (frameWidth > 0) icon->setFrameWidth(frameWidth);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = sizedText(text, textPixels, weight, textColor);
    row->addWidget(label, 1);
    return {widget, icon, label};
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(38, 22);
}

// Draws the whole control without calling QCheckBox's painting, so a text set on it would not
// appear. At 38 × 22 the track is 36 × 20 and the knob 16 across, with its left edge at x = 3 when
// off and at 37 - 2 - 16 = 19 when on.
void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? color(NamedColor::accent) : color(NamedColor::gray, 0.4));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

StepBadge::StepBadge(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(28, 28); }

void StepBadge::setDone(bool done) {
    done_ = done;
    update();
}

void StepBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(done_ ? NamedColor::green : NamedColor::blue));
    p.drawEllipse(QRectF(rect()));
    if (done_) {
        const int pixels = pixelSize(TextStyle::caption);
        // The pixmap is requested for the screen's pixel ratio but drawn into a rectangle in
        // logical pixels, so the mark stays sharp and keeps its size. A 12 pixel mark would start
        // at (28 - 12) / 2 = 8.
        const QPixmap mark = symbolPixmap("checkmark", pixels, Qt::white, devicePixelRatioF());
        p.drawPixmap(QRect((width() - pixels) / 2, (height() - pixels) / 2, pixels, pixels), mark);
        // Leaves before the number is drawn, which would otherwise cover the check mark.
        return;
    }
    p.setPen(Qt::white);
    p.setFont(ui::font(TextStyle::caption, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
}

StatusCapsule::StatusCapsule(QWidget* parent) : QLabel(parent) {
    setFont(ui::font(TextStyle::caption2, QFont::DemiBold));
    // The margins are the capsule's padding around the word. With the fixed size policy below, the
    // label keeps to its size hint, so the coloured shape hugs the text and is not stretched by a
    // layout.
    setContentsMargins(8, 3, 8, 3);
    setTextColor(this, Qt::white);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusCapsule::setStatus(std::string_view word, bool ready) {
    ready_ = ready;
    setText(qstr(word));
    // Needed when only ready changes: the word is then the same, and the colour must still be
    // redrawn.
    update();
}

void StatusCapsule::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(shape, color(ready_ ? NamedColor::green : NamedColor::orange));
    // QLabel opens its own painter on this widget, and Qt allows one at a time, so this one must
    // end first. The fill comes before the label's painting so that the word lands on top.
    p.end();
    QLabel::paintEvent(event);
}

}  // namespace tessarine::ui
