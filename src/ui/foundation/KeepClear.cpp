/*
 * Holds one rectangle per owner in a table shared by the whole process and looks for a window
 * position that touches none of them. The preferred position wins if free; otherwise candidates
 * are tried in order.
 */
#include "ui/foundation/KeepClear.h"

#include <algorithm>
#include <map>

namespace tessarine::ui {

namespace {

std::map<const void*, QRect>& keepClearRegistry() {
    static std::map<const void*, QRect> areas;
    return areas;
}

bool coversKeepClearArea(const QRect& rect) {
    for (const auto& [owner, area] : keepClearRegistry())
        if (area.intersects(rect)) return true;
    return false;
}

}  // namespace

void setKeepClearArea(const void* owner, const QRect& area) {
    if (area.isEmpty())
        keepClearRegistry().erase(owner);
    else
        keepClearRegistry()[owner] = area;
}

std::vector<QRect> keepClearAreas() {
    std::vector<QRect> areas;
    for (const auto& [owner, area] : keepClearRegistry()) areas.push_back(area);
    return areas;
}

QPoint clearOfKeepClearAreas(QPoint preferred, QSize size, const QRect& anchor, const QRect& screen) {
    if (!coversKeepClearArea(QRect(preferred, size))) return preferred;
    // QRect::right() is the last column inside, hence the + 1: on a screen from 0 to 1919, a width
    // of 300 gives at most x = 1620. The max() keeps the upper bound from falling below the lower
    // one, which std::clamp forbids, when the window is wider than the screen.
    const auto clampX = [&](int x) {
        return std::clamp(x, screen.left(), std::max(screen.left(), screen.right() - size.width() + 1));
    };
    // Both leave 4 free pixels: bottom() is the last row inside, so + 5 skips four rows.
    std::vector<QPoint> candidates{
        {preferred.x(), anchor.bottom() + 5},
        {preferred.x(), anchor.top() - size.height() - 4},
    };
    for (const QRect& area : keepClearAreas()) {
        for (const int y : {preferred.y(), anchor.bottom() + 5, anchor.top() - size.height() - 4}) {
            candidates.push_back({area.left() - size.width() - 4, y});
            candidates.push_back({area.right() + 5, y});
        }
    }
    // Only x is pulled into the screen; a candidate too high or too low is rejected. The overlap
    // is tested after clamping, which may have pushed the window back over an area.
    for (QPoint candidate : candidates) {
        candidate.setX(clampX(candidate.x()));
        const QRect rect(candidate, size);
        if (screen.contains(rect) && !coversKeepClearArea(rect)) return candidate;
    }
    return preferred;
}

}  // namespace tessarine::ui
