#pragma once
// Pieces the first-launch assistant's steps share: labels at a point size,
// a symbol beside a text, the switch, the numbered step badge and the
// status capsule.
//
// Main (GUI) thread only.

#include "ui/foundation/Style.h"

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <string_view>

class QHBoxLayout;

namespace tessarine::ui {

class SymbolView;

// A word-wrapping label at `pixels`, in a weight and colour.
QLabel* sizedText(std::string_view text, int pixels, QFont::Weight weight = QFont::Normal,
                  NamedColor color = NamedColor::primaryText,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// A row of a symbol in a frame of `frameWidth` and a text beside it.
struct IconTextRow {
    QWidget* widget;
    SymbolView* symbol;
    QLabel* text;
};
IconTextRow makeIconTextRow(std::string_view symbol, int symbolPixels, NamedColor tint, int frameWidth,
                            std::string_view text, int textPixels, int spacing, QFont::Weight weight = QFont::Normal,
                            NamedColor textColor = NamedColor::primaryText);

// A switch: a pill with a knob.
class ToggleSwitch : public QCheckBox {
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A circle of 28 × 28: green with a check mark when done, else blue with the number.
class StepBadge : public QWidget {
public:
    StepBadge(int number, QWidget* parent = nullptr);
    void setDone(bool done);
    bool isDone() const { return done_; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    bool done_ = false;
};

// A word in white on a green (ready) or orange rounded capsule.
class StatusCapsule : public QLabel {
public:
    explicit StatusCapsule(QWidget* parent = nullptr);
    void setStatus(std::string_view word, bool ready);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool ready_ = false;
};

}  // namespace tessarine::ui
