#pragma once
// The assistant's language step: the interface, native and learned
// languages and the level, each a label and a menu; under the learned
// language the catalog's verdict for the default on-device model. The
// menus edit the assistant's selections; redrawn in place by the
// assistant's view.
//
// Main (GUI) thread only.

#include "onboarding/OnboardingViewModel.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace tessarine::ui {

class LanguageStepView : public QWidget {
public:
    static constexpr int kLabelWidth = 140;

    LanguageStepView(OnboardingViewModel& assistant, QWidget* parent = nullptr);
    void update(const OnboardingViewModel::State& state, const LanguageStep& texts);

    QComboBox* appLanguagePicker() const { return app_; }
    QComboBox* nativeLanguagePicker() const { return native_; }
    QComboBox* targetLanguagePicker() const { return target_; }
    QComboBox* proficiencyPicker() const { return level_; }

private:
    OnboardingViewModel& assistant_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* appLabel_;
    QLabel* nativeLabel_;
    QLabel* targetLabel_;
    QLabel* levelLabel_;
    QComboBox* app_;
    QComboBox* native_;
    QComboBox* target_;
    QComboBox* level_;
    QVBoxLayout* summary_;
};

}  // namespace tessarine::ui
