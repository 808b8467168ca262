/*
 * Draws the pieces of the subtitle overlay: clickable word chips, a wrapping row layout, a
 * translation label, a spinner and a rounded box. A chip keeps three shares, hover_, press_ and
 * dim_; its setters and mouse press start motions that write them, and each step goes through
 * moved(), which renews the graphics effect and repaints from drawnAppearance(). Pointer events
 * only report to the callbacks, so a chip lights up when setHovered() is called, not by itself.
 * FlowBox and TranslationLineView each measure and place with the same helper, so the height they
 * ask for matches what they show.
 */
#include "ui/subtitles/SubtitleWidgets.h"

#include "platform/LatencyTrace.h"
#include "subtitles/SubtitleLayout.h"
#include "ui/foundation/Style.h"
#include "ui/subtitles/Motion.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessarine::ui {

// Han characters share code points across these languages but differ in shape, so the family
// follows the language. Only the bare code matches: "ja" finds a family, "ja-JP" gives an empty
// string.
QString cjkFamily(std::string_view language) {
    if (language == "ja") return QStringLiteral("Noto Sans CJK JP");
    if (language == "zh") return QStringLiteral("Noto Sans CJK SC");
    if (language == "ko") return QStringLiteral("Noto Sans CJK KR");
    return {};
}

// The size is rounded to whole pixels (17.5 becomes 18) and kept at 1 or more, because QFont
// rejects a pixel size of zero or less.
QFont subtitleFont(double pixelSize, QFont::Weight weight, std::string_view language) {
    QFont font;
    font.setFamilies(textFamilies(cjkFamily(language)));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

// Fewer than three components give the fallback, and a missing fourth counts as opaque. Alpha is
// clamped because fromRgbF answers an invalid colour for an alpha outside 0 to 1.
QColor toQColor(const Color& color, QColor fallback) {
    if (!color.components || color.components->size() < 3) return fallback;
    const auto& c = *color.components;
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                            static_cast<float>(c.size() > 3 ? std::clamp(c[3], 0.0, 1.0) : 1.0));
}

