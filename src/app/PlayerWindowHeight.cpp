/*
 * Finds the floating player window and passes it, wrapped in a resizing adapter, to the overload
 * that grows it.
 */
#include "app/PlayerWindowHeight.h"

#include "app/PlayerWindowHost.h"
#include "settings/PlayerWindowHeight.h"
#include "ui/player/PlayerWindowResizing.h"

namespace tessarine {

void ensurePlayerWindowHeight(int height) {
    ui::FloatingPlayerWindow* window = findPlayerWindow();
    if (!window) return;
    ui::PlayerWindowResizing resizing(*window);
    // The pointer argument selects the other overload, so this is no recursion.
    ensurePlayerWindowHeight(&resizing, height);
}

}  // namespace tessarine
