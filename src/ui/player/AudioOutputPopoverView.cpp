/*
 * Shows the routing switch, the output devices and any warning or error, and passes the user's
 * clicks to the view model. The constructor builds the fixed parts once; render() updates those in
 * place but rebuilds the device list each time, because a DeviceRowButton takes its look from its
 * constructor. The routing switch does not keep the position a click gives it: it goes back to the
 * view model's state and moves when a render says so. Showing the widget also notifies the view
 * model.
 */
#include "ui/player/AudioOutputPopoverView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tessarine::ui {
namespace {

// A label at a pixel size given outright, where makeText() takes a named text style.
QLabel* sized(std::string_view text, int pixels, QFont::Weight weight, NamedColor c = NamedColor::primaryText) {
    auto* label = new QLabel(qstr(text));
    label->setFont(sizedFont(pixels, weight));
    setTextColor(label, color(c));
    return label;
}

// A row of a symbol and a caption on a tinted rounded box.
ShapeBox* noticeRow(std::string_view symbol, NamedColor tint, QLabel*& text, std::string_view message) {
    auto* box = new ShapeBox(6);
    box->setColors(color(tint, 0.1));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(new SymbolView(symbol, pixelSize(TextStyle::caption) + 2, color(tint)), 0, Qt::AlignTop);
    // Handed back through the reference parameter, so that a caller whose message changes can set
    // it later without searching the box.
    text = makeText(message, TextStyle::caption, tint);
    row->addWidget(text, 1);
    return box;
}

// One line of text, cut with "…" when it has no room (the device names).
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QString text) : full_(std::move(text)) {
        // With the width hint ignored here and a minimum width of 0 below, a long name cannot
        // widen the row. It also means that the setText() in resizeEvent() asks for no other
        // width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cut from the full name each time, not from the text shown, so that a label made wider
        // gets its letters back.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// The switch of a settings row: a pill with a knob.
class SwitchBox final : public QCheckBox {
public:
    SwitchBox() {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(38, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // In the 38 by 22 box the track is 36 by 20, starting at (1, 1). The knob's diameter is 20
        // - 4 = 16, and its left edge is at 3 when off and at 37 - 2 - 16 = 19 when on, so a gap
        // of 2 remains on either side.
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? color(NamedColor::accent) : color(NamedColor::gray, 0.4));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const double d = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    }
    // A QCheckBox by default takes clicks only over the indicator and text of its style, which
    // this class does not draw; here the whole pill counts.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

// Keeps its own copy of the row, so it does not depend on the state it was made from. The symbol's
// colour and the checkmark are settled here and do not follow a later selection.
DeviceRowButton::DeviceRowButton(const AudioOutputPopoverViewModel::DeviceRow& row, QWidget* parent)
    : QPushButton(parent), row_(row) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    auto* symbol =
        new SymbolView(row.iconName, 14, color(row.isSelected ? NamedColor::blue : NamedColor::secondaryText));
    symbol->setFrameWidth(20);
    layout->addWidget(symbol);
    auto* name = new ElidedLabel(qstr(row.name));
    name->setFont(sizedFont(12));
    setTextColor(name, color(NamedColor::primaryText));
    layout->addWidget(name, 1);
    if (row.isSelected) layout->addWidget(new SymbolView("checkmark", 12, color(NamedColor::blue)));
    // Lets clicks on the symbol or the name reach the button itself. It has to come after the last
    // child is added, since findChildren() finds only those already there.
    for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A QPushButton works out its size from its own text and icon, not from a layout inside it, so
    // the layout's height is set as the minimum.
    setMinimumHeight(layout->sizeHint().height());
}

// Does not call the base class, so no button frame is drawn. An unselected row paints nothing
// itself, and its child widgets still show.
void DeviceRowButton::paintEvent(QPaintEvent*) {
    if (!row_.isSelected) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, color(NamedColor::blue, 0.1));
}