// Nothing is clamped here, so the opacity must already lie in 0 to 1. Colours mixed with a clamped
// share stay between their two ends.
QColor toQColor(const ChipColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

// ---- WordChipView -------------------------------------------------------------------

namespace {
// Room around the chip for its 1.05 scale.
constexpr int kScaleMargin = 2;
// The chip's motions.
enum ChipMotion { hoverMotion, pressMotion, dimMotion };

// Share 0 gives a and share 1 gives b; the share is not clamped, so one above 1 runs past b.
// Callers clamp it where overshoot must not show.
double mixed(double a, double b, double share) { return a + (b - a) * share; }
ChipColor mixed(const ChipColor& a, const ChipColor& b, double share) {
    return {mixed(a.red, b.red, share), mixed(a.green, b.green, share), mixed(a.blue, b.blue, share),
            mixed(a.opacity, b.opacity, share)};
}
}  // namespace

// Members are initialised in the order of their declaration, so token_ must be declared before
// text_, and language_ before font_, which reads the member because the parameter has been moved
// from. naturalSize() needs both text_ and font_, hence its call in the body.
WordChipView::WordChipView(ClickableToken token, double fontSize, std::string language, Callbacks callbacks,
                           QWidget* parent)
    : QWidget(parent),
      token_(std::move(token)),
      fontSize_(fontSize),
      text_(QString::fromStdString(token_.text)),
      language_(std::move(language)),
      callbacks_(std::move(callbacks)),
      font_(subtitleFont(fontSize, QFont::DemiBold, language_)) {
    natural_ = naturalSize();
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

// The look the flags aim at, with no motion in it; drawnAppearance() gives the look on the way
// there.
ClickableWordAppearance WordChipView::appearance() const {
    return ClickableWordView::appearance(token_, isHovered_, isPressed_, isDeemphasized_);
}

// Takes the four pure looks and blends them by the motions' shares. The press takes over from the
// hover: with hover_ at 1 and press_ at 0.5, the scale gets half of the hover's change and half of
// the press's. The factor (1 - q) uses the clamped share, so a press that overshoots cannot turn
// the hover's part negative.
ClickableWordAppearance WordChipView::drawnAppearance() const {
    const ClickableWordAppearance rest = ClickableWordView::appearance(token_, false, false, false);
    const ClickableWordAppearance lifted = ClickableWordView::appearance(token_, true, false, false);
    const ClickableWordAppearance pressed = ClickableWordView::appearance(token_, false, true, false);
    const ClickableWordAppearance faded = ClickableWordView::appearance(token_, false, false, true);
    const double h = std::clamp(hover_, 0.0, 1.0);
    const double q = std::clamp(press_, 0.0, 1.0);
    // What is not blended below, such as the idiom outline, stays as in the resting look.
    ClickableWordAppearance look = rest;
    // The springs' overshoot shows in the scale only.
    look.scale = rest.scale + (lifted.scale - rest.scale) * hover_ * (1 - q) + (pressed.scale - rest.scale) * press_;
    look.backgroundOpacity = rest.backgroundOpacity +
                             (lifted.backgroundOpacity - rest.backgroundOpacity) * h * (1 - q) +
                             (pressed.backgroundOpacity - rest.backgroundOpacity) * q;
    // The glow's colour is taken whole, as a radius of 0 hides it at rest; only radius and offset
    // grow with the hover.
    look.glowColor = lifted.glowColor;
    look.glowRadius = lifted.glowRadius * h;
    look.glowOffsetY = lifted.glowOffsetY * h;
    // A press without a hover also brings the lifted word colour, and the larger share wins, so
    // the two do not add up.
    look.wordColor = mixed(rest.wordColor, lifted.wordColor, std::max(h, q));
    // Pointing at a faded word brings it back.
    const double fade = std::clamp(dim_, 0.0, 1.0) * (1 - h);
    // With dim_ at 1 and the hover a quarter of the way, fade is 0.75: the word has regained a
    // quarter of its opacity and lost a quarter of its blur.
    look.opacity = mixed(rest.opacity, faded.opacity, fade);
    look.blurRadius = faded.blurRadius * fade;
    return look;
}

// The common step of the three motions. The effect depends on the shares as much as the painting
// does, so a repaint alone would leave an old glow or blur.
void WordChipView::moved() {
    updateEffect();
    update();
}

// Lets a chip be kept for a new token while its motions run on, as the shares are not touched. The
// texts are compared before the move overwrites token_. The font is fixed at construction, so only
// another text changes the size; natural_ must then follow, because paintEvent() scales by it.
void WordChipView::setToken(ClickableToken token) {
    const bool resized = token.text != token_.text;
    token_ = std::move(token);
    text_ = QString::fromStdString(token_.text);
    if (resized) {
        natural_ = naturalSize();
        updateGeometry();
    }
    updateEffect();
    update();
}

// The early return keeps a repeated call from starting the spring again. The motion sets out from
// the present hover_, so turning back midway does not jump.
void WordChipView::setHovered(bool hovered) {
    if (isHovered_ == hovered) return;
    isHovered_ = hovered;
    animateSpring(this, hoverMotion, hover_, hovered ? 1 : 0, kHoverSpring, [this](double value) {
        hover_ = value;
        moved();
    });
}

// This is a timed ease rather than a spring, and InOutQuad stays between its ends, so dim_ does
// not overshoot.
void WordChipView::setDeemphasized(bool deemphasized) {
    if (isDeemphasized_ == deemphasized) return;
    isDeemphasized_ = deemphasized;
    // A chip drawn for the first time starts at rest.
    animate(this, dimMotion, dim_, deemphasized ? 1 : 0, isVisible() ? kDimSeconds : 0, QEasingCurve::InOutQuad,
            [this](double value) {
                dim_ = value;
                moved();
            });
}

// Multiplies the look's own opacity when painting. The effect does not depend on it, so a repaint
// is enough.
void WordChipView::setOpacityFactor(double factor) {
    opacityFactor_ = factor;
    update();
}

// Rounded up, so that a fraction of a pixel is not cut from the word. Painting is clipped to the
// widget, hence the margin: a chip 80 wide at scale 1.05 grows by 4, which is 2 on each side.
QSize WordChipView::naturalSize() const {
    const QFontMetricsF metrics(font_);
    const double width =
        metrics.horizontalAdvance(text_) + 2 * ClickableWordView::kHorizontalPadding + 2 * kScaleMargin;
    const double height = metrics.height() + 2 * ClickableWordView::kVerticalPadding + 2 * kScaleMargin;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// A widget holds one graphics effect, and setting another deletes the one before. The glow is
// tested first, so a faded chip coming under the pointer swaps its blur for the glow. The cast
// gives null both for no effect and for the other kind, and then a new one is made. Below 0.05 the
// effect is removed, which spares a resting chip the detour through an offscreen picture.
void WordChipView::updateEffect() {
    // One effect at a time, kept while it only changes its radius.
    const ClickableWordAppearance look = drawnAppearance();
    if (look.glowRadius > 0.05) {
        auto* glow = dynamic_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
        if (!glow) {
            glow = new QGraphicsDropShadowEffect(this);
            setGraphicsEffect(glow);
        }
        glow->setColor(toQColor(look.glowColor));
        glow->setBlurRadius(look.glowRadius * 2);
        glow->setOffset(0, look.glowOffsetY);
    } else if (look.blurRadius > 0.05) {
        auto* blur = dynamic_cast<QGraphicsBlurEffect*>(graphicsEffect());
        if (!blur) {
            blur = new QGraphicsBlurEffect(this);
            setGraphicsEffect(blur);
        }
        blur->setBlurRadius(look.blurRadius);
    } else if (graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }
}

void WordChipView::paintEvent(QPaintEvent*) {
    latencytrace::mark("cue-painted");
    const ClickableWordAppearance look = drawnAppearance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity * opacityFactor_);
    // A word longer than the whole line is given the line's width and drawn
    // smaller to fit it, rather than cut off.
    const QSizeF natural = natural_;
    // A word 300 wide in a widget of 240 gets a fit of 0.8. The chip's box keeps its natural size
    // and is centred on the widget, so scaling about the centre brings both ends inside.
    const double fit = natural.width() > width() && natural.width() > 0 ? width() / natural.width() : 1.0;
    QRectF chip = QRectF(QPointF(0, 0), natural).adjusted(kScaleMargin, kScaleMargin, -kScaleMargin, -kScaleMargin);
    chip.moveCenter(QRectF(rect()).center());
    const QPointF centre = chip.center();
    // Moving the origin to the centre and back makes the chip scale about its middle; scaling
    // alone would push it away from the top left corner.
    painter.translate(centre);
    painter.scale(look.scale * fit, look.scale * fit);
    painter.translate(-centre);
    if (look.backgroundOpacity > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(look.backgroundOpacity)));
        painter.drawRoundedRect(chip, ClickableWordView::kCornerRadius, ClickableWordView::kCornerRadius);
    }
    if (look.idiomOutline) {
        // A pen draws half its width on each side of the path, so the path moves in by half to
        // keep the outline within the chip.
        const double half = ClickableWordView::kIdiomLineWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(toQColor(ClickableWordView::idiomOutlineColor()), ClickableWordView::kIdiomLineWidth));
        painter.drawRoundedRect(chip.adjusted(half, half, -half, -half), ClickableWordView::kCornerRadius,
                                ClickableWordView::kCornerRadius);
    }
    painter.setFont(font_);
    // The overlay's text shadow: black at 0.85, one point down.
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.85f));
    // Drawn first, so the word covers it. The painter's scale and opacity hold for both, so the
    // shadow shrinks and fades with its word.
    painter.drawText(chip.translated(0, 1), Qt::AlignCenter, text_);
    painter.setPen(toQColor(look.wordColor));
    painter.drawText(chip, Qt::AlignCenter, text_);
}

