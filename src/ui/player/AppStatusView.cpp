/*
 * Shows a status on a dark band centred in an otherwise clear view. The constructor builds the
 * band and its contents once, and render() then shows, hides and fills them for each new status.
 * The band is the parent of the symbol, the text and the progress bar, so hiding it hides them
 * all.
 */
#include "ui/player/AppStatusView.h"

#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessarine::ui {

namespace {

// The subtitle area's default opacity ("windowOpacity").
constexpr double kBandOpacity = 0.45;

class Band final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        // The alpha is 255 * 0.45 = 114.75, rounded to 115.
        painter.fillPath(path, QColor(0, 0, 0, static_cast<int>(std::lround(255 * kBandOpacity))));
    }
};

}  // namespace

AppStatusView::AppStatusView(AppStateService& status, QWidget* parent) : ViewModelView(status, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 16, 24, 16);
    // This stretch and its equal after the band share the spare height, which keeps the band in
    // the middle.
    outer->addStretch(1);
    band_ = new Band(this);
    auto* row = new QHBoxLayout(band_);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);
    symbol_ = new SymbolView("gear", pixelSize(TextStyle::title2), color(NamedColor::white), band_);
    row->addWidget(symbol_);
    message_ = new QLabel(band_);
    message_->setFont(ui::font(TextStyle::title2, QFont::Medium));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, color(NamedColor::white));
    message_->setPalette(palette);
    row->addWidget(message_, 1);
    progress_ = new QProgressBar(band_);
    // The bar counts in thousandths, so that a fraction moves it in finer steps than whole
    // percents.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(160);
    row->addWidget(progress_);
    outer->addWidget(band_, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    bind();
}

void AppStatusView::render(const AppStatus& status) {
    band_->setVisible(status.statusMessage.has_value());
    // The text is dereferenced below, so a status without one must stop here. The widgets keep
    // their last contents, out of sight with the band.
    if (!status.statusMessage) return;
    symbol_->setSymbol(status.statusIcon, color(NamedColor::white));
    message_->setText(QString::fromStdString(*status.statusMessage));
    progress_->setVisible(status.progress.has_value());
    if (status.progress) {
        // Clamping alone would let a NaN through to lround(), whose result is then unspecified, so
        // anything not finite counts as 0. For example, 0.375 gives 375, and 1.2 is held at 1.0
        // and gives 1000.
        const double fraction = std::isfinite(*status.progress) ? std::clamp(*status.progress, 0.0, 1.0) : 0.0;
        progress_->setValue(static_cast<int>(std::lround(fraction * 1000)));
    }
}

// Draws nothing, so the view adds no background of its own around the band.
void AppStatusView::paintEvent(QPaintEvent*) {}

}  // namespace tessarine::ui
