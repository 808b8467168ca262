#pragma once
// Pieces shared by the player window's small views: the anchored popover,
// a rounded box with a fill and an outline, the catalog's badge and summary,
// and the mascot.
//
// Main (GUI) thread only.

#include "player/Divor.h"
#include "player/WERPresentation.h"
#include "ui/foundation/Style.h"

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QSvgRenderer;

namespace tessarine::ui {

QColor tierQColor(TierColor color);
// The system font at `pixels`, in a weight.
QFont sizedFont(int pixels, QFont::Weight weight = QFont::Normal);
// Removes and deletes every item of a layout.
void clearLayout(QLayout* layout);

// Sizes a widget to its content, the height taken for its width when its
// texts wrap.
void fitToContent(QWidget& widget);

// Where a popover of `size` opens for an anchor (global coordinates): below
// it when it fits on the screen's available area, else above, shifted
// sideways and, when neither fits, vertically to stay inside that area.
QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& available);

// A panel that floats over the window, anchored to its button, and closes on
// a click outside it; `onClosed` runs each time it closes.
class Popover : public QFrame {
public:
    explicit Popover(QWidget* content, QWidget* parent = nullptr);
    void showAt(QWidget* anchor);
    std::function<void()> onClosed;

protected:
    void hideEvent(QHideEvent* event) override;
};

// A rounded rectangle with a fill and an optional outline, holding a layout.
class ShapeBox : public QFrame {
public:
    ShapeBox(int cornerRadius, QWidget* parent = nullptr);
    void setColors(QColor fill, QColor stroke = Qt::transparent, double strokeWidth = 0);
    // Extra opacity of the whole box (its content included).
    void setContentOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int radius_;
    QColor fill_ = Qt::transparent;
    QColor stroke_ = Qt::transparent;
    double strokeWidth_ = 0;
};

// Tier icon and rate in the tier's colour on a tint of it; the tooltip is the
// catalog's source text.
class WERBadgeView : public QLabel {
public:
    explicit WERBadgeView(const WERBadge& badge, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

// Tier icon and sentence, then the transducer note when there is one.
class WERSummaryView : public QWidget {
public:
    explicit WERSummaryView(const WERSummary& summary, QWidget* parent = nullptr);
};

// The mascot at its height, its width from the picture's proportions; left
// out of the accessibility tree (it is decoration).
class DivorView : public QWidget {
public:
    explicit DivorView(Divor divor, QWidget* parent = nullptr);
    ~DivorView() override;
    const Divor& divor() const { return divor_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Divor divor_;
    QSvgRenderer* renderer_;
};

// ":/mascot/<raw value>.svg".
QString divorPicturePath(Divor::Expression expression);

}  // namespace tessarine::ui
