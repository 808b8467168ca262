#pragma once
// Screen areas that passing windows (the word card) must leave uncovered:
// the tray menu's stand-in window registers its frame while it is shown, so
// that its entries stay reachable.
//
// Main (GUI) thread only.

#include <QPoint>
#include <QRect>

#include <vector>

namespace tessarine::ui {

// Sets (or, with an empty rectangle, removes) the area that `owner` keeps
// clear, in global coordinates.
void setKeepClearArea(const void* owner, const QRect& area);
std::vector<QRect> keepClearAreas();

// Where a window of `size`, meant to go at `preferred` next to `anchor`
// (above it, or below when it did not fit), goes so that it covers no
// keep-clear area: as meant, else below or above the anchor, else beside the
// area in the way, all within `screen`. `preferred` when nothing fits.
QPoint clearOfKeepClearAreas(QPoint preferred, QSize size, const QRect& anchor, const QRect& screen);

}  // namespace tessarine::ui