// Only reports: isHovered_ and the look wait for setHovered().
void WordChipView::enterEvent(QEnterEvent*) {
    if (callbacks_.onHover) callbacks_.onHover(token_, true);
}

void WordChipView::leaveEvent(QEvent*) {
    if (callbacks_.onHover) callbacks_.onHover(token_, false);
}

// The pressed look is timed, not tied to the button's release: it springs in, and a timer of
// kPressDuration (in seconds, hence the factor 1000) lets it go. The timer has the chip as its
// context, so it does not fire once the chip is deleted.
void WordChipView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    isPressed_ = true;
    const auto pressTo = [this](double target) {
        animateSpring(this, pressMotion, press_, target, kPressSpring, [this](double value) {
            press_ = value;
            moved();
        });
    };
    pressTo(1);
    // Each click has its own release (and the host its own tap).
    QTimer::singleShot(static_cast<int>(ClickableWordView::kPressDuration * 1000), this, [this, pressTo] {
        isPressed_ = false;
        pressTo(0);
    });
    // The handler runs last, when the press motion and its release are already set up.
    if (callbacks_.onPress) callbacks_.onPress(token_);
}

// ---- FlowBox ----------------------------------------------------------------------

FlowBox::FlowBox(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    // The measuring and placing below count no margins, so the style's default ones must be off.
    setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items but not the widgets in them, which belong to their parent widget.
FlowBox::~FlowBox() {
    for (QLayoutItem* item : items_) delete item;
}

void FlowBox::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowBox::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// The caller owns the item from here on, and the later items move down by one index.
QLayoutItem* FlowBox::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

namespace {
// Sizes come from the hints, not from the present geometry, so an earlier placement (a width cut
// to the row, or an empty box) does not affect the next. The order is that of items_.
std::vector<LayoutSize> childSizes(const std::vector<QLayoutItem*>& items) {
    std::vector<LayoutSize> sizes;
    for (QLayoutItem* item : items) {
        const QSize s = item->sizeHint();
        sizes.push_back({static_cast<double>(s.width()), static_cast<double>(s.height())});
    }
    return sizes;
}
}  // namespace

// Below 1 means no limit.
void FlowBox::setMaxRows(int rows) {
    maxRows_ = rows;
    invalidate();
}

void FlowBox::setCentred(bool centred) {
    centred_ = centred;
    invalidate();
}

// The index of the first item that is placed; those before it are left out, so the end of the text
// stays. An answer of 4 for ten items drops 0 to 3 and places 4 to 9 from the top.
std::size_t FlowBox::firstShown(int width) const {
    if (maxRows_ < 1) return 0;
    return FlowLayout::firstShownInRows(childSizes(items_), width, spacing_, maxRows_);
}

// Leaves out the same leading items as setGeometry(), so the height asked for is the height used.
int FlowBox::heightForWidth(int width) const {
    std::vector<LayoutSize> sizes = childSizes(items_);
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(firstShown(width)));
    return static_cast<int>(std::ceil(FlowLayout::arrange(sizes, width, spacing_).size.height));
}

