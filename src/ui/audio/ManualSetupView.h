#pragma once
// The manual setup guide over its view model, and one numbered step of it.

#include "audio/ManualSetupViewModel.h"
#include "ui/foundation/Alert.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/foundation/Widgets.h"

namespace tessarine::ui {

// A numbered step: number in a blue circle, title, the instructions (indented
// lines without a bullet), and the action button when the step has one.
class StepView : public RoundedBox {
public:
    explicit StepView(const StepViewModel& step, QWidget* parent = nullptr);
    ActionButton* actionButton() const { return action_; }

private:
    ActionButton* action_ = nullptr;
};

class ManualSetupView : public ViewModelView<ManualSetupViewModel> {
public:
    explicit ManualSetupView(ManualSetupViewModel& viewModel, QWidget* parent = nullptr);

    ActionButton* reinstallButton() const { return reinstall_; }
    ActionButton* backButton() const { return back_; }
    ScrollColumn* scrollArea() const { return scroll_; }
    const Alert& errorAlert() const { return errorAlert_; }
    const Alert& successAlert() const { return successAlert_; }
    const Alert& noSoundToolAlert() const { return noSoundToolAlert_; }

protected:
    void render(const State& state) override;

private:
    ScrollColumn* scroll_;
    ActionButton* reinstall_;
    ActionButton* back_;
    Alert errorAlert_;
    Alert successAlert_;
    Alert noSoundToolAlert_;
};

}  // namespace tessarine::ui
