#pragma once
// The configuration screen over its view model; the manual setup guide takes
// its whole place while the view model shows it.

#include "audio/ConfigureDriverViewModel.h"
#include "ui/audio/ManualSetupView.h"
#include "ui/audio/SetupWidgets.h"
#include "ui/foundation/Alert.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/foundation/Widgets.h"

#include <QPointer>

#include <vector>

namespace tessarine::ui {

class ConfigureDriverView : public ViewModelView<ConfigureDriverViewModel> {
public:
    explicit ConfigureDriverView(ConfigureDriverViewModel& viewModel, QWidget* parent = nullptr);

    ActionButton* configureButton() const { return configure_; }
    ActionButton* manualButton() const { return manual_; }
    ScrollColumn* scrollArea() const { return scroll_; }
    const std::vector<StatusRowView*>& rowViews() const { return rows_; }
    // The guide while it is shown, else null.
    ManualSetupView* manualSetupView() const { return manualView_.data(); }
    const Alert& errorAlert() const { return errorAlert_; }
    const Alert& successAlert() const { return successAlert_; }

protected:
    void render(const State& state) override;

private:
    QWidget* content_;
    ScrollColumn* scroll_;
    RoundedBox* rowBox_;
    std::vector<StatusRowView*> rows_;
    ActionButton* configure_;
    ActionButton* manual_;
    QPointer<ManualSetupView> manualView_;
    ManualSetupViewModel* shownGuide_ = nullptr;
    Alert errorAlert_;
    Alert successAlert_;
};

}  // namespace tessarine::ui
