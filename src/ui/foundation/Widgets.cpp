/*
 * Builds and paints the basic controls the screens are assembled from. Labels and dividers get
 * their colours through palettes, rounded boxes paint their own background, and buttons are
 * coloured by a style sheet. A spinner and a busy button both step a phase from 0 to 7 on a 100 ms
 * timer and take each picture from spinnerPixmap(). In a button, a new label, a busy label or a
 * change of enabled state or palette ends in redrawIcon(), which picks spinner, symbol or no icon
 * from the stored state.
 */
#include "ui/foundation/Widgets.h"

#include "ui/foundation/Symbol.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tessarine::ui {

// The length is passed along, so the view needs no terminating zero; the result is a copy that may
// outlive it.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* makeText(std::string_view text, TextStyle style, NamedColor color, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(qstr(text), parent);
    // Without this, QLabel guesses the format, and a text that looks like markup would be shown as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font(style));
    label->setAlignment(alignment);
    // The qualifier is needed because the parameter `color` hides the function of that name.
    setTextColor(label, ui::color(color));
    return label;
}

// Works on a copy of the label's palette and sets it back, so the other colour roles stay as they
// were.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // The line is the widget's own filled background, one pixel high; without the fill the Window
    // colour would not be painted.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color(NamedColor::primaryText, 0.12));
    line->setPalette(palette);
    return line;
}

// Reorders the values for QMargins, which takes left, top, right, bottom: edges(1, 2, 3, 4) gives
// left 2, top 1, right 4, bottom 3.
QMargins edges(int top, int leading, int bottom, int trailing) { return QMargins(leading, top, trailing, bottom); }

RoundedBox::RoundedBox(QColor background, int cornerRadius, int spacing, QWidget* parent, int padding)
    : QFrame(parent), background_(background), radius_(cornerRadius), column_(new QVBoxLayout(this)) {
    column_->setSpacing(spacing);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setAlignment(Qt::AlignTop);
}

void RoundedBox::setBackground(QColor background) {
    background_ = background;
    update();
}

void RoundedBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    // Filled before the base class paints, so that anything QFrame draws lies above the
    // background.
    painter.fillPath(path, background_);
    QFrame::paintEvent(event);
}

// `content_` must stay declared before `column_`, which is built on it. The layout exists before
// setWidget(), as QScrollArea requires, and setWidget() then takes ownership of the content.
ScrollColumn::ScrollColumn(int spacing, QMargins margins, QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), column_(new QVBoxLayout(content_)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column_->setSpacing(spacing);
    column_->setContentsMargins(margins);
    column_->setAlignment(Qt::AlignTop);
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(content_);
}

QPixmap textPicture(const QString& text, const QFont& font, const QColor& color, const QSize& size,
                    qreal devicePixelRatio) {
    // The key holds every input that changes the picture, including the colour's alpha; an input
    // left out would make different pictures share one entry.
    const QString key = QStringLiteral("tessarine-text:%1:%2:%3:%4x%5@%6")
                            .arg(text, font.key(), color.name(QColor::HexArgb))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    // A size of 20 by 10 at ratio 1.5 gives 30 by 15 real pixels. The minimum of 1 by 1 avoids a
    // null pixmap, which cannot be painted on.
    picture = QPixmap((QSizeF(size) * devicePixelRatio).toSize().expandedTo(QSize(1, 1)));
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the picture is copied into the cache.
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
    }
    QPixmapCache::insert(key, picture);
    return picture;
}

// Draws eight spokes in real pixels and sets the ratio last; set earlier, it would scale the
// coordinates a second time. For 16 pixels at ratio 2 the canvas is 32 wide, the centre 16, and
// the spokes run from radius 7.68 to 14.72.
QPixmap spinnerPixmap(int pixels, const QColor& color, int phase, qreal devicePixelRatio) {
    const int device = qMax(1, qRound(pixels * devicePixelRatio));
    QPixmap canvas(device, device);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    const double center = device / 2.0;
    const double outer = device * 0.46;
    const double inner = device * 0.24;
    QPen pen;
    pen.setWidthF(qMax(1.0, device * 0.1));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 8; ++i) {
        // Spoke 0 points straight up (-90 degrees) and spoke 2 to the right, so the numbers run
        // clockwise, as y grows downwards.
        const double angle = (i * 45.0 - 90.0) * M_PI / 180.0;
        QColor spoke = color;
        // Adding 8 keeps the remainder from going negative for phases 0 to 7. At phase 2, spoke 2
        // has age 0 and full alpha, spoke 1 has age 1 and 0.89 of it, and spoke 3 has age 7 and
        // 0.23.
        const int age = (phase - i + 8) % 8;  // 0: the brightest spoke
        spoke.setAlphaF(static_cast<float>(color.alphaF() * (1.0 - age * 0.11)));
        pen.setColor(spoke);
        painter.setPen(pen);
        painter.drawLine(QPointF(center + inner * std::cos(angle), center + inner * std::sin(angle)),
                         QPointF(center + outer * std::cos(angle), center + outer * std::sin(angle)));
    }
    painter.end();
    canvas.setDevicePixelRatio(devicePixelRatio);
    return canvas;
}