// The width of everything on one row, counting a spacing after the last item too. Children of 30
// and 40 with a spacing of 4.5 give 79 where 74.5 would do; the spare room also covers the
// fraction the cast drops.
QSize FlowBox::sizeHint() const {
    double width = 0;
    for (QLayoutItem* item : items_) width += item->sizeHint().width() + spacing_;
    return {static_cast<int>(width), heightForWidth(static_cast<int>(width))};
}

// The widest and the tallest child, so one row at least; the full height for a given width comes
// from heightForWidth().
QSize FlowBox::minimumSize() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        width = std::max(width, item->sizeHint().width());
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void FlowBox::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::size_t first = firstShown(rect.width());
    std::vector<LayoutSize> sizes = childSizes(items_);
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(first));
    const auto arrangement = FlowLayout::arrange(sizes, rect.width(), spacing_);
    // A centred row moves right by half the room it leaves; its children
    // sit in the middle of its height.
    std::vector<double> shift(sizes.size(), 0), rowHeight(sizes.size(), 0);
    if (centred_) {
        // Finds each row as a run of equal y, which needs arrange() to give a row's items exactly
        // the same value. In a width of 200, a row ending at 140 moves right by 30, and a child 20
        // high in a row of 30 moves down by 5. A row wider than the rectangle stays at its left
        // edge.
        for (std::size_t start = 0; start < sizes.size();) {
            std::size_t end = start;
            double right = 0, height = 0;
            while (end < sizes.size() && arrangement.positions[end].y == arrangement.positions[start].y) {
                right = arrangement.positions[end].x + sizes[end].width;
                height = std::max(height, sizes[end].height);
                ++end;
            }
            for (std::size_t i = start; i < end; ++i) {
                shift[i] = std::max(0.0, (rect.width() - right) / 2);
                rowHeight[i] = height;
            }
            start = end;
        }
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i < first) {
            // An empty box rather than hide(): the item of a hidden widget reports a size of zero,
            // which would upset the next count of rows.
            items_[i]->setGeometry(QRect(rect.topLeft(), QSize(0, 0)));
            continue;
        }
        // The sizes and positions were computed without the dropped items, so their index starts
        // at `first`.
        const std::size_t k = i - first;
        const LayoutPoint p = arrangement.positions[k];
        const double down = centred_ ? (rowHeight[k] - sizes[k].height) / 2 : 0;
        // A child wider than the whole row gets the row's width.
        const QSize size = items_[i]->sizeHint();
        // A chip given less than its hint here draws itself smaller in its own paintEvent().
        items_[i]->setGeometry(
            QRect(QPoint(rect.x() + static_cast<int>(p.x + shift[k]), rect.y() + static_cast<int>(p.y + down)),
                  QSize(std::min(size.width(), std::max(1, rect.width())), size.height())));
    }
}

