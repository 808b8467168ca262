#include "ui/player/FloatingPlayerWindow.h"

#include <QBackingStore>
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
#include <cstring>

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

// Eight pixels at a time where a whole group is clear or drawn (the
// compiler makes one vector test of each).
constexpr int kGroup = 8;

bool groupClear(const QRgb* pixels) {
    QRgb alpha = 0;
    for (int i = 0; i < kGroup; ++i) alpha |= pixels[i];
    return (alpha & 0xFF000000u) == 0;
}

bool groupDrawn(const QRgb* pixels) {
    bool drawn = true;
    for (int i = 0; i < kGroup; ++i) drawn &= (pixels[i] & 0xFF000000u) != 0;
    return drawn;
}

// The runs of drawn pixels of one row, into `runs` (emptied first).
void drawnRuns(const QRgb* line, int width, int bridge, std::vector<std::pair<int, int>>& runs) {
    runs.clear();
    int x = 0;
    while (x < width) {
        while (x + kGroup <= width && groupClear(line + x)) x += kGroup;
        while (x < width && qAlpha(line[x]) == 0) ++x;
        if (x >= width) break;
        const int start = x;
        while (x + kGroup <= width && groupDrawn(line + x)) x += kGroup;
        while (x < width && qAlpha(line[x]) != 0) ++x;
        if (!runs.empty() && start - runs.back().second < bridge) {
            runs.back().second = x;
        } else {
            runs.emplace_back(start, x);
        }
    }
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
    std::vector<std::pair<int, int>> runs;
    int bandTop = 0;
    const auto closeBand = [&](int bottom) {
        for (const auto& [left, right] : band) areas.push_back({left, bandTop, right - left, bottom - bandTop});
    };
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sizeof(QRgb);
    const uchar* previous = nullptr;
    for (int y = 0; y < height; ++y) {
        const uchar* row = image.constScanLine(y);
        // A row the same as the one above has the same runs (most rows of
        // the clear parts and of the filled blocks).
        if (previous != nullptr && std::memcmp(row, previous, rowBytes) == 0) continue;
        previous = row;
        drawnRuns(reinterpret_cast<const QRgb*>(row), width, bridge, runs);
        if (runs == band) continue;
        closeBand(y);
        band.swap(runs);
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

FloatingPlayerWindow::FloatingPlayerWindow(WindowSystem& windowSystem, bool placesItself)
    // An ordinary top-level window, not a tool window: Qt makes a tool
    // window transient for its whole program (WM_TRANSIENT_FOR its group
    // leader) with the utility type, which the window managers stack and
    // hide with the program's other windows (see docs/windows.md).
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      windowSystem_(windowSystem),
      placesItself_(placesItself),
      animation_(this, "geometry") {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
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
    if (watchedWindow_ != 0) windowSystem_.watchDrags(watchedWindow_, {});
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
            // Not for the paint of its own picture.
            if (rendering_) break;
            if (event->type() == QEvent::UpdateRequest) painted_ = true;
            scheduleShapeUpdate();
            break;
        case QEvent::Resize:
            // Until the backing store is painted at the new size.
            painted_ = false;
            scheduleShapeUpdate();
            break;
        case QEvent::Hide:
            painted_ = false;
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
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (QBackingStore* store = painted_ ? backingStore() : nullptr; store != nullptr && store->size() == size()) {
        // What Qt painted, left as painted after each repaint: a raster image
        // of the native window's size on X11 (and offscreen). Its size tells
        // a picture of the present size from one of a size the window had.
        QPaintDevice* device = store->paintDevice();
        if (device != nullptr && device->devType() == QInternal::Image) {
            const auto* stored = static_cast<const QImage*>(device);
            // Without alpha (a store of the screen's own format, as
            // offscreen) it cannot tell the clear parts.
            if (!stored->isNull() && stored->size() == pixels && stored->hasAlphaChannel()) {
                // Shares the pixels; nothing is copied.
                return QImage(stored->constBits(), stored->width(), stored->height(), stored->bytesPerLine(),
                              stored->format());
            }
        }
    }
    // Elsewhere (Wayland's shared memory, a store without alpha) or before
    // the first paint at this size, the window is drawn anew into an image
    // of its own.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(devicePixelRatioF());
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
    } else if (!showsControls()) {
        // The frame drawn may have left the whole window taking the pointer
        // (see WindowSystem). Not while the controls show or fade: the
        // whole window taking the pointer then keeps every move over the
        // panel seen.
        windowSystem_.inputAreaDrawnOver(native);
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
    if (watchedWindow_ != 0 && watchedWindow_ != native) {
        windowSystem_.watchDrags(watchedWindow_, {});
        watchedWindow_ = 0;
        setMoving(false);
    }
    if (native == 0 || (areas.empty() && dragAreaWindow_ == 0)) return;
    const QPoint origin = nativePoint(geometry().topLeft(), screen());
    if (watchedWindow_ != native) {
        // Watched for as long as the native window stays: a move that
        // started ends at its release even where the areas went meanwhile.
        watchedWindow_ = native;
        windowSystem_.watchDrags(native, [this](bool moving, int x, int y) {
            // Back from the desktop's pixels to the toolkit's units.
            const QScreen* on = screen();
            const QPoint pixel(x, y);
            std::optional<QPoint> place;
            if (!moving) {
                place = on == nullptr
                            ? pixel
                            : on->geometry().topLeft() +
                                  (QPointF(pixel - on->geometry().topLeft()) / on->devicePixelRatio()).toPoint();
            }
            setMoving(moving, place);
        });
    }
    // Given again each time: the window system also keeps its window
    // stacked above this one, which the window manager may have raised.
    windowSystem_.setDragAreas(native, origin.x(), origin.y(), areas);
    dragAreaWindow_ = areas.empty() ? 0 : native;
}

void FloatingPlayerWindow::setMoving(bool moving, std::optional<QPoint> place) {
    if (!moving && place && isVisible()) move(*place);
    if (moving == moving_) return;
    moving_ = moving;
    if (FloatingContent* content = floatingContent()) content->setWindowMoving(moving);
    // A growth asked for meanwhile, from where the window now is.
    if (!moving) followContentHeight();
}

bool FloatingPlayerWindow::showsControls() const {
    if (!content_) return false;
    QList<QWidget*> widgets{content_.data()};
    widgets += content_->findChildren<QWidget*>();
    return std::any_of(widgets.begin(), widgets.end(), [](QWidget* widget) {
        const auto* content = dynamic_cast<const FloatingContent*>(widget);
        return content != nullptr && content->showsControls();
    });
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
    if (moving_) return;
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
        windowSystem_.keepOnEveryDesktopWithoutTaskbarEntry(static_cast<std::uint64_t>(winId()));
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
        if (!placesItself_ && windowHandle() != nullptr && windowHandle()->startSystemMove()) {
            releaseMouse();
            pressPoint_.reset();
            return;
        }
        dragOffset_ = *pressPoint_ - pressFrame_;
        setMoving(true);
    }
    move(pointer - *dragOffset_);
}

void FloatingPlayerWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressPoint_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    releaseMouse();
    pressPoint_.reset();
    // The release's own place counts.
    if (dragOffset_) setMoving(false, event->globalPosition().toPoint() - *dragOffset_);
    dragOffset_.reset();
    // A click on the background is the window's own: it reaches nothing else.
    event->accept();
}

}  // namespace tessarine::ui