Spinner::Spinner(int pixels, QWidget* parent) : QWidget(parent), pixels_(pixels) {
    setFixedSize(pixels_, pixels_);
    // Eight steps of 100 ms make one turn in 0.8 s. The timer is not started here but in
    // showEvent().
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        update();
    });
}

QSize Spinner::sizeHint() const { return {pixels_, pixels_}; }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, spinnerPixmap(pixels_, color(NamedColor::secondaryText), phase_, devicePixelRatioF()));
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }
// Hiding stops the timer but keeps `phase_`, so the spinner goes on from the same position when
// shown again.
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

namespace {

int heightOf(ControlSize size) {
    switch (size) {
        case ControlSize::small: return 20;
        case ControlSize::regular: return 24;
        case ControlSize::large: return 30;
    }
    return 24;
}

int iconPixels(ControlSize size) { return size == ControlSize::small ? 12 : 15; }

QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

}  // namespace

ActionButton::ActionButton(ButtonStyle style, ControlSize size, QWidget* parent)
    : QPushButton(parent), style_(style), size_(size) {
    setFont(ui::font(size == ControlSize::small ? TextStyle::subheadline : TextStyle::body));
    setMinimumHeight(heightOf(size));
    setCursor(Qt::PointingHandCursor);
    applyStyle();
    spin_.setInterval(100);
    QObject::connect(&spin_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        redrawIcon();
    });
}

void ActionButton::setLabel(std::string_view symbolName, std::string_view title) {
    // redrawIcon() reads `busy_` and `symbol_`, so both are set before it runs.
    busy_ = false;
    spin_.stop();
    symbol_ = std::string(symbolName);
    setText(qstr(title));
    redrawIcon();
}

void ActionButton::setBusyLabel(std::string_view title) {
    // `symbol_` is left alone while busy; the timer then redraws the icon until setLabel() stops
    // it.
    busy_ = true;
    setText(qstr(title));
    redrawIcon();
    spin_.start();
}

void ActionButton::setFullWidth(bool fullWidth) {
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ActionButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The icon is a picture with its colour already drawn in, so it has to be made again when
    // contentColor() may have changed.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) redrawIcon();
}

QColor ActionButton::contentColor() const {
    QColor c = style_ == ButtonStyle::prominent ? color(NamedColor::white) : color(NamedColor::primaryText);
    if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.5f);
    return c;
}

void ActionButton::redrawIcon() {
    const int pixels = iconPixels(size_);
    if (busy_) {
        // The spinner is drawn at 0.8 of the symbol size with 4 px after it.
        const int spinner = qRound(pixels * 0.8);
        QPixmap icon(QSize(spinner + 4, spinner) * devicePixelRatioF());
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.drawPixmap(0, 0, spinnerPixmap(spinner, contentColor(), phase_, devicePixelRatioF()));
        painter.end();
        icon.setDevicePixelRatio(devicePixelRatioF());
        setIcon(QIcon(icon));
        // A small button has 12 * 0.8 = 9.6, rounded to 10, so its icon is 14 by 10; the other
        // sizes give 12 and 16 by 12.
        setIconSize(QSize(spinner + 4, spinner));
    } else if (!symbol_.empty()) {
        setIcon(QIcon(symbolPixmap(symbol_, pixels, contentColor(), devicePixelRatioF())));
        setIconSize(QSize(pixels, pixels));
    } else {
        // Clears a spinner or symbol left from an earlier label.
        setIcon(QIcon());
    }
}

// Each arg() call fills the lowest numbers still open, so the calls must follow the numbering, not
// the places in the sheet: in the prominent style %5 comes last although %2 stands after %4.
void ActionButton::applyStyle() {
    const int radius = size_ == ControlSize::small ? 5 : 6;
    const int padding = size_ == ControlSize::large ? 16 : (size_ == ControlSize::regular ? 12 : 8);
    QString sheet;
    switch (style_) {
        case ButtonStyle::prominent: {
            const QColor accent = color(NamedColor::accent);
            sheet = QStringLiteral(
                        "QPushButton{background:%1;color:white;border:none;border-radius:%3px;padding:0 %4px;}"
                        "QPushButton:pressed{background:%2;}"
                        "QPushButton:disabled{background:%5;color:rgba(255,255,255,0.7);}")
                        .arg(rgba(accent), rgba(accent.darker(125)))
                        .arg(radius)
                        .arg(padding)
                        .arg(rgba(color(NamedColor::accent, 0.45)));
            break;
        }
        case ButtonStyle::bordered:
            sheet = QStringLiteral(
                        "QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:%4px;padding:0 %5px;}"
                        "QPushButton:pressed{background:%6;}"
                        "QPushButton:disabled{color:%7;}")
                        .arg(rgba(color(NamedColor::primaryText, 0.05)), rgba(color(NamedColor::primaryText)),
                             rgba(color(NamedColor::primaryText, 0.18)))
                        .arg(radius)
                        .arg(padding)
                        .arg(rgba(color(NamedColor::primaryText, 0.12)), rgba(color(NamedColor::secondaryText)));
            break;
        // Has no placeholders, so the radius and padding chosen above do not apply to this style.
        case ButtonStyle::plain:
            sheet = QStringLiteral("QPushButton{background:transparent;border:none;padding:0;text-align:left;}");
            break;
    }
    setStyleSheet(sheet);
}

}  // namespace tessarine::ui
