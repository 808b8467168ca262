#include "ui/player/FloatingPlayerWindow.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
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

// More rectangles than this make the shapes costly for the X server and
// the window manager, which copies them onto its frame.
constexpr std::size_t kMaximumAreas = 2000;
constexpr std::chrono::seconds kCompositorCheckInterval{2};

std::vector<std::pair<int, int>> drawnRuns(const QRgb* line, int width, int bridge) {
    std::vector<std::pair<int, int>> runs;
    int x = 0;
    while (x < width) {
        while (x < width && qAlpha(line[x]) == 0) ++x;
        if (x >= width) break;
        const int start = x;
        while (x < width && qAlpha(line[x]) != 0) ++x;
        if (!runs.empty() && start - runs.back().second < bridge) {
            runs.back().second = x;
        } else {
            runs.emplace_back(start, x);
        }
    }
    return runs;
}

}  // namespace

std::vector<WindowArea> drawnAreas(const QImage& picture, const QSize& size, int bridge) {
    std::vector<WindowArea> areas;
    const int width = std::min(size.width(), picture.width());
    const int height = std::min(size.height(), picture.height());
    if (picture.isNull() || width <= 0 || height <= 0) return areas;
    if (!picture.hasAlphaChannel()) return {WindowArea{0, 0, width, height}};
    const QImage image =
        picture.format() == QImage::Format_ARGB32_Premultiplied || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<std::pair<int, int>> band;
    int bandTop = 0;
    const auto closeBand = [&](int bottom) {
        for (const auto& [left, right] : band) areas.push_back({left, bandTop, right - left, bottom - bandTop});
    };
    for (int y = 0; y < height; ++y) {
        auto runs = drawnRuns(reinterpret_cast<const QRgb*>(image.constScanLine(y)), width, bridge);
        if (runs == band) continue;
        closeBand(y);
        band = std::move(runs);
        bandTop = y;
    }
    closeBand(height);
    return areas;
}

QPoint nativePoint(const QPoint& point, const QRect& screenGeometry, qreal ratio) {
    // Qt keeps each screen's top-left corner where the desktop has it and
    // scales from there.
    const QPoint origin = screenGeometry.topLeft();
    return origin + (QPointF(point - origin) * ratio).toPoint();
}

QPoint nativePoint(const QPoint& point, const QScreen* screen) {
    if (screen == nullptr) return point;
    return nativePoint(point, screen->geometry(), screen->devicePixelRatio());
}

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
    shapeUpdate_.setSingleShot(true);
    shapeUpdate_.setInterval(0);
    connect(&shapeUpdate_, &QTimer::timeout, this, [this] { updateShape(); });
    compositorCheck_.setInterval(std::chrono::milliseconds(kCompositorCheckInterval));
    connect(&compositorCheck_, &QTimer::timeout, this, [this] { updateShape(); });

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

FloatingPlayerWindow::~FloatingPlayerWindow() {
    animation_.stop();
    if (dragAreaWindow_ != 0) windowSystem_.setDragAreas(dragAreaWindow_, 0, 0, {});
}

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
    floatingContentWidget_ = nullptr;
    floatingContent_ = nullptr;
    if (view == nullptr) return;
    layout()->addWidget(view);
    QList<QWidget*> candidates{view};
    candidates += view->findChildren<QWidget*>();
    for (QWidget* candidate : candidates) {
        if (auto* content = dynamic_cast<FloatingContent*>(candidate)) {
            floatingContentWidget_ = candidate;
            floatingContent_ = content;
            content->setTranslucencyShown(translucencyShown_);
            break;
        }
    }
}

FloatingContent* FloatingPlayerWindow::floatingContent() const {
    return floatingContentWidget_ ? floatingContent_ : nullptr;
}

void FloatingPlayerWindow::tellTranslucency(bool shown) {
    if (shown == translucencyShown_) return;
    translucencyShown_ = shown;
    // The content repaints, and a shape update follows the repaint.
    if (FloatingContent* content = floatingContent()) content->setTranslucencyShown(shown);
}

