#pragma once
// The frames the player window is given: its stored size, a resize, a
// placement over the video, the height made for three subtitle lines. Every
// frame keeps the window's limits (at least 500 × 120, at most 600 high) and
// stays inside the available area of a visible screen: the one it overlaps
// most, else the nearest one. Coordinates are Qt's (top-left origin, y down).
//
// The free functions are pure; PlayerWindowGeometry applies them to the
// floating player window it is given. Main (GUI) thread only.

#include <QList>
#include <QRect>

#include <chrono>
#include <functional>

namespace tessarine::ui {

class FloatingPlayerWindow;

inline constexpr int kPlayerWindowMinimumWidth = 500;
inline constexpr int kPlayerWindowMinimumHeight = 120;
inline constexpr int kPlayerWindowMaximumHeight = 600;

// `frame` within the limits and inside one of `availableAreas` (its size
// first, then its position; the top-left corner moves only as far as the
// area requires). Unchanged limits-wise but unmoved without any area.
QRect constrainedPlayerFrame(const QRect& frame, const QList<QRect>& availableAreas);

// The stored size applied to `current`: the top-left corner stays; a width
// or height that is not a finite number greater than 0 keeps the current one.
QRect sizedPlayerFrame(const QRect& current, double width, double height, const QList<QRect>& availableAreas);

// At least `height` high, with the same bottom edge and width; unchanged
// when it is high enough already.
QRect heightenedPlayerFrame(const QRect& current, double height, const QList<QRect>& availableAreas);

// The available areas of the screens there are now.
QList<QRect> availableScreenAreas();

class PlayerWindowGeometry {
public:
    static constexpr std::chrono::milliseconds kResizeDuration{250};

    // `findWindow` gives the floating player window (none: nothing happens).
    explicit PlayerWindowGeometry(std::function<FloatingPlayerWindow*()> findWindow);

    // Posted to the event loop, as the window's own change handlers run
    // after the current update.
    void applyWindowSize(double width, double height);
    void ensurePlayerWindowHeight(double height);

private:
    std::function<FloatingPlayerWindow*()> findWindow_;
};

}  // namespace tessarine::ui
