#pragma once
// The application shell's part around the floating subtitle window: showing
// it at the main start with the content the shell gives it, its animated
// resize on "ResizeWindow", and its placement over the video for a streaming
// platform and a playback layout (with the companion player's rectangle for
// its own player, and the front window of another application for a video
// in a window).
//
// Main (GUI) thread only.

#include "app/OverlayPlacement.h"
#include "model/StreamingPlatform.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/WindowSystem.h"
#include "ui/player/FloatingPlayerWindow.h"

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessarine {

// The first of the application's top-level windows that is a floating
// player window; null when there is none.
ui::FloatingPlayerWindow* findPlayerWindow();

class PlayerWindowHost {
public:
    static constexpr const char* kResizeNotification = "ResizeWindow";
    static constexpr const char* kCueMaxLinesKey = "cueMaxLines";
    static constexpr std::chrono::milliseconds kResizeDuration{300};
    static constexpr std::chrono::milliseconds kPlacementDuration{300};

    struct Dependencies {
        UserDefaults& defaults;
        NotificationCenter& notifications;
        WindowSystem& windowSystem;
        // This process, whose windows are never taken for the video.
        std::int64_t processId;
        // Whether windows place and move themselves on this platform (not
        // on Wayland itself): the floating window then follows a drag by
        // hand, else the compositor moves it.
        bool windowsPlaceThemselves = true;
    };

    // Observes "ResizeWindow" from now on.
    explicit PlayerWindowHost(Dependencies dependencies);
    ~PlayerWindowHost();
    PlayerWindowHost(const PlayerWindowHost&) = delete;
    PlayerWindowHost& operator=(const PlayerWindowHost&) = delete;

    // Builds the window around `content` (the window takes it), sizes it on
    // the main screen, shows it in front with the focus, and keeps it.
    void showPlayerWindow(QWidget* content);
    // The window shown by showPlayerWindow, while it exists.
    ui::FloatingPlayerWindow* playerWindow() const { return playerWindow_.data(); }

    // Animates the kept window to the frame a "ResizeWindow" asks for.
    void resizePlayerWindow(const Notification& notification);

    // Places the first floating player window over the video; nothing
    // without one.
    void placeOverlayWindow(StreamingPlatform platform, PlaybackLayout layout);
    // Another application's front window larger than 300 × 200.
    std::optional<QRectF> frontWindowRect() const;

    // The video rectangle the companion player gave for its own player (its
    // coordinates: bottom-left origin, y upwards); none clears it.
    void setCompanionOverlayRect(std::optional<CompanionRect> rect) { companionOverlayRect_ = rect; }
    const std::optional<CompanionRect>& companionOverlayRect() const { return companionOverlayRect_; }

private:
    Dependencies dependencies_;
    QPointer<ui::FloatingPlayerWindow> playerWindow_;
    std::optional<CompanionRect> companionOverlayRect_;
    NotificationCenter::Token resizeObserver_;
};

}  // namespace tessarine