AudioOutputPopoverView::AudioOutputPopoverView(AudioOutputPopoverViewModel& model, QWidget* parent)
    : ViewModelView(model, parent) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* headline = new QLabel(QStringLiteral("Sortie audio"));
    headline->setFont(ui::font(TextStyle::headline));
    header->addWidget(headline);
    header->addStretch(1);
    refresh_ = new QPushButton;
    refresh_->setFlat(true);
    refresh_->setCursor(Qt::PointingHandCursor);
    refresh_->setIcon(
        QIcon(symbolPixmap("arrow.clockwise", 12, color(NamedColor::secondaryText), devicePixelRatioF())));
    refresh_->setIconSize(QSize(12, 12));
    refresh_->setToolTip(QStringLiteral("Actualiser la liste"));
    connect(refresh_, &QPushButton::clicked, this, [this] { viewModel().refresh(); });
    header->addWidget(refresh_);
    column->addLayout(header);

    routingBox_ = new ShapeBox(8);
    auto* routingRow = new QHBoxLayout(routingBox_);
    routingRow->setContentsMargins(10, 10, 10, 10);
    routingRow->setSpacing(12);
    routingSymbol_ = new SymbolView("circle", 20, color(NamedColor::secondaryText));
    routingRow->addWidget(routingSymbol_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(sized("Routage Tessarine", 13, QFont::DemiBold));
    routingDetail_ = sized("", 11, QFont::Normal, NamedColor::secondaryText);
    routingDetail_->setWordWrap(true);
    routingDetail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(routingDetail_);
    routingRow->addLayout(texts, 1);
    // The two lines together at their own height, never spread apart.
    routingRow->setAlignment(texts, Qt::AlignVCenter);
    spinner_ = new Spinner(14);
    routingRow->addWidget(spinner_);
    switch_ = new SwitchBox;
    // Uses clicked, which setChecked() does not emit, so only a user's action makes a request. The
    // box has already flipped when this runs: if routing is off, a click gives on = true, the box
    // is set back to off, and true is sent on. The switch then turns on when a render reports
    // routing as enabled.
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) {
        {
            const QSignalBlocker block(switch_);
            switch_->setChecked(viewModel().state().isRoutingEnabled);  // shows the manager's state only
        }
        viewModel().setRoutingEnabled(on);
    });
    routingRow->addWidget(switch_);
    column->addWidget(routingBox_);

    // noticeRow() needs somewhere to put its label, but this caption is fixed, so the pointer is
    // not kept. The error row below keeps its own in errorText_.
    QLabel* unused = nullptr;
    driverWarning_ =
        noticeRow("exclamationmark.triangle.fill", NamedColor::orange, unused, "Driver Tessarine Audio non installé");
    column->addWidget(driverWarning_);
    column->addWidget(makeDivider());

    auto* section = new QVBoxLayout;
    section->setSpacing(8);
    auto* title = makeText("Périphérique de sortie", TextStyle::subheadline);
    title->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    section->addWidget(title);
    // A layout of its own for the devices, so that render() can empty it without touching the
    // section's title.
    devices_ = new QVBoxLayout;
    devices_->setSpacing(8);
    section->addLayout(devices_);
    column->addLayout(section);

    error_ = noticeRow("exclamationmark.circle.fill", NamedColor::red, errorText_, "");
    column->addWidget(error_);

    auto* info = new QHBoxLayout;
    info->setSpacing(6);
    info->addWidget(new SymbolView("info.circle", 10, color(NamedColor::secondaryText)), 0, Qt::AlignTop);
    auto* infoText = makeText("Le routage Tessarine permet de capturer l'audio pour la reconnaissance vocale.",
                              TextStyle::caption, NamedColor::secondaryText);
    // Set before the symbol's height is taken from this font below; the other order would measure
    // the caption style's font.
    infoText->setFont(sizedFont(10));
    infoText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The symbol beside the text's first line.
    info->itemAt(0)->widget()->setFixedHeight(QFontMetrics(infoText->font()).height());
    info->addWidget(infoText, 1);
    column->addLayout(info);

    // Comes last because render() uses every row built above.
    bind();
}

void AudioOutputPopoverView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    viewModel().shown();
}

// Picks the buttons out of the layout, in display order; the cast skips the label shown when there
// are no devices. Ask again after a render, since render() empties the list and makes new buttons.
std::vector<DeviceRowButton*> AudioOutputPopoverView::deviceRows() const {
    std::vector<DeviceRowButton*> out;
    for (int i = 0; i < devices_->count(); ++i)
        if (auto* b = dynamic_cast<DeviceRowButton*>(devices_->itemAt(i)->widget())) out.push_back(b);
    return out;
}

void AudioOutputPopoverView::render(const AudioOutputPopoverViewModel::State& s) {
    routingBox_->setColors(s.isRoutingEnabled ? color(NamedColor::green, 0.1) : color(NamedColor::gray, 0.1));
    routingSymbol_->setSymbol(s.isRoutingEnabled ? "checkmark.circle.fill" : "circle",
                              color(s.isRoutingEnabled ? NamedColor::green : NamedColor::secondaryText));
    routingDetail_->setText(qstr(s.routingDetail));
    spinner_->setVisible(s.isChangingDevice);
    // The spinner and the switch take turns in the same place, so routing cannot be switched by
    // hand while a device change is under way.
    switch_->setVisible(!s.isChangingDevice);
    {
        const QSignalBlocker block(switch_);
        switch_->setChecked(s.isRoutingEnabled);
    }
    driverWarning_->setVisible(!s.isDriverInstalled);

    clearLayout(devices_);
    if (s.devices.empty()) {
        auto* none = makeText("Aucun périphérique détecté", TextStyle::caption, NamedColor::secondaryText);
        none->setContentsMargins(0, 8, 0, 8);
        devices_->addWidget(none);
    }
    for (const auto& row : s.devices) {
        auto* button = new DeviceRowButton(row);
        // A second device cannot be chosen until the change under way has ended and a render
        // enables the rows again.
        button->setEnabled(!s.isChangingDevice);
        // A copy, captured by value: the click comes long after this call, when the state passed
        // in may no longer exist.
        const AudioDevice device = row.device;
        connect(button, &QPushButton::clicked, this, [this, device] { viewModel().chooseDevice(device); });
        devices_->addWidget(button);
    }

    // With no error the box is hidden and its text emptied, so an old message does not linger in
    // the label.
    error_->setVisible(s.errorMessage.has_value());
    errorText_->setText(qstr(s.errorMessage.value_or("")));
}

}  // namespace tessarine::ui
