/*
 * Builds a one-row capsule whose children are made once, in the constructor, and afterwards shown,
 * hidden and refilled by render() from the view model's state. Clicks go the other way: the two
 * buttons call the view model and change nothing here themselves. The view works on a reference to
 * its model; make() also hands it the ownership, for a banner that has to keep its model alive.
 */
#include "ui/player/ModelSuggestionBannerView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

namespace tessarine::ui {
namespace {

// The label has no parent yet; adding it to the constructor's row gives it to the banner.
QLabel* bannerText() {
    auto* label = new QLabel;
    label->setFont(sizedFont(12, QFont::Medium));
    setTextColor(label, QColor::fromRgbF(1, 1, 1, 0.92f));
    return label;
}

}  // namespace

ModelSuggestionBannerView::ModelSuggestionBannerView(ModelSuggestionBannerViewModel& model, QWidget* parent)
    : ViewModelView(model, parent),
      progress_(new QProgressBar),
      progressText_(bannerText()),
      message_(bannerText()),
      install_(new QPushButton),
      dismiss_(new QPushButton) {
    // paintEvent() fills just the capsule, so the corners outside it have to stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 10, 5);
    row->setSpacing(8);
    row->addWidget(new DivorView(Divor{Divor::Expression::stoked, 18}), 0, Qt::AlignVCenter);
    // QProgressBar counts in integers, so the fraction is shown in thousandths; render()
    // multiplies by the same 1000, and the two must change together.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedSize(80, 5);
    progress_->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(255,255,255,60); border: none; border-radius: 2px; }"
                       "QProgressBar::chunk { background: white; border-radius: 2px; }"));
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    QFont digits = progressText_->font();
    progressText_->setFont(digits);
    row->addWidget(progressText_);
    row->addWidget(message_);
    install_->setFont(sizedFont(11, QFont::Medium));
    install_->setCursor(Qt::PointingHandCursor);
    install_->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: none; border-radius: 5px; padding: 2px 8px; }")
            .arg(color(NamedColor::accent).name()));
    connect(install_, &QPushButton::clicked, this, [this] { viewModel().install(); });
    row->addWidget(install_);
    dismiss_->setFlat(true);
    dismiss_->setFixedSize(18, 18);
    dismiss_->setIcon(QIcon(symbolPixmap("xmark", 10, QColor::fromRgbF(1, 1, 1, 0.92f))));
    dismiss_->setIconSize(QSize(10, 10));
    dismiss_->setToolTip(qstr(ModelSuggestionBannerViewModel::kDismissHelp));
    dismiss_->setAccessibleName(QStringLiteral("Plus tard"));
    dismiss_->setCursor(Qt::PointingHandCursor);
    connect(dismiss_, &QPushButton::clicked, this, [this] { viewModel().dismiss(); });
    row->addWidget(dismiss_);
    // Maximum makes the size hint the greatest width, so the capsule hugs its contents instead of
    // stretching along the window.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Bound last, when the children that render() touches are all in the row: setVisible(true) on
    // a widget without a parent would open it as a window of its own.
    bind();
}

ModelSuggestionBannerView* ModelSuggestionBannerView::make(std::unique_ptr<ModelSuggestionBannerViewModel> model,
                                                           QWidget* parent) {
    // The reference is taken before the pointer is moved; the move passes on ownership but leaves
    // the object where it is, so the reference stays good.
    auto* view = new ModelSuggestionBannerView(*model, parent);
    view->owned_ = std::move(model);
    return view;
}

// owned_ is destroyed before the base class, so the view lets go of the model here, while it still
// exists.
ModelSuggestionBannerView::~ModelSuggestionBannerView() { unbind(); }

void ModelSuggestionBannerView::render(const ModelSuggestionBannerViewModel::State& s) {
    const bool downloading = s.form == ModelSuggestionBannerViewModel::Form::downloading;
    progress_->setVisible(downloading);
    progressText_->setVisible(downloading);
    // The cast cuts off instead of rounding: 0.4567 gives 456, and 1 gives the full 1000.
    progress_->setValue(static_cast<int>(s.progress * 1000));
    progressText_->setText(qstr(s.progressText));
    message_->setVisible(!downloading);
    message_->setText(qstr(s.message));
    install_->setVisible(s.showsInstall);
    install_->setText(qstr(s.installTitle));
    dismiss_->setVisible(s.showsDismiss);
    // Other children and texts change the width the banner wants, so the layout around it is asked
    // to measure again.
    updateGeometry();
}

void ModelSuggestionBannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half a pixel comes off each side, and the radius is half the height left, which makes the
    // ends semicircles: a banner 28 high gives a height of 27 and a radius of 13.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.62f));
}

}  // namespace tessarine::ui
