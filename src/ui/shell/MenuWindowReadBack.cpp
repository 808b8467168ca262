#include "ui/shell/MenuWindowReadBack.h"

#include <algorithm>

namespace tessarine::ui {

void MenuWindowReadBack::asked(std::optional<QPoint> from, QPoint to) {
    if (!awaiting_) before_.clear();
    // An earlier request not answered yet may still be carried out first.
    if (awaiting_ && requested_) before_.push_back(*requested_);
    if (from) before_.push_back(*from);
    std::erase(before_, to);
    requested_ = to;
    awaiting_ = !from || *from != to;
}

MenuWindowReadBack::Verdict MenuWindowReadBack::configured(bool afterRequest, const QRect& menu,
                                                           const QRect& floating) {
    if (awaiting_) {
        if (!afterRequest || menu.isEmpty()) return Verdict::waiting;
        // Still where it was, or where an earlier request put it: the
        // window manager has not handled the last one yet.
        if (std::find(before_.begin(), before_.end(), menu.topLeft()) != before_.end()) return Verdict::waiting;
        awaiting_ = false;
        before_.clear();
    }
    if (menu.isEmpty() || floating.isEmpty() || !menu.intersects(floating)) return Verdict::clear;
    if (placements_ >= maxPlacements_) return Verdict::leftOver;
    ++placements_;
    return Verdict::placeAgain;
}

}  // namespace tessarine::ui
