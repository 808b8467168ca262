#pragma once
// The floating subtitle window: frameless, with a transparent background,
// above other windows (full-screen videos included), on every desktop,
// without a taskbar entry; moved by dragging its background; it takes the
// keyboard focus for its controls but never stands for the application as
// its main window. It shows one content view, given by whoever builds it.
//
// On X11 the window-manager hints come from Qt (above; an ordinary window,
// transient for no other) and from the window system (every desktop,
// sticky, skip taskbar), set each time before the window is shown. Its
// closing never ends the program.
//
// Made on the main screen (the primary one, else the first): 85 % of its
// visible width, centred, its bottom edge 100 above the visible bottom,
// 260 high; at least 500 × 100, at most the visible width × 600. It is
// never lower than its content needs (within those bounds): when the
// content asks for more, the window grows with its bottom edge kept.
//
// Only what it draws takes the pointer: after every repaint, the pixels of
// its picture (at the native window's pixel size: the backing store's own
// image where it is one, else the window drawn again into an image of its
// own) that are not fully transparent become its input area, so a click
// anywhere else on its rectangle reaches the window below; the area
// follows the drawing as it grows, moves and fades. Where no compositing
// manager draws translucency (a plain X session), the same area is also
// the part of the window that is shown at all, so its transparent parts do
// not cover the screen in black.
//
// A content view that is (or holds) a FloatingContent learns whether
// translucency is shown, before the window is mapped and at each change,
// so that it leaves out what would show as an opaque block without a
// compositing manager. Its clear parts cannot take the pointer there (the
// X server clips a window's input to its shown area): the parts it names
// as drag areas then go to the window system, which lays an invisible
// window over them that moves this one (given again as the window moves,
// taken back when it hides or a compositing manager comes).
//
// While a press moves the window (by a drawn part, or by the drag areas),
// it follows the pointer alone, to the release's own place: a growth the
// content asks for meanwhile waits for the release (a geometry set from
// the toolkit's idea of the place, which lags behind the pointer, would
// put the window back where the pointer was a moment before).
//
// Main (GUI) thread only.

#include "platform/WindowSystem.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

class QImage;
class QScreen;

namespace tessarine::ui {

// The parts of `image` within its first `size` pixels (from the top-left
// corner) whose alpha is not zero, as rectangles: each a run of such pixels
// in a band of rows that all have the same runs. Runs fewer than `bridge`
// pixels apart count as one. An image without alpha is drawn everywhere.
std::vector<WindowArea> drawnAreas(const QImage& image, const QSize& size, int bridge = 0);

// Where a point in Qt's coordinates on a screen (whose geometry and device
// pixel ratio are given) lies on the desktop, in the desktop's pixels: each
// screen is scaled from its own top-left corner, which stays where the
// desktop has it (mixed scales side by side).
QPoint nativePoint(const QPoint& point, const QRect& screenGeometry, qreal ratio);
QPoint nativePoint(const QPoint& point, const QScreen* screen);

// What a content view tells the floating window, and learns from it.
class FloatingContent {
public:
    virtual ~FloatingContent() = default;
    // True while a compositing manager shows translucent drawing as such;
    // false while only the drawn pixels show, each as opaque as its colour.
    virtual void setTranslucencyShown(bool shown) = 0;
    // Where the content draws nothing but a press and drag should move the
    // window, while translucency does not show; in the content's own
    // coordinates.
    virtual std::vector<QRect> dragAreas() const { return {}; }
    // A press on the window started moving it (true) or its release ended
    // the move (false): the pointer is on the window all along.
    virtual void setWindowMoving(bool /*moving*/) {}
    // Whether the window system sees the pointer only over the program's
    // own windows (X11 under a Wayland compositor); told before the window
    // is mapped.
    virtual void setPointerSeenOnlyOverOwnWindows(bool) {}
    // Where the content draws nothing at times but pointing must be seen,
    // in the content's own coordinates: part of the input area where the
    // pointer is seen only over the program's own windows.
    virtual std::vector<QRect> hoverAreas() const { return {}; }
    // While the content's controls show or fade in or out (with the veil
    // behind them, the whole window takes the pointer): the input area is
    // then not to be kept clear.
    virtual bool showsControls() const { return false; }
};

class FloatingPlayerWindow final : public QWidget {
public:
    static constexpr int kMinimumWidth = 500;
    static constexpr int kMinimumHeight = 100;
    static constexpr int kMaximumHeight = 600;
    static constexpr int kInitialHeight = 260;

