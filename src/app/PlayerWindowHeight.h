#pragma once
// Makes room for a third subtitle line: grows the first floating player
// window among the application's windows to `height` (its bottom edge and
// width kept, inside its screen), animated; nothing without one or when it
// is high enough. The player window calls it with 320, 0.4 s after its
// settings sheet closes, when "cueMaxLines" is 3 or more.
//
// Main (GUI) thread only.

namespace tessarine {

void ensurePlayerWindowHeight(int height);

}  // namespace tessarine
