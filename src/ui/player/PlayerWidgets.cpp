/*
 * Supplies the drawing and layout helpers of the player's small views. A popover is measured by
 * fitToContent(), placed by popoverPosition() and only then shown, since its place depends on its
 * size. The box, the badge and the mascot paint themselves from values kept in their fields. The
 * mascot also registers one accessibility factory for the whole process, which answers for mascots
 * and leaves other objects to Qt.
 */
#include "ui/player/PlayerWidgets.h"

#include "ui/foundation/Widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessarine::ui {

QColor tierQColor(TierColor c) {
    switch (c) {
        case TierColor::green: return color(NamedColor::green);
        case TierColor::orange: return color(NamedColor::orange);
        case TierColor::gray: return color(NamedColor::gray);
        case TierColor::red: return color(NamedColor::red);
    }
    // Reached only by a value outside the enumerators; as the switch has no default, compilers can
    // warn about a new tier without a case.
    return color(NamedColor::gray);
}

QFont sizedFont(int pixels, QFont::Weight weight) {
    QFont f = ui::font(TextStyle::body);
    // A pixel size replaces the point size that the body font may carry.
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

void clearLayout(QLayout* layout) {
    // takeAt() hands the item over to this loop, which must delete it, and returns null once the
    // layout is empty.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() waits for the event loop, so the widget is hidden now or it would stay
            // visible until then; the delay also lets a widget be cleared from within its own
            // signal handler.
            w->hide();
            w->deleteLater();
        }
        // A nested layout is its own item: it is emptied first, then deleted by the line below.
        // The outermost layout stays, ready to be filled again.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

void fitToContent(QWidget& widget) {
    // Brings the layout up to date first, so that adjustSize() does not work from old size hints.
    if (widget.layout()) widget.layout()->activate();
    widget.adjustSize();
    if (widget.hasHeightForWidth()) {
        const int height = widget.heightForWidth(widget.width());
        // Wrapped texts need a height that depends on the width just chosen; it never goes below
        // the minimum hint.
        if (height > 0) widget.resize(widget.width(), std::max(height, widget.minimumSizeHint().height()));
    }
}

QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& available) {
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 999, a
    // popover 200 wide and an anchor at 900, 40 wide, x goes from 820 to 800. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp forbids; a popover wider
    // than the area starts at its left edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    int y = anchor.bottom() + 1;
    if (y + size.height() > available.bottom() + 1) {
        // For an anchor at y 700, 20 high, in an area 800 high, a popover of 300 would end at
        // 1020, so it opens above, at 400.
        const int above = anchor.top() - size.height();
        y = above >= available.top()
                ? above
                : std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    }
    return {x, y};
}

// Qt::Popup makes Qt close the panel on a click outside it; the layout makes the panel the
// content's parent.
Popover::Popover(QWidget* content, QWidget* parent) : QFrame(parent, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void Popover::showAt(QWidget* anchor) {
    fitToContent(*this);
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    // Without any screen, a large area starting at the anchor stands in, so the placement still
    // has bounds.
    const QRect available = screen ? screen->availableGeometry() : QRect(anchorRect.topLeft(), QSize(4000, 4000));
    move(popoverPosition(anchorRect, size(), available));
    show();
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Runs for a close by the user and for a hide from code alike, after the base class has
    // handled the event.
    if (onClosed) onClosed();
}

ShapeBox::ShapeBox(int cornerRadius, QWidget* parent) : QFrame(parent), radius_(cornerRadius) {}

void ShapeBox::setColors(QColor fill, QColor stroke, double strokeWidth) {
    fill_ = fill;
    stroke_ = stroke;
    strokeWidth_ = strokeWidth;
    update();
}

void ShapeBox::setContentOpacity(double opacity) {
    if (opacity >= 1) {
        // At full opacity the effect is removed, so the box is painted directly again.
        // setGraphicsEffect() deletes the previous effect, so repeated calls during a fade do not
        // pile them up.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(opacity);
    setGraphicsEffect(effect);
}

void ShapeBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half its width is kept free inside the edge: an outline of
    // 2 needs an inset of 1, or its outer half would be cut off.
    const double inset = strokeWidth_ / 2;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    p.fillPath(path, fill_);
    if (strokeWidth_ > 0 && stroke_.alpha() > 0) p.strokePath(path, QPen(stroke_, strokeWidth_));
}

WERBadgeView::WERBadgeView(const WERBadge& badge, QWidget* parent) : QLabel(qstr(badge.text), parent) {
    tint_ = tierQColor(badge.color);
    setFont(ui::font(TextStyle::caption2));
    setContentsMargins(6, 2, 6, 2);
    setTextColor(this, tint_);
    setToolTip(qstr(badge.tooltip));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WERBadgeView::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QLabel opens its own on the same widget; the
        // tint comes first so that the text lies on top of it.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        QColor back = tint_;
        back.setAlphaF(0.18f);
        p.fillPath(path, back);
    }
    QLabel::paintEvent(event);
}

WERSummaryView::WERSummaryView(const WERSummary& summary, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = makeText(summary.text, TextStyle::caption);
    setTextColor(line, tierQColor(summary.color));
    column->addWidget(line);
    // The note is optional, and without one the column holds the sentence alone.
    if (summary.note) column->addWidget(makeText(*summary.note, TextStyle::caption2, NamedColor::secondaryText));
    setToolTip(qstr(summary.tooltip));
}

namespace {

// What screen readers see of the mascot: nothing.
class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Marked invisible as well as nameless, so that assistive tools have nothing to announce
        // or focus.
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* mascotAccessible(const QString&, QObject* object) {
    // Qt asks this factory about other objects too; null lets it go on to its other factories. The
    // cast identifies the mascot because DivorView declares no Q_OBJECT, so its class name is not
    // in the key.
    if (auto* view = dynamic_cast<DivorView*>(object)) return new HiddenAccessible(view);
    return nullptr;
}

}  // namespace

QString divorPicturePath(Divor::Expression expression) {
    return QStringLiteral(":/mascot/") + qstr(Divor::rawValue(expression)) + QStringLiteral(".svg");
}

DivorView::DivorView(Divor divor, QWidget* parent)
    : QWidget(parent), divor_(divor), renderer_(new QSvgRenderer(divorPicturePath(divor.expression), this)) {
    // A local static is initialised once, so the factory is installed with the first mascot and
    // not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(mascotAccessible);
        return true;
    }();
    (void)installed;
    setFocusPolicy(Qt::NoFocus);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // sizeHint() reads divor_ and renderer_, both set by the initialisers above.
    setFixedSize(sizeHint());
}

DivorView::~DivorView() = default;

QSize DivorView::sizeHint() const {
    // A picture that did not load reaches width() as -1 × -1, the value of a default QSizeF.
    const QSizeF natural = renderer_->isValid() ? QSizeF(renderer_->viewBoxF().size()) : QSizeF();
    const double width = divor_.width(natural.width(), natural.height());
    return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(divor_.height))};
}

void DivorView::paintEvent(QPaintEvent*) {
    if (!renderer_->isValid()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The widget's sides are rounded to whole pixels, so the picture is fitted inside them instead
    // of being slightly stretched.
    renderer_->setAspectRatioMode(Qt::KeepAspectRatio);
    renderer_->render(&p, QRectF(rect()));
}

}  // namespace tessarine::ui
