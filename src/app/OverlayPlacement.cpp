/*
 * Computes where the player and subtitle windows go, in desktop coordinates with y growing
 * downwards. overlayFrame() asks overlayTarget() for the area to cover, then sizes and places the
 * overlay against its bottom edge. The other functions convert a companion rectangle, give the
 * player's first frame, apply a resize request and pick the front window from a list. Nothing is
 * moved here; callers get a rectangle, or none when there is nothing to apply.
 */
#include "app/OverlayPlacement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tessarine {

namespace {

// A positive finite number under `key`; none otherwise.
std::optional<double> dimension(const nlohmann::json& userInfo, const char* key) {
    const auto it = userInfo.find(key);
    if (it == userInfo.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

double bounded(double value, double minimum, double maximum) {
    // The upper limit is raised to the minimum when it lies below it, because std::clamp requires
    // ordered limits. The minimum then wins: 900 between 400 and 300 gives 400.
    return std::clamp(value, minimum, std::max(minimum, maximum));
}

}  // namespace

QRectF toDesktopRect(const CompanionRect& rect, double primaryHeight) {
    // The companion measures y upwards from the bottom of the primary screen to the rectangle's
    // lower edge. With a height of 1080, a rectangle at y 100 and 200 tall has its top at 780.
    return QRectF(rect.x, primaryHeight - rect.y - rect.height, rect.width, rect.height);
}

// On a visible area of 1920 × 1040 at the origin, two lines give a frame 1632 wide and 260 tall at
// (144, 680), its bottom edge 100 above the area's.
QRectF initialPlayerFrame(const QRectF& visibleFrame, std::int64_t cueMaxLines) {
    const double width = 0.85 * visibleFrame.width();
    const double height = cueMaxLines > 2 ? 320 : 260;
    const double x = visibleFrame.x() + (visibleFrame.width() - width) * 0.5;
    const double bottom = visibleFrame.bottom() - 100;
    return QRectF(x, bottom - height, width, height);
}

// None means there was no request at all. A request whose sizes are missing or unusable returns
// the frame unchanged.
std::optional<QRectF> resizedFrame(const QRectF& frame, const nlohmann::json& userInfo, const WindowBounds& bounds) {
    if (!userInfo.is_object() || userInfo.empty()) return std::nullopt;
    QRectF result = frame;
    if (const auto height = dimension(userInfo, "height")) {
        // The top edge stays where it is.
        result.setHeight(bounded(*height, bounds.minimum.height(), bounds.maximum.height()));
    }
    if (const auto width = dimension(userInfo, "width")) {
        const double w = bounded(*width, bounds.minimum.width(), bounds.maximum.width());
        // Keeps the horizontal centre: x 100 and width 800 widened to 1000 gives x 0, centred on
        // 500 as before. QRectF::setX() keeps the right edge and so alters the width, which is why
        // setWidth() has to follow.
        result.setX(frame.x() + (w - frame.width()) * -0.5);
        result.setWidth(w);
    }
    return result;
}

QRectF overlayTarget(StreamingPlatform platform, PlaybackLayout layout, const PlacementSurroundings& around) {
    if (platform == StreamingPlatform::tessarinePlayer && around.companionRect) return *around.companionRect;
    if (isGeneric(platform)) return around.visibleFrame.value_or(around.windowFrame);
    // The front window is looked up only for windowed playback. If none is found, the whole screen
    // is the target.
    if (layout == PlaybackLayout::windowed && around.frontWindow) {
        if (const auto front = around.frontWindow()) return *front;
    }
    return around.screenFrame.value_or(around.windowFrame);
}

QRectF overlayFrame(StreamingPlatform platform, PlaybackLayout layout, const PlacementSurroundings& around) {
    const QRectF target = overlayTarget(platform, layout, around);
    // The floor of 500 is applied before the window's own limits, so a smaller maximum still wins.
    // A target 1920 wide gives 1613.
    const double width = bounded(std::max(500.0, std::round(target.width() * 0.84)), around.bounds.minimum.width(),
                                 around.bounds.maximum.width());
    const double height = around.windowFrame.height();
    const double x = std::round(target.center().x() - width / 2);
    const double bottom = target.bottom() - bottomOffset(platform, layout);
    return QRectF(x, bottom - height, width, height);
}

// Returns the first window in list order that belongs to another process and is large enough.
// Sizes are compared after scaling: at a ratio of 2, 600 × 400 becomes 300 × 200 and is skipped,
// as both limits are strict.
std::optional<QRectF> frontWindowRect(const std::optional<std::vector<DesktopWindow>>& windows,
                                      std::int64_t ownProcessId, double devicePixelRatio) {
    if (!windows) return std::nullopt;
    const double scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    for (const DesktopWindow& window : *windows) {
        if (window.processId == ownProcessId) continue;
        const QRectF rect(window.x / scale, window.y / scale, window.width / scale, window.height / scale);
        if (rect.width() > 300 && rect.height() > 200) return rect;
    }
    return std::nullopt;
}

}  // namespace tessarine
