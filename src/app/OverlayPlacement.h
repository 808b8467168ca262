#pragma once
// The geometry of the floating subtitle window: its first frame, its resize
// on "ResizeWindow" and its placement over the video, as plain functions of
// the rectangles they start from.
//
// Coordinates are Qt's desktop coordinates (origin at the top-left corner of
// the primary screen, y downwards), in device-independent pixels, one per
// point. The companion player measures from the bottom-left corner with y
// upwards: its rectangles are converted on the way in (toDesktopRect).
//
// Thread-safe (no state).

#include "model/StreamingPlatform.h"
#include "platform/WindowSystem.h"

#include <QRectF>
#include <QSizeF>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tessarine {

// A rectangle as the companion player sends it: origin at the bottom-left
// corner of the primary screen, y upwards, in points.
struct CompanionRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const CompanionRect&, const CompanionRect&) = default;
};

// The companion's rectangle in desktop coordinates; `primaryHeight` is the
// full height of the first screen (0 when there is none).
QRectF toDesktopRect(const CompanionRect& rect, double primaryHeight);

// The window's own size limits.
struct WindowBounds {
    QSizeF minimum;
    QSizeF maximum;
};

// The frame the window is shown with on a screen of that visible frame:
// 85 % of its width, centred, the bottom edge 100 above the visible bottom,
// 320 high when more than two cue lines are set ("cueMaxLines"), else 260.
QRectF initialPlayerFrame(const QRectF& visibleFrame, std::int64_t cueMaxLines);

// The frame a "ResizeWindow" asks for: "height" keeps the top edge, "width"
// keeps the horizontal centre. Only finite numbers greater than 0 are taken,
// and bounded by the window's limits; anything else leaves its dimension as
// it is. None when the notification carries no user information.
std::optional<QRectF> resizedFrame(const QRectF& frame, const nlohmann::json& userInfo, const WindowBounds& bounds);

// What a placement may go over, read when it is asked for.
struct PlacementSurroundings {
    QRectF windowFrame;
    WindowBounds bounds;
    // The rectangle the companion player gave (desktop coordinates).
    std::optional<QRectF> companionRect;
    // The window's screen (the main one when it has none): without panels,
    // and whole. None without any screen.
    std::optional<QRectF> visibleFrame;
    std::optional<QRectF> screenFrame;
    // Another application's front window; asked only for a windowed video.
    std::function<std::optional<QRectF>()> frontWindow;
};

// The rectangle of the picture: the companion's rectangle for its own
// player, the visible screen for the generic platforms, the front window for
// a windowed video when there is one, else the whole screen; the window's
// own frame where a screen is wanted and there is none.
QRectF overlayTarget(StreamingPlatform platform, PlaybackLayout layout, const PlacementSurroundings& around);

// The window's frame over that picture: 84 % of its width (at least 500),
// within the window's limits, centred on it, the window's height unchanged,
// its bottom edge the platform's offset above the picture's bottom edge.
QRectF overlayFrame(StreamingPlatform platform, PlaybackLayout layout, const PlacementSurroundings& around);

// The first window of another process (an owner that does not say counts as
// another) larger than 300 × 200, frontmost first, in desktop coordinates
// (the window system's pixels divided by `devicePixelRatio`). None when the
// list could not be read or nothing qualifies.
std::optional<QRectF> frontWindowRect(const std::optional<std::vector<DesktopWindow>>& windows,
                                      std::int64_t ownProcessId, double devicePixelRatio = 1.0);

}  // namespace tessarine
