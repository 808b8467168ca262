#pragma once
// The assistant's last step: the check mark, the title, the subtitle, the
// four tips, and the launch section with its switch for the audio setup
// window.
//
// Main (GUI) thread only.

#include "onboarding/ReadyStepViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QCheckBox>
#include <QLabel>

#include <vector>

namespace tessarine::ui {

class ScrollColumn;

class ReadyStepView : public ViewModelView<ReadyStepViewModel> {
public:
    explicit ReadyStepView(ReadyStepViewModel& model, QWidget* parent = nullptr);
    QCheckBox* audioSetupSwitch() const { return switch_; }
    ScrollColumn* scroll() const { return scroll_; }

protected:
    void render(const ReadyStepViewModel::State& state) override;

private:
    ScrollColumn* scroll_;
    QLabel* title_;
    QLabel* subtitle_;
    std::vector<QLabel*> tips_;
    QCheckBox* switch_;
};

}  // namespace tessarine::ui