bool FloatingPlayerWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::LayoutRequest: followContentHeight(); break;
        // The backing store was painted (the widgets' update request), or
        // its size changed.
        case QEvent::UpdateRequest:
        case QEvent::Paint:
        case QEvent::Resize:
            // Not for the paint of its own picture.
            if (!rendering_) scheduleShapeUpdate();
            break;
        case QEvent::Hide:
            compositorCheck_.stop();
            updateDragArea();
            break;
        default: break;
    }
    return handled;
}

bool FloatingPlayerWindow::eventFilter(QObject* watched, QEvent* event) {
    // The native window's own repaints and exposures.
    if (watched == windowHandle() && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose))
        scheduleShapeUpdate();
    return QWidget::eventFilter(watched, event);
}

void FloatingPlayerWindow::scheduleShapeUpdate() {
    if (!shapeUpdate_.isActive()) shapeUpdate_.start();
}

QImage FloatingPlayerWindow::picture() {
    // Drawn anew into an image of its own: the backing store's picture is
    // no such image on every platform (Wayland's shared memory), nor at
    // every scale before its first flush.
    const qreal ratio = devicePixelRatioF();
    QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    rendering_ = true;
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    rendering_ = false;
    return image;
}

void FloatingPlayerWindow::updateShape() {
    if (!isVisible() || !testAttribute(Qt::WA_WState_Created)) return;
    const QImage drawing = picture();
    if (drawing.isNull()) return;
    const std::uint64_t native = static_cast<std::uint64_t>(winId());
    if (native != shapedWindow_) {
        // A new native window has no shapes yet.
        shapedWindow_ = native;
        inputArea_.reset();
        shownArea_.reset();
    }
    const bool compositing = windowSystem_.hasCompositingManager();
    tellTranslucency(compositing);
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    std::vector<WindowArea> areas = drawnAreas(drawing, pixels);
    if (areas.size() > kMaximumAreas) areas = drawnAreas(drawing, pixels, 16);
    if (areas.size() > kMaximumAreas) areas = {WindowArea{0, 0, pixels.width(), pixels.height()}};
    std::vector<WindowArea> input = areas;
    if (windowSystem_.seesPointerOnlyOverOwnWindows()) {
        const auto hover = hoverAreas();
        input.insert(input.end(), hover.begin(), hover.end());
    }
    if (inputArea_ != input) {
        windowSystem_.setInputArea(native, input);
        inputArea_ = std::move(input);
    }
    if (!compositing) {
        if (shownArea_ != areas) {
            windowSystem_.setShownArea(native, areas);
            shownArea_ = std::move(areas);
        }
    } else if (shownArea_) {
        windowSystem_.setShownArea(native, std::nullopt);
        shownArea_.reset();
    }
    updateDragArea();
}

void FloatingPlayerWindow::updateDragArea() {
    const bool shown = isVisible() && testAttribute(Qt::WA_WState_Created) && !translucencyShown_;
    const std::uint64_t native = shown ? static_cast<std::uint64_t>(winId()) : 0;
    std::vector<WindowArea> areas;
    FloatingContent* content = shown ? floatingContent() : nullptr;
    if (content != nullptr) {
        const double ratio = devicePixelRatioF();
        for (const QRect& part : content->dragAreas()) {
            const QRect inWindow(floatingContentWidget_->mapTo(this, part.topLeft()), part.size());
            const QRect pixels = QRectF(QPointF(inWindow.topLeft()) * ratio, QSizeF(inWindow.size()) * ratio)
                                     .toAlignedRect()
                                     .intersected(QRect(QPoint(0, 0), (QSizeF(size()) * ratio).toSize()));
            if (!pixels.isEmpty()) areas.push_back({pixels.x(), pixels.y(), pixels.width(), pixels.height()});
        }
    }
    if (dragAreaWindow_ != 0 && dragAreaWindow_ != native) {
        windowSystem_.setDragAreas(dragAreaWindow_, 0, 0, {});
        dragAreaWindow_ = 0;
    }
    if (native == 0 || (areas.empty() && dragAreaWindow_ == 0)) return;
    const QPoint origin = nativePoint(geometry().topLeft(), screen());
    // Given again each time: the window system also keeps its window
    // stacked above this one, which the window manager may have raised.
    windowSystem_.setDragAreas(native, origin.x(), origin.y(), areas);
    dragAreaWindow_ = areas.empty() ? 0 : native;
}

