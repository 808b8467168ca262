/*
 * Shows a sample subtitle over a painted backdrop, with a slider and colour buttons to change it.
 * The controls send the user's choices to the view model, and render() brings its state back to
 * the preview, the slider, the swatches and the well. The small widget classes here do their own
 * painting: their setters store a value and ask for a repaint. The header knows them only by their
 * Qt base classes, so render() casts them back to the types that the constructor created.
 */
#include "ui/player/AppearancePopoverView.h"

#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tessarine::ui {

// Reads the components as red, green, blue and alpha. Missing ones become 0, except alpha, which
// becomes 1: no components at all give opaque black, and {0.5, 0.2} gives red 0.5, green 0.2, blue
// 0 and full opacity.
QColor toQColor(const Color& c) {
    // value_or() returns a temporary vector; binding it to this const reference keeps it alive to
    // the end of the function.
    const auto& v = c.components.value_or(std::vector<double>{});
    const auto at = [&v](std::size_t i, double fallback) { return i < v.size() ? v[i] : fallback; };
    return QColor::fromRgbF(static_cast<float>(at(0, 0)), static_cast<float>(at(1, 0)), static_cast<float>(at(2, 0)),
                            static_cast<float>(at(3, 1)));
}

// The reverse of toQColor(): a valid colour always gives four components, alpha last. An invalid
// one gives a default Color.
Color fromQColor(const QColor& qc) {
    if (!qc.isValid()) return Color{};
    // A QColor may hold HSV or another model, so it is converted once before its channels are
    // read.
    const QColor rgb = qc.toRgb();
    return Color{std::vector<double>{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()}};
}

namespace {

// The gradient stands for a video frame behind the subtitle.
class PreviewView final : public QWidget {
public:
    PreviewView() { setFixedHeight(64); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        // Runs from corner to corner of the present rectangle, so it follows the widget's width.
        // The sample label is a child and is painted on top.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.35f, 0.45f, 0.55f));
        gradient.setColorAt(1, QColor::fromRgbF(0.75f, 0.6f, 0.4f));
        p.fillPath(clip, gradient);
    }
};

// A sample subtitle on the backdrop colour at the backdrop's opacity.
class SampleLabel final : public QLabel {
public:
    SampleLabel() : QLabel(QStringLiteral("Look at this.")) {
        setFont(sizedFont(15, QFont::Medium));
        setTextColor(this, Qt::white);
        // The backdrop fills the whole label, so these margins are what shows of it around the
        // text.
        setContentsMargins(12, 6, 12, 6);
    }
    void setBackdrop(QColor c) {
        backdrop_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel::paintEvent() opens its own: a
            // widget can have only one active painter at a time. The backdrop goes first so that
            // the text lands on top of it.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(shape, backdrop_);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor backdrop_;
};

// A preset: a 26-point disc with a faint outline and, when it is the stored
// colour, an accent ring 3 points outside it (2 wide).
class SwatchButton final : public QPushButton {
public:
    SwatchButton() {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // 34 by 34: the disc's 26 plus 4 on each side, which leaves room for the ring whether or
        // not it is drawn, so selecting a swatch moves nothing.
        setFixedSize(26 + 2 * 4, 26 + 2 * 4);
    }
    void setSwatch(const AppearancePopoverViewModel::Swatch& swatch) {
        fill_ = toQColor(swatch.fill);
        ring_ = swatch.hasRing;
        setToolTip(qstr(swatch.name));
        update();
    }
    bool hasRing() const { return ring_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(4, 4, 26, 26);
        p.setPen(QPen(QColor(255, 255, 255, 64), 1));
        p.setBrush(fill_);
        p.drawEllipse(disc);
        if (ring_) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(color(NamedColor::accent), 2));
            // The ring's outline runs from 1 to 33, and its pen of 2 reaches 1 to either side, so
            // it touches the edges at 0 and 34 without being cut.
            p.drawEllipse(disc.adjusted(-3, -3, 3, 3));
        }
    }

private:
    QColor fill_;
    bool ring_ = false;
};

// The colour picker's well: the current colour; opens the system colour
// dialog without opacity.
class ColorWell final : public QPushButton {
public:
    ColorWell() {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(36, 26);
    }
    void setColor(QColor c) {
        color_ = c;
        update();
    }
    QColor colorValue() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color(NamedColor::gray, 0.6), 1));
        p.setBrush(color_);
        // Drawn one unit inside the edges so that the outline is not clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }

private:
    QColor color_;
};

}  // namespace

AppearancePopoverView::AppearancePopoverView(AppearancePopoverViewModel& model, QWidget* parent)
    : ViewModelView(model, parent) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    // Keeps the widget's minimum size at what the layout needs.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setSpacing(14);

    auto* preview = new PreviewView;
    preview_ = preview;
    auto* previewLayout = new QHBoxLayout(preview);
    sample_ = new SampleLabel;
    previewLayout->addWidget(sample_, 0, Qt::AlignCenter);
    column->addWidget(preview);

    auto* transparency = new QVBoxLayout;
    transparency->setSpacing(6);
    auto* title = makeText("Fond des sous-titres", TextStyle::subheadline);
    title->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    transparency->addWidget(title);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(8);
    sliderRow->addWidget(makeText("Opaque", TextStyle::caption, NamedColor::secondaryText));
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, 20);  // steps of 0.05
    slider_->setPageStep(1);
    // Whole numbers are multiplied before the division, so step 3 gives exactly the double 0.15,
    // where 3 * 0.05 would give slightly more. The value grows towards the "Transparent" end: step
    // 0 is "Opaque".
    connect(slider_, &QSlider::valueChanged, this, [this](int step) { viewModel().setOpacity(step * 5 / 100.0); });
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(makeText("Transparent", TextStyle::caption, NamedColor::secondaryText));
    transparency->addLayout(sliderRow);
    column->addLayout(transparency);

    auto* colours = new QVBoxLayout;
    colours->setSpacing(6);
    auto* colourTitle = makeText("Couleur", TextStyle::subheadline);
    colourTitle->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    colours->addWidget(colourTitle);
    auto* swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(0);  // each swatch carries 4 points around its disc for the ring: 8 between discs
    for (std::size_t i = 0; i < AppearancePopoverViewModel::kPresets.size(); ++i) {
        auto* swatch = new SwatchButton;
        // The index is captured by value; it is the preset's place in kPresets and the swatch's
        // place in swatches_.
        connect(swatch, &QPushButton::clicked, this, [this, i] { viewModel().choosePreset(i); });
        swatches_.push_back(swatch);
        swatchRow->addWidget(swatch);
    }
    auto* well = new ColorWell;
    picker_ = well;
    picker_->setToolTip(QStringLiteral("Autre couleur"));
    // getColor() blocks until the dialog closes and returns an invalid colour when it is
    // cancelled, in which case nothing is sent. The well's own colour changes only through
    // render().
    connect(well, &QPushButton::clicked, this, [this, well] {
        const QColor chosen = QColorDialog::getColor(well->colorValue(), this, QStringLiteral("Autre couleur"));
        if (chosen.isValid()) viewModel().setPickerColor(fromQColor(chosen));
    });
    swatchRow->addWidget(well);
    swatchRow->addStretch(1);
    colours->addLayout(swatchRow);
    column->addLayout(colours);

    bind();
}

// Writes the state into the widgets without sending anything back to the view model.
void AppearancePopoverView::render(const AppearancePopoverViewModel::State& s) {
    QColor backdrop = toQColor(s.backdrop);
    // Replaces whatever alpha the backdrop colour carried: the opacity comes from its own field of
    // the state, held between 0 and 1.
    backdrop.setAlphaF(static_cast<float>(std::clamp(s.backdropOpacity, 0.0, 1.0)));
    static_cast<SampleLabel*>(sample_)->setBackdrop(backdrop);
    {
        // Without the blocker, rounding to a step would overwrite the stored value: 0.47 * 20 =
        // 9.4 goes to step 9, and valueChanged would then send 0.45 to the view model.
        const QSignalBlocker block(slider_);
        slider_->setValue(static_cast<int>(std::lround(std::clamp(s.windowOpacity, 0.0, 1.0) * 20)));
    }
    // Swatches and states are matched by index, up to the shorter of the two lists. The cast holds
    // because the constructor puts nothing but SwatchButton objects in swatches_.
    for (std::size_t i = 0; i < swatches_.size() && i < s.swatches.size(); ++i)
        static_cast<SwatchButton*>(swatches_[i])->setSwatch(s.swatches[i]);
    static_cast<ColorWell*>(picker_)->setColor(toQColor(s.pickerColor));
}

}  // namespace tessarine::ui
