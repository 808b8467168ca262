/*
 * Creates the floating subtitle window and moves it, always by the same path: a wanted frame is
 * computed in floating point, refused if it cannot be held in integers, constrained to the
 * available screen areas and then animated. Resizing acts on the window kept by showPlayerWindow,
 * while placement looks up the first floating window of the application. Without a window both do
 * nothing.
 */
#include "app/PlayerWindowHost.h"

#include "ui/player/PlayerWindowFrames.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace tessarine {

namespace {

WindowBounds boundsOf(const QWidget& window) { return {QSizeF(window.minimumSize()), QSizeF(window.maximumSize())}; }

// A frame that a window's integer geometry can hold (QRectF::toRect
// overflows far beyond any screens); another is refused.
bool isPlaceable(const QRectF& frame) {
    // With each value within one million, an edge such as x + width stays within two million, far
    // inside the range of an int. NaN and infinities fail the isfinite test first.
    constexpr double limit = 1'000'000;
    for (const double value : {frame.x(), frame.y(), frame.width(), frame.height()})
        if (!std::isfinite(value) || std::fabs(value) > limit) return false;
    return true;
}

}  // namespace

ui::FloatingPlayerWindow* findPlayerWindow() {
    // Hidden windows are in this list too, so a player window that was hidden is still found and
    // can be shown again.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* player = dynamic_cast<ui::FloatingPlayerWindow*>(window)) return player;
    }
    return nullptr;
}

PlayerWindowHost::PlayerWindowHost(Dependencies dependencies) : dependencies_(dependencies) {
    resizeObserver_ = dependencies_.notifications.addObserver(
        kResizeNotification, [this](const Notification& notification) { resizePlayerWindow(notification); });
}

PlayerWindowHost::~PlayerWindowHost() {
    // The observer goes first, so that no resize notification reaches the host while the rest is
    // torn down. The QPointer is null if the window has already been deleted, and deleting null
    // does nothing.
    resizeObserver_.reset();
    delete playerWindow_.data();
}

void PlayerWindowHost::showPlayerWindow(QWidget* content) {
    auto* window = new ui::FloatingPlayerWindow(dependencies_.windowSystem, dependencies_.windowsPlaceThemselves);
    window->setContentView(content);
    if (QScreen* screen = ui::FloatingPlayerWindow::mainScreen()) {
        const QRectF frame =
            initialPlayerFrame(QRectF(screen->availableGeometry()), dependencies_.defaults.intForKey(kCueMaxLinesKey));
        window->setGeometry(frame.toRect());
    }
    window->show();
    window->raise();
    window->activateWindow();
    // Until the next line this still points to the former window, or to null on the first call.
    // Assigning before deleting would destroy the window just shown.
    delete playerWindow_.data();
    playerWindow_ = window;
}

void PlayerWindowHost::resizePlayerWindow(const Notification& notification) {
    ui::FloatingPlayerWindow* window = playerWindow_.data();
    if (window == nullptr) return;
    const auto frame = resizedFrame(QRectF(window->geometry()), notification.userInfo, boundsOf(*window));
    if (!frame || !isPlaceable(*frame)) return;
    window->animateFrame(ui::constrainedPlayerFrame(frame->toRect(), ui::availableScreenAreas()), kResizeDuration);
}

void PlayerWindowHost::placeOverlayWindow(StreamingPlatform platform, PlaybackLayout layout) {
    ui::FloatingPlayerWindow* window = findPlayerWindow();
    if (window == nullptr) return;

    PlacementSurroundings around;
    around.windowFrame = QRectF(window->geometry());
    around.bounds = boundsOf(*window);
    QScreen* screen = window->screen();
    // When there is no main screen either, both screen frames keep their default values.
    if (screen == nullptr) screen = ui::FloatingPlayerWindow::mainScreen();
    if (screen != nullptr) {
        around.visibleFrame = QRectF(screen->availableGeometry());
        around.screenFrame = QRectF(screen->geometry());
    }
    if (companionOverlayRect_) {
        const auto screens = QGuiApplication::screens();
        // The companion's y runs upwards from the bottom while Qt's runs downwards, so the
        // conversion needs the height of the primary screen, which Qt lists first.
        const double primaryHeight = screens.isEmpty() ? 0.0 : screens.front()->geometry().height();
        const QRectF companion = toDesktopRect(*companionOverlayRect_, primaryHeight);
        if (isPlaceable(companion)) around.companionRect = companion;  // else placed as without one
    }
    // Passed as a function, so the list of on-screen windows is read only if the placement asks
    // for it.
    around.frontWindow = [this] { return frontWindowRect(); };
    const QRectF frame = overlayFrame(platform, layout, around);
    if (!isPlaceable(frame)) return;
    window->animateFrame(ui::constrainedPlayerFrame(frame.toRect(), ui::availableScreenAreas()), kPlacementDuration);
}

std::optional<QRectF> PlayerWindowHost::frontWindowRect() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    return tessarine::frontWindowRect(dependencies_.windowSystem.onScreenWindows(), dependencies_.processId,
                                      primary != nullptr ? primary->devicePixelRatio() : 1.0);
}

}  // namespace tessarine
