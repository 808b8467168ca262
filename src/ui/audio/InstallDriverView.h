/*
 * Declares the widget that shows the install state and sends the clicks on its two buttons to the
 * view model.
 */
#pragma once
// The install screen over its view model.

#include "audio/InstallDriverViewModel.h"
#include "ui/foundation/Alert.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/foundation/Widgets.h"

namespace tessarine::ui {

class InstallDriverView : public ViewModelView<InstallDriverViewModel> {
public:
    explicit InstallDriverView(InstallDriverViewModel& viewModel, QWidget* parent = nullptr);

    ActionButton* installButton() const { return install_; }
    ActionButton* checkButton() const { return check_; }
    const Alert& errorAlert() const { return alert_; }
    const Alert& notFoundAlert() const { return notFoundAlert_; }

protected:
    void render(const State& state) override;

private:
    // Both buttons are created with this view as parent, so Qt deletes them with it; the accessors
    // lend plain pointers.
    ActionButton* install_;
    ActionButton* check_;
    Alert alert_;
    Alert notFoundAlert_;
};

}  // namespace tessarine::ui