std::vector<WindowArea> FloatingPlayerWindow::hoverAreas() const {
    std::vector<WindowArea> areas;
    if (!content_) return areas;
    const double ratio = devicePixelRatioF();
    QList<QWidget*> widgets{content_.data()};
    widgets += content_->findChildren<QWidget*>();
    std::vector<QRect> parts;
    for (QWidget* widget : widgets) {
        const auto* content = dynamic_cast<const FloatingContent*>(widget);
        if (content == nullptr) continue;
        for (const QRect& part : content->hoverAreas())
            parts.emplace_back(widget->mapTo(this, part.topLeft()), part.size());
    }
    for (const QRect& inWindow : parts) {
        const QRect pixels = QRectF(QPointF(inWindow.topLeft()) * ratio, QSizeF(inWindow.size()) * ratio)
                                 .toAlignedRect()
                                 .intersected(QRect(QPoint(0, 0), (QSizeF(size()) * ratio).toSize()));
        if (!pixels.isEmpty()) areas.push_back({pixels.x(), pixels.y(), pixels.width(), pixels.height()});
    }
    return areas;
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

QRect FloatingPlayerWindow::targetFrame() const { return isAnimating() ? animation_.endValue().toRect() : geometry(); }

bool FloatingPlayerWindow::isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }

void FloatingPlayerWindow::finishAnimation() {
    if (!isAnimating()) return;
    animation_.setCurrentTime(animation_.totalDuration());
    animation_.stop();
}

void FloatingPlayerWindow::showEvent(QShowEvent* event) {
    // Sent before the native window is mapped: the window manager reads the
    // hints when it maps it.
    if (!event->spontaneous()) {
        windowSystem_.keepOnEveryDesktop(static_cast<std::uint64_t>(winId()));
        // The content's first picture already suits the desktop.
        tellTranslucency(windowSystem_.hasCompositingManager());
        // Every content that cares, not only the one that draws the window.
        if (content_) {
            const bool seen = windowSystem_.seesPointerOnlyOverOwnWindows();
            QList<QWidget*> parts{content_.data()};
            parts += content_->findChildren<QWidget*>();
            for (QWidget* part : parts)
                if (auto* content = dynamic_cast<FloatingContent*>(part))
                    content->setPointerSeenOnlyOverOwnWindows(seen);
        }
    }
    QWidget::showEvent(event);
    if (QWindow* native = windowHandle()) {
        native->removeEventFilter(this);
        native->installEventFilter(this);
    }
    compositorCheck_.start();
    // Shaped before the native window is mapped: GNOME's compositor takes
    // an XWayland window's input shape when it maps it.
    if (!event->spontaneous()) updateShape();
    scheduleShapeUpdate();
}

void FloatingPlayerWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateDragArea();
}

void FloatingPlayerWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    // The move starts only once the pointer has gone some way with the
    // button held: a window manager asked to move on the press itself may
    // take the pointer after a quick click has already ended, and then
    // stays moving the window until the next click.
    pressPoint_ = event->globalPosition().toPoint();
    pressFrame_ = frameGeometry().topLeft();
    dragOffset_.reset();
    // The moves and the release come here wherever the pointer goes,
    // though only the drawn parts take it.
    grabMouse();
}

void FloatingPlayerWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPoint_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    event->accept();
    const QPoint pointer = event->globalPosition().toPoint();
    if (!dragOffset_) {
        if ((pointer - *pressPoint_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) return;
        // Where windows cannot place themselves, the window manager moves
        // it from here on; elsewhere it follows the pointer by hand, the
        // point pressed staying under it.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle() != nullptr &&
            windowHandle()->startSystemMove()) {
            releaseMouse();
            pressPoint_.reset();
            return;
        }
        dragOffset_ = *pressPoint_ - pressFrame_;
    }
    move(pointer - *dragOffset_);
}

void FloatingPlayerWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressPoint_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    releaseMouse();
    pressPoint_.reset();
    dragOffset_.reset();
    // A click on the background is the window's own: it reaches nothing else.
    event->accept();
}

}  // namespace tessarine::ui
