/*
 * Computes where the player window may be, then animates it there. Both sizing functions change
 * one copy of the frame and pass it to constrainedPlayerFrame(), which applies the limits, picks a
 * screen area and moves the frame into it. PlayerWindowGeometry defers each request to the event
 * loop, and only there looks up the window and reads its target frame and the screens, so the
 * result rests on the state at that moment.
 */
#include "ui/player/PlayerWindowFrames.h"

#include "ui/player/FloatingPlayerWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessarine::ui {

namespace {

// Widened before multiplying, so that large areas do not overflow an int.
long long playerFrameOverlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

// The square of the gap between the two, enough for comparing without a root. On each axis the gap
// is 0 when the ranges overlap: a frame whose right() is 99 and an area whose left() is 200 give
// 101, or 10201 when they overlap vertically.
long long playerFrameDistance(const QRect& frame, const QRect& area) {
    const long long dx = std::max({0, area.left() - frame.right(), frame.left() - area.right()});
    const long long dy = std::max({0, area.top() - frame.bottom(), frame.top() - area.bottom()});
    return dx * dx + dy * dy;
}

// Rejects NaN and infinities as well as zero and negatives; the upper bound keeps the later cast
// to int in range.
bool isUsablePlayerDimension(double value) {
    return std::isfinite(value) && value > 0 && value < std::numeric_limits<int>::max();
}

}  // namespace

QRect constrainedPlayerFrame(const QRect& frame, const QList<QRect>& availableAreas) {
    QRect result = frame;
    result.setWidth(std::max(result.width(), kPlayerWindowMinimumWidth));
    // The limits come before the search, so overlaps are measured with the size the window will
    // have, unless the screen is smaller.
    result.setHeight(std::clamp(result.height(), kPlayerWindowMinimumHeight, kPlayerWindowMaximumHeight));

    const QRect* best = nullptr;
    long long bestOverlap = 0;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const QRect& area : availableAreas) {
        if (area.isEmpty()) continue;
        const long long overlap = playerFrameOverlap(result, area);
        const long long distance = playerFrameDistance(result, area);
        // Any overlap beats none, and distance counts only while no area overlaps. With 100
        // columns of the frame on one screen and 400 on the next, the second wins; on a tie the
        // earlier one in the list stays.
        if (overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && distance < bestDistance)) {
            best = &area;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return result;

    const QRect& area = *best;
    // A screen smaller than the limits wins over them.
    result.setWidth(std::min(result.width(), area.width()));
    result.setHeight(std::min(result.height(), area.height()));
    // The size was cut to the area first, so the upper bound cannot fall below the lower one, as
    // std::clamp requires. In an area from 0, 1920 wide, a frame 500 wide at x 1600 moves to 1420.
    const int x = std::clamp(result.x(), area.left(), area.left() + area.width() - result.width());
    const int y = std::clamp(result.y(), area.top(), area.top() + area.height() - result.height());
    result.moveTo(x, y);
    return result;
}

QRect sizedPlayerFrame(const QRect& current, double width, double height, const QList<QRect>& availableAreas) {
    QRect frame = current;
    // Width and height are judged separately, so one unusable value does not discard the other. A
    // tiny value that rounds to 0 is raised to the minimum afterwards.
    if (isUsablePlayerDimension(width)) frame.setWidth(static_cast<int>(std::lround(width)));
    if (isUsablePlayerDimension(height)) frame.setHeight(static_cast<int>(std::lround(height)));
    return constrainedPlayerFrame(frame, availableAreas);
}

QRect heightenedPlayerFrame(const QRect& current, double height, const QList<QRect>& availableAreas) {
    if (!isUsablePlayerDimension(height) || current.height() >= height) return current;
    QRect frame = current;
    // setTop() moves the top edge alone, so the window grows upwards: from top 800 and height 120,
    // bottom() is 919, and a height of 200 puts the top at 720.
    frame.setTop(current.bottom() + 1 - static_cast<int>(std::lround(height)));
    return constrainedPlayerFrame(frame, availableAreas);
}

QList<QRect> availableScreenAreas() {
    QList<QRect> areas;
    // Read anew at each call, so screens added or removed since the last one are taken into
    // account.
    for (QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
    return areas;
}

PlayerWindowGeometry::PlayerWindowGeometry(std::function<FloatingPlayerWindow*()> findWindow)
    : findWindow_(std::move(findWindow)) {}

void PlayerWindowGeometry::applyWindowSize(double width, double height) {
    // The lambda holds a copy of the finder and not `this`, so it may still run after this object
    // is gone.
    auto find = findWindow_;
    QTimer::singleShot(0, [find, width, height] {
        FloatingPlayerWindow* window = find ? find() : nullptr;
        // The window may have gone, or not exist yet, by the time the timer fires.
        if (window == nullptr) return;
        window->animateFrame(sizedPlayerFrame(window->targetFrame(), width, height, availableScreenAreas()),
                             kResizeDuration);
    });
}

void PlayerWindowGeometry::ensurePlayerWindowHeight(double height) {
    auto find = findWindow_;
    QTimer::singleShot(0, [find, height] {
        FloatingPlayerWindow* window = find ? find() : nullptr;
        if (window == nullptr) return;
        const QRect current = window->targetFrame();
        const QRect frame = heightenedPlayerFrame(current, height, availableScreenAreas());
        // A window already high enough gets its own frame back, and no animation is started for
        // it.
        if (frame != current) window->animateFrame(frame, kResizeDuration);
    });
}

}  // namespace tessarine::ui