// ---- TranslationLineView ---------------------------------------------------------------

TranslationLineView::TranslationLineView(const QString& text, const QFont& font, QColor colour, QWidget* parent)
    : QLabel(text, parent), colour_(colour) {
    setFont(font);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TranslucentBackground);
    // Vertically the size hint is a minimum, so the layout does not squeeze lines away. A fresh
    // policy has height-for-width off, and without it the layout would not ask for the height
    // after wrapping.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// QLabel's setText is not virtual, so the fade runs only when called through this type. The same
// text returns early, so a redraw does not start the fade again. The new text is in place at once
// and brightens from 0.3.
void TranslationLineView::setText(const QString& text) {
    if (text == this->text()) return;
    QLabel::setText(text);
    if (isVisible()) fadeTo(0.3, 1, kTranslationChangeSeconds);
}

void TranslationLineView::fadeTo(double from, double to, double seconds) {
    animate(this, 0, from, to, seconds, QEasingCurve::InOutQuad, [this](double value) {
        fade_ = value;
        update();
    });
}

// Cuts the text into the lines to draw, for both the height and the painting. It breaks between
// words, and inside a word only when that word alone is too long. Empty text or no width gives no
// lines.
QStringList TranslationLineView::linesAt(int width) const {
    QStringList lines;
    const QString all = text();
    if (all.isEmpty() || width <= 0) return lines;
    QTextLayout layout(all, font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line's length is known only once its width is set.
        line.setLineWidth(width);
        if (lines.size() == kMaxLines - 1) {
            // The last line takes the rest, elided at its end.
            const QString rest = all.mid(line.textStart()).trimmed();
            lines << QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // The space at a break would otherwise count in the line's width and push it off centre.
        lines << all.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

namespace {
// The height of `lines` text lines, with a pixel for the shadow below.
int linesHeight(const QFont& font, qsizetype lines) {
    const QFontMetricsF metrics(font);
    if (lines <= 0) return 0;
    // The first line takes the font's height, each further one the line spacing: a height of 20
    // and a spacing of 22.5 give 42.5 for two lines, so 43, and 44 with the shadow's pixel.
    return static_cast<int>(std::ceil(metrics.height() + static_cast<double>(lines - 1) * metrics.lineSpacing())) + 1;
}
}  // namespace

// Empty text still takes one line's height, so a one-line translation that arrives later does not
// move its neighbours.
int TranslationLineView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return linesHeight(font(), std::max<qsizetype>(1, linesAt(width - m.left() - m.right()).size())) + m.top() +
           m.bottom();
}

QSize TranslationLineView::sizeHint() const {
    const QMargins m = contentsMargins();
    // One line as long as the text: the layout narrows it to the room there is.
    const int width =
        static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

// Hardly any width, so a long translation does not widen the overlay; it wraps instead.
QSize TranslationLineView::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 1, linesHeight(font(), 1) + m.top() + m.bottom()};
}

// QLabel's own painting is not called, or the text would be drawn twice.
void TranslationLineView::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect();
    const QStringList lines = linesAt(area.width());
    if (lines.isEmpty()) return;
    QPainter painter(this);
    painter.setOpacity(std::clamp(fade_, 0.0, 1.0));
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const double block = metrics.height() + static_cast<double>(lines.size() - 1) * metrics.lineSpacing();
    // Centres the lines, leaving out the shadow's pixel: an area 60 high with a block of 43 starts
    // 8 down. Where the area is too low, the lines start at its top.
    double top = area.top() + std::max(0.0, (area.height() - 1 - block) / 2);
    for (const QString& line : lines) {
        const QRectF box(area.left(), top, area.width(), metrics.height());
        // The overlay's text shadow: black at 0.85, one point down.
        painter.setPen(QColor::fromRgbF(0, 0, 0, 0.85f));
        painter.drawText(box.translated(0, 1), Qt::AlignHCenter | Qt::AlignTop, line);
        painter.setPen(colour_);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, line);
        top += metrics.lineSpacing();
    }
}

