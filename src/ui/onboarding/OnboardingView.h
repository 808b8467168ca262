#pragma once
// The first-launch assistant's content, 600 × 650: the step dots, the
// current step (rebuilt each time it becomes current) and the navigation
// row with the back and forward buttons.
//
// Main (GUI) thread only.

#include "onboarding/OnboardingViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QPointer>
#include <QVBoxLayout>

#include <vector>

namespace tessarine::ui {

class ActionButton;

class OnboardingView : public ViewModelView<OnboardingViewModel> {
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 650;

    explicit OnboardingView(OnboardingViewModel& model, QWidget* parent = nullptr);

    ActionButton* backButton() const { return back_; }
    ActionButton* forwardButton() const { return forward_; }
    // The current step's view.
    QWidget* stepView() const { return step_.data(); }
    // The dots' colours: filled (blue) up to the current step.
    std::vector<bool> filledDots() const;

protected:
    void render(const OnboardingViewModel::State& state) override;

private:
    void showStep(const OnboardingViewModel::State& state);

    std::vector<QWidget*> dots_;
    QVBoxLayout* stepSlot_;
    QPointer<QWidget> step_;
    int shownStep_ = -1;
    ActionButton* back_;
    ActionButton* forward_;
};

}  // namespace tessarine::ui
