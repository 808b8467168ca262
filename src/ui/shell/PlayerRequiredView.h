#pragma once
// The companion-player gate window's content over its view model: the
// mascot, what the companion is for, the download button and the waiting
// status with a small spinner. 460 points wide, 28 points of padding,
// 18 points between the elements.
//
// The mascot sits in a slot of its own (84 points high, 12 points below the
// top padding), showing the "stoked" expression; setMascot() replaces it.

#include "model/PlayerRequiredViewModel.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/foundation/Widgets.h"

#include <QLabel>

namespace tessarine::ui {

class PlayerRequiredView : public ViewModelView<PlayerRequiredViewModel> {
public:
    static constexpr int kWidth = 460;
    static constexpr int kMascotHeight = 84;

    explicit PlayerRequiredView(PlayerRequiredViewModel& viewModel, QWidget* parent = nullptr);

    // Takes `mascot` into the mascot slot (replacing what was there).
    void setMascot(QWidget* mascot);
    QWidget* mascotSlot() const { return mascotSlot_; }
    ActionButton* downloadButton() const { return download_; }
    QLabel* statusLabel() const { return status_; }
    // The download page's address, shown (selectable) once it did not open.
    QLabel* addressLabel() const { return address_; }

protected:
    void render(const State& state) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* mascotSlot_;
    QLabel* title_;
    QLabel* message_;
    ActionButton* download_;
    QLabel* status_;
    QLabel* address_;
};

}  // namespace tessarine::ui
