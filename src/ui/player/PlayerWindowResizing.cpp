/*
 * Answers the height rule's questions from the live window's current values and passes the frame
 * it picks back as a 250 ms animation.
 */
#include "ui/player/PlayerWindowResizing.h"

#include "ui/player/FloatingPlayerWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace tessarine::ui {
namespace {

WindowRect toRect(const QRect& r) { return WindowRect{r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

WindowRect PlayerWindowResizing::frame() const { return toRect(window_.targetFrame()); }

WindowRect PlayerWindowResizing::availableArea() const {
    // The screen under the target frame's centre wins; a centre on no screen falls back to the
    // window's screen, then the main one, then an empty rect.
    QScreen* screen = QGuiApplication::screenAt(window_.targetFrame().center());
    if (!screen) screen = window_.screen();
    if (!screen) screen = FloatingPlayerWindow::mainScreen();
    return screen ? toRect(screen->availableGeometry()) : WindowRect{};
}

int PlayerWindowResizing::minimumHeight() const {
    // The stricter limit wins.
    return std::max(FloatingPlayerWindow::kMinimumHeight, window_.minimumHeight());
}
int PlayerWindowResizing::maximumHeight() const {
    return std::min(FloatingPlayerWindow::kMaximumHeight, window_.maximumHeight());
}

void PlayerWindowResizing::animateFrame(const WindowRect& f) {
    window_.animateFrame(QRect(f.x, f.y, f.width, f.height), std::chrono::milliseconds(kAnimationMilliseconds));
}

}  // namespace tessarine::ui
