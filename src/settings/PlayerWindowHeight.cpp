/*
 * Raises a window that is too low in one animated frame change.
 */
#include "settings/PlayerWindowHeight.h"

#include <algorithm>

namespace tessarine {

void ensurePlayerWindowHeight(ResizablePlayerWindow* window, int height) {
    if (!window) return;
    const WindowRect current = window->frame();
    if (current.height >= height) return;
    const WindowRect area = window->availableArea();

    // With height 300, maximum 280, area 250 and current 200, the target is 250.
    int target = std::min({height, window->maximumHeight(), std::max(area.height, current.height)});
    target = std::max(target, window->minimumHeight());
    if (target <= current.height) return;

    WindowRect frame = current;
    frame.height = target;
    frame.y = current.y - (target - current.height);  // the bottom edge stays
    // Kept inside the available area (its width as it was).
    if (area.width > 0 && area.height > 0) {
        // std::clamp needs an upper bound not below the lower one; the inner max ensures it, and a
        // window wider than the area starts at its left edge.
        frame.x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - frame.width));
        frame.y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - frame.height));
    }
    window->animateFrame(frame);
}

}  // namespace tessarine
