#pragma once
// Keeps the program's own windows whole and reachable beside the floating
// subtitle window and the menu's stand-in window, which both stay above
// the ordinary windows of every program.
//
// Every ordinary window of the program (a titled window, a dialog, a
// sheet, an alert or a file dialog; not the popups, nor a window that
// stays on top by itself) is, when it is shown, fitted into the available
// area of its screen with its frame (made smaller when it is larger than
// that area, then moved in), put in the layer of the floating windows,
// raised and given the focus. While it is active (it, or a sheet, popup or
// dialog that belongs to it, has the focus) it stays in that layer, above
// the floating window and the menu window; once the focus goes elsewhere
// (another program, the floating window) it goes back among the ordinary
// windows, so that it covers neither the video nor the subtitles then.
// A dialog shown without a window of its own (the save dialog, an alert
// made without a parent) belongs to the window that had the focus when it
// opened: it is made transient for that window before it is mapped, and
// while it is open, that window stays above the floating window with it.
//
// The frame is measured on the program's windows once the window manager
// has framed them; before any is, a title bar's worth is assumed, and a
// window is fitted again as soon as its own frame is known.
//
// Main (GUI) thread only. One instance, made by the program's entry
// before its first window shows.

#include "platform/WindowSystem.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <utility>
#include <vector>

class QWidget;
class QWindow;

namespace tessarine::ui {

// Where a window's `frame` (its decorations included) goes so that it lies
// wholly within `area`: unchanged when it does; else no larger than the
// area (but its client part, the frame less `margins`, not smaller than
// `minimum`) and moved in by the least distance, its top-left corner kept
// inside the area when it is still larger.
QRect fittedFrame(const QRect& frame, const QMargins& margins, const QSize& minimum, const QRect& area);

class ReachableWindows final : public QObject {
public:
    // The frame assumed before any window of the program was framed.
    static constexpr QMargins kAssumedFrame{2, 30, 2, 4};

    explicit ReachableWindows(WindowSystem& windowSystem, QObject* parent = nullptr);
    ~ReachableWindows() override;
    ReachableWindows(const ReachableWindows&) = delete;
    ReachableWindows& operator=(const ReachableWindows&) = delete;

    // Whether `window` is one of the ordinary windows looked after here.
    static bool looksAfter(const QWidget& window);
    // The windows now kept in the layer of the floating windows.
    std::vector<QWidget*> keptAbove() const;
    // The frame margins last measured (else the assumed ones).
    QMargins frameMargins() const { return margins_; }
    // Puts the active windows in the layer of the floating windows and the
    // others back, from the focus now (normally done a moment after the
    // focus changes).
    void followFocus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Kept {
        QPointer<QWidget> window;
        std::uint64_t native = 0;
    };

    void shown(QWidget& window);
    void fit(QWidget& window, const QMargins& margins, bool mayMove);
    void frameKnown(QWidget& window);
    // The window a dialog belongs to: its parent's, its transient parent's,
    // else the one that had the focus when it was shown; null for none.
    QWidget* ownerOf(QWidget& window) const;

    WindowSystem& windowSystem_;
    QMargins margins_ = kAssumedFrame;
    QTimer focusChange_;
    std::vector<Kept> kept_;
    // The dialogs shown without a window of their own, and the window that
    // had the focus then.
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> openers_;
    // The window that had the focus when the focus last settled.
    QPointer<QWidget> focused_;
    // Shown, their frame not measured yet.
    std::vector<QPointer<QWidget>> unframed_;
};

}  // namespace tessarine::ui
