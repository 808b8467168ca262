#include "ui/player/FloatingPlayerWindow.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tessarine::ui {

namespace {

// The usual ease-in-ease-out timing curve.
QEasingCurve easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

FloatingPlayerWindow::FloatingPlayerWindow(WindowSystem& windowSystem)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      windowSystem_(windowSystem),
      animation_(this, "geometry") {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    animation_.setEasingCurve(easeInEaseOut());

    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (QScreen* screen = mainScreen()) {
        const QRect visible = screen->availableGeometry();
        const int width = static_cast<int>(std::lround(visible.width() * 0.85));
        const int x = visible.x() + static_cast<int>(std::lround((visible.width() - width) / 2.0));
        const int bottom = visible.y() + visible.height() - 100;
        setMaximumSize(std::max(visible.width(), kMinimumWidth), kMaximumHeight);
        setGeometry(x, bottom - kInitialHeight, width, kInitialHeight);
    } else {
        resize(kMinimumWidth, kInitialHeight);
    }
}

FloatingPlayerWindow::~FloatingPlayerWindow() { animation_.stop(); }

QScreen* FloatingPlayerWindow::mainScreen() {
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.front();
}

void FloatingPlayerWindow::setContentView(QWidget* view) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = view;
    if (view != nullptr) layout()->addWidget(view);
}

bool FloatingPlayerWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) followContentHeight();
    return handled;
}

int FloatingPlayerWindow::contentMinimumHeight() const {
    if (!content_) return 0;
    int needed = std::max(content_->minimumHeight(), content_->minimumSizeHint().height());
    if (const QLayout* inner = content_->layout()) needed = std::max(needed, inner->totalMinimumSize().height());
    return needed;
}

void FloatingPlayerWindow::followContentHeight() {
    const int minimum = std::clamp(contentMinimumHeight(), kMinimumHeight, std::max(kMinimumHeight, maximumHeight()));
    if (minimum == minimumHeight()) return;
    // Growing, the bottom edge stays where it is (the window sits above
    // the video's own controls).
    if (height() < minimum) {
        QRect frame = geometry();
        frame.setTop(frame.bottom() + 1 - minimum);
        setMinimumHeight(minimum);
        setGeometry(frame);
        return;
    }
    setMinimumHeight(minimum);
}

void FloatingPlayerWindow::animateFrame(const QRect& frame, std::chrono::milliseconds duration) {
    animation_.stop();
    animation_.setDuration(static_cast<int>(duration.count()));
    animation_.setStartValue(geometry());
    animation_.setEndValue(frame);
    animation_.start();
}

QRect FloatingPlayerWindow::targetFrame() const {
    return isAnimating() ? animation_.endValue().toRect() : geometry();
}

bool FloatingPlayerWindow::isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }

void FloatingPlayerWindow::finishAnimation() {
    if (!isAnimating()) return;
    animation_.setCurrentTime(animation_.totalDuration());
    animation_.stop();
}

void FloatingPlayerWindow::showEvent(QShowEvent* event) {
    // Sent before the native window is mapped: the window manager reads the
    // hints when it maps it.
    if (!event->spontaneous()) windowSystem_.keepOnEveryDesktop(static_cast<std::uint64_t>(winId()));
    QWidget::showEvent(event);
}

void FloatingPlayerWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void FloatingPlayerWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *dragOffset_);
    event->accept();
}

void FloatingPlayerWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragOffset_.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tessarine::ui