    // Not shown yet, without content. `placesItself`: whether windows place
    // and move themselves on this platform (not on Wayland itself, where a
    // drag is handed to the compositor).
    explicit FloatingPlayerWindow(WindowSystem& windowSystem, bool placesItself = true);
    ~FloatingPlayerWindow() override;

    // The primary screen, else the first one; null without any screen.
    static QScreen* mainScreen();

    // Shows `view` (the window takes it) in place of the previous content.
    void setContentView(QWidget* view);
    // Whether translucent drawing shows as such (a compositing manager),
    // as last read.
    bool showsTranslucency() const { return translucencyShown_; }
    QWidget* contentView() const { return content_.data(); }

    // Moves and resizes to `frame` over `duration`, easing in and out; a
    // running animation is replaced.
    void animateFrame(const QRect& frame, std::chrono::milliseconds duration);
    // Where the window is going: the running animation's end, else its
    // geometry.
    QRect targetFrame() const;
    bool isAnimating() const;
    // Jumps to the end of the running animation.
    void finishAnimation();

    // The height the content needs at the least (its layout's minimum).
    int contentMinimumHeight() const;

    // The input area last given to the window system, in the native
    // window's pixels; none while the whole window takes the pointer.
    const std::optional<std::vector<WindowArea>>& inputArea() const { return inputArea_; }
    // The shown area likewise (set only without a compositing manager).
    const std::optional<std::vector<WindowArea>>& shownArea() const { return shownArea_; }
    // Reads the picture now and hands its drawn parts to the window system
    // (normally done right after each repaint).
    void updateShape();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What the window draws, in the native window's pixels: the backing
    // store's image once painted at the window's size where it is a raster
    // image (shared, not copied), else drawn again into an image.
    QImage picture();
    void followContentHeight();
    void scheduleShapeUpdate();
    // The content's FloatingContent (the view itself or one inside it).
    FloatingContent* floatingContent() const;
    void tellTranslucency(bool shown);
    // Hands the content's drag areas (none while translucency shows or the
    // window is hidden) to the window system, with the window's place.
    void updateDragArea();
    // A move by a press starts, or ends with the window's corner at `place`.
    void setMoving(bool moving, std::optional<QPoint> place = std::nullopt);
    // The content's hover areas in the native window's pixels.
    std::vector<WindowArea> hoverAreas() const;
    // Whether any content shows its controls (FloatingContent).
    bool showsControls() const;

    WindowSystem& windowSystem_;
    bool placesItself_;
    QPointer<QWidget> content_;
    QPropertyAnimation animation_;
    // While the first button is down on the background: where the pointer
    // and the window were at the press.
    std::optional<QPoint> pressPoint_;
    QPoint pressFrame_;
    // Dragging by hand, where the window system does not move windows.
    std::optional<QPoint> dragOffset_;
    // One shape update after the repaints of an event-loop turn.
    QTimer shapeUpdate_;
    // A compositing manager may come or go while the drawing stays.
    QTimer compositorCheck_;
    std::uint64_t shapedWindow_ = 0;
    bool translucencyShown_ = true;
    bool rendering_ = false;
    // The backing store was painted since the last resize (or show).
    bool painted_ = false;
    QPointer<QWidget> floatingContentWidget_;
    FloatingContent* floatingContent_ = nullptr;
    std::optional<std::vector<WindowArea>> inputArea_;
    std::optional<std::vector<WindowArea>> shownArea_;
    std::uint64_t dragAreaWindow_ = 0;
    // The native window whose moves by the drag areas are told.
    std::uint64_t watchedWindow_ = 0;
    // A press is moving the window.
    bool moving_ = false;
};

}  // namespace tessarine::ui