// ---- SpinnerView and RoundedBackdrop ---------------------------------------------------

SpinnerView::SpinnerView(int diameter, QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {
    setFixedSize(diameter, diameter);
    // Twelve steps of 80 ms make a turn of 0.96 s.
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    timer_.start();
}

void SpinnerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double radius = width() / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor c = tint_;
        // Adding 12 keeps the remainder from going negative. At step 3, spoke 3 has 0.2 of the
        // tint's alpha and spoke 2, the brightest, all of it; the next step moves both on by one.
        c.setAlphaF(static_cast<float>(tint_.alphaF() * (0.2 + 0.8 * ((i + 12 - step_) % 12) / 11.0)));
        painter.setPen(QPen(c, std::max(1.5, radius / 5), Qt::SolidLine, Qt::RoundCap));
        const double angle = i * M_PI / 6;
        // The spoke ends at 0.9 of the radius because the round cap of a pen radius / 5 wide adds
        // the last tenth.
        painter.drawLine(centre + QPointF(std::cos(angle), std::sin(angle)) * radius * 0.5,
                         centre + QPointF(std::cos(angle), std::sin(angle)) * radius * 0.9);
    }
}

RoundedBackdrop::RoundedBackdrop(QColor fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {}

void RoundedBackdrop::setOutline(QColor outline, double width) {
    outline_ = outline;
    outlineWidth_ = width;
    update();
}

void RoundedBackdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double half = outlineWidth_ / 2;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    // A radius above half the height is cut to it: 16 on a box 20 high becomes 10, which gives
    // round ends.
    const double radius = std::min(radius_, box.height() / 2);
    painter.setBrush(fill_);
    // A pen of width 0 still draws a line one pixel wide, so no outline needs NoPen.
    painter.setPen(outlineWidth_ > 0 ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
    painter.drawRoundedRect(box, radius, radius);
}

}  // namespace tessarine::ui
