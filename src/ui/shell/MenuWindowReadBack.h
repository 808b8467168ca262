#pragma once
// Whether the menu window, where the window manager has put it, is clear of
// the floating window, and what to do when it is not.
//
// After a move asked of the window manager, its frames are judged only once
// it has answered: by a configure that came after the request, in which
// the menu window is no longer where it was before (granted, or moved
// elsewhere by the window manager). A configure telling the place of
// before, or the place of an earlier request still unanswered when this
// one was made, is an earlier one, made before the window manager handled
// this request. (A window manager that refuses a move and leaves the
// window where it was is not told apart from one that has not answered
// yet: the window stays there until the next request.) A menu
// window over the floating window is placed again, at most `maxPlacements`
// times after each move of the floating window, so that a window manager
// that keeps moving it back does not make it dance.

#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

namespace tessarine::ui {

class MenuWindowReadBack {
public:
    enum class Verdict {
        // The window manager has not answered the last request yet.
        waiting,
        clear,
        placeAgain,
        // Over the floating window, and placed again as often as it may be.
        leftOver,
    };

    explicit MenuWindowReadBack(int maxPlacements = 3) : maxPlacements_(maxPlacements) {}

    // A move to `to` was asked of the window manager while the frame stood
    // at `from` (none: not known).
    void asked(std::optional<QPoint> from, QPoint to);
    // The floating window moved or changed size.
    void floatingMoved() { placements_ = 0; }
    // The window system told a configure (`afterRequest`: one that came
    // after the last request had reached it); both frames as it has them
    // now (empty: not known).
    Verdict configured(bool afterRequest, const QRect& menu, const QRect& floating);

    bool awaitingAnswer() const { return awaiting_; }
    std::optional<QPoint> requested() const { return requested_; }

private:
    int maxPlacements_;
    int placements_ = 0;
    bool awaiting_ = false;
    // Where a configure not yet answering the last request has it.
    std::vector<QPoint> before_;
    std::optional<QPoint> requested_;
};

}  // namespace tessarine::ui
