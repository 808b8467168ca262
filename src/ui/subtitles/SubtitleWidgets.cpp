#include "ui/subtitles/SubtitleWidgets.h"

#include "subtitles/SubtitleLayout.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tessarine::ui {

QString cjkFamily(std::string_view language) {
    if (language == "ja") return QStringLiteral("Noto Sans CJK JP");
    if (language == "zh") return QStringLiteral("Noto Sans CJK SC");
    if (language == "ko") return QStringLiteral("Noto Sans CJK KR");
    return {};
}

QFont subtitleFont(double pixelSize, QFont::Weight weight, std::string_view language) {
    QFont font;
    const QString cjk = cjkFamily(language);
    QStringList families;
    if (!cjk.isEmpty()) families << cjk;
    families << font.family() << QStringLiteral("Noto Sans") << QStringLiteral("Noto Color Emoji");
    font.setFamilies(families);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

QColor toQColor(const Color& color, QColor fallback) {
    if (!color.components || color.components->size() < 3) return fallback;
    const auto& c = *color.components;
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                            static_cast<float>(c.size() > 3 ? std::clamp(c[3], 0.0, 1.0) : 1.0));
}

QColor toQColor(const ChipColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

// ---- WordChipView -------------------------------------------------------------------

namespace {
// Room around the chip for its 1.05 scale.
constexpr int kScaleMargin = 2;
}  // namespace

WordChipView::WordChipView(ClickableToken token, double fontSize, std::string language, Callbacks callbacks,
                           QWidget* parent)
    : QWidget(parent),
      token_(std::move(token)),
      fontSize_(fontSize),
      language_(std::move(language)),
      callbacks_(std::move(callbacks)),
      font_(subtitleFont(fontSize, QFont::DemiBold, language_)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

ClickableWordAppearance WordChipView::appearance() const {
    return ClickableWordView::appearance(token_, isHovered_, isPressed_, isDeemphasized_);
}

void WordChipView::setHovered(bool hovered) {
    if (isHovered_ == hovered) return;
    isHovered_ = hovered;
    updateEffect();
    update();
}

void WordChipView::setDeemphasized(bool deemphasized) {
    if (isDeemphasized_ == deemphasized) return;
    isDeemphasized_ = deemphasized;
    updateEffect();
    update();
}

void WordChipView::setOpacityFactor(double factor) {
    opacityFactor_ = factor;
    update();
}

QSize WordChipView::sizeHint() const {
    const QFontMetricsF metrics(font_);
    const double width = metrics.horizontalAdvance(QString::fromStdString(token_.text)) +
                         2 * ClickableWordView::kHorizontalPadding + 2 * kScaleMargin;
    const double height = metrics.height() + 2 * ClickableWordView::kVerticalPadding + 2 * kScaleMargin;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void WordChipView::updateEffect() {
    const ClickableWordAppearance look = appearance();
    if (look.glowRadius > 0) {
        auto* glow = new QGraphicsDropShadowEffect(this);
        glow->setColor(toQColor(look.glowColor));
        glow->setBlurRadius(look.glowRadius * 2);
        glow->setOffset(0, look.glowOffsetY);
        setGraphicsEffect(glow);
    } else if (look.blurRadius > 0) {
        auto* blur = new QGraphicsBlurEffect(this);
        blur->setBlurRadius(look.blurRadius);
        setGraphicsEffect(blur);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void WordChipView::paintEvent(QPaintEvent*) {
    const ClickableWordAppearance look = appearance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity * opacityFactor_);
    const QRectF chip = QRectF(rect()).adjusted(kScaleMargin, kScaleMargin, -kScaleMargin, -kScaleMargin);
    const QPointF centre = chip.center();
    painter.translate(centre);
    painter.scale(look.scale, look.scale);
    painter.translate(-centre);
    if (look.backgroundOpacity > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(look.backgroundOpacity)));
        painter.drawRoundedRect(chip, ClickableWordView::kCornerRadius, ClickableWordView::kCornerRadius);
    }
    if (look.idiomOutline) {
        const double half = ClickableWordView::kIdiomLineWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(toQColor(ClickableWordView::idiomOutlineColor()), ClickableWordView::kIdiomLineWidth));
        painter.drawRoundedRect(chip.adjusted(half, half, -half, -half), ClickableWordView::kCornerRadius,
                                ClickableWordView::kCornerRadius);
    }
    painter.setFont(font_);
    // The overlay's text shadow: black at 0.85, one point down.
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.85f));
    painter.drawText(chip.translated(0, 1), Qt::AlignCenter, QString::fromStdString(token_.text));
    painter.setPen(toQColor(look.wordColor));
    painter.drawText(chip, Qt::AlignCenter, QString::fromStdString(token_.text));
}

void WordChipView::enterEvent(QEnterEvent*) {
    if (callbacks_.onHover) callbacks_.onHover(true);
}

void WordChipView::leaveEvent(QEvent*) {
    if (callbacks_.onHover) callbacks_.onHover(false);
}

void WordChipView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    isPressed_ = true;
    update();
    // Each click has its own release and its own tap.
    QPointer<WordChipView> self(this);
    auto onTap = callbacks_.onTap;
    QTimer::singleShot(static_cast<int>(ClickableWordView::kPressDuration * 1000), this, [self, onTap] {
        if (!self) return;
        self->isPressed_ = false;
        self->update();
        if (onTap) onTap();
    });
}

// ---- FlowBox ----------------------------------------------------------------------

FlowBox::FlowBox(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowBox::~FlowBox() {
    for (QLayoutItem* item : items_) delete item;
}

void FlowBox::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowBox::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowBox::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

namespace {
std::vector<LayoutSize> childSizes(const std::vector<QLayoutItem*>& items) {
    std::vector<LayoutSize> sizes;
    for (QLayoutItem* item : items) {
        const QSize s = item->sizeHint();
        sizes.push_back({static_cast<double>(s.width()), static_cast<double>(s.height())});
    }
    return sizes;
}
}  // namespace

int FlowBox::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(FlowLayout::arrange(childSizes(items_), width, spacing_).size.height));
}

QSize FlowBox::sizeHint() const {
    double width = 0;
    for (QLayoutItem* item : items_) width += item->sizeHint().width() + spacing_;
    return {static_cast<int>(width), heightForWidth(static_cast<int>(width))};
}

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
    const auto arrangement = FlowLayout::arrange(childSizes(items_), rect.width(), spacing_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const LayoutPoint p = arrangement.positions[i];
        items_[i]->setGeometry(QRect(QPoint(rect.x() + static_cast<int>(p.x), rect.y() + static_cast<int>(p.y)),
                                     items_[i]->sizeHint()));
    }
}

// ---- SpinnerView and RoundedBackdrop ---------------------------------------------------

SpinnerView::SpinnerView(int diameter, QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {
    setFixedSize(diameter, diameter);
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
        c.setAlphaF(static_cast<float>(tint_.alphaF() * (0.2 + 0.8 * ((i + 12 - step_) % 12) / 11.0)));
        painter.setPen(QPen(c, std::max(1.5, radius / 5), Qt::SolidLine, Qt::RoundCap));
        const double angle = i * M_PI / 6;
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
    const double radius = std::min(radius_, box.height() / 2);
    painter.setBrush(fill_);
    painter.setPen(outlineWidth_ > 0 ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
    painter.drawRoundedRect(box, radius, radius);
}

}  // namespace tessarine::ui
