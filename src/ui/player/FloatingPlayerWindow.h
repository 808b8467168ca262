#pragma once
// The floating subtitle window: frameless, with a transparent background,
// above other windows (full-screen videos included), on every desktop,
// without a taskbar entry; moved by dragging its background; it takes the
// keyboard focus for its controls but never stands for the application as
// its main window. It shows one content view, given by whoever builds it.
//
// On X11 the window-manager hints come from Qt (above, tool window) and from
// the window system (every desktop, sticky, skip taskbar), set each time
// before the window is shown.
//
// Made on the main screen (the primary one, else the first): 85 % of its
// visible width, centred, its bottom edge 100 above the visible bottom,
// 260 high; at least 500 × 100, at most the visible width × 600. It is
// never lower than its content needs (within those bounds): when the
// content asks for more, the window grows with its bottom edge kept.
//
// Main (GUI) thread only.

#include "platform/WindowSystem.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <chrono>
#include <optional>

class QScreen;

namespace tessarine::ui {

class FloatingPlayerWindow final : public QWidget {
public:
    static constexpr int kMinimumWidth = 500;
    static constexpr int kMinimumHeight = 100;
    static constexpr int kMaximumHeight = 600;
    static constexpr int kInitialHeight = 260;

    // Not shown yet, without content.
    explicit FloatingPlayerWindow(WindowSystem& windowSystem);
    ~FloatingPlayerWindow() override;

    // The primary screen, else the first one; null without any screen.
    static QScreen* mainScreen();

    // Shows `view` (the window takes it) in place of the previous content.
    void setContentView(QWidget* view);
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

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void followContentHeight();

    WindowSystem& windowSystem_;
    QPointer<QWidget> content_;
    QPropertyAnimation animation_;
    // Dragging by hand, where the window system does not move windows.
    std::optional<QPoint> dragOffset_;
};

}  // namespace tessarine::ui
