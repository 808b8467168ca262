/*
 * Frames the assistant: a row of dots, a slot for one step's view and the navigation buttons.
 * Clicks call goBack or goForward on the view model, and render then follows the state's
 * currentStep. It compares that with shownStep_ and has showStep replace the view only when they
 * differ, so repeated renders of one step keep its widgets. The welcome and language views get
 * their texts from here on each render, while the other steps are built around view models of
 * their own.
 */
#include "ui/onboarding/OnboardingView.h"

#include "ui/foundation/Widgets.h"
#include "ui/onboarding/AudioSetupStepView.h"
#include "ui/onboarding/DictionaryDownloadStepView.h"
#include "ui/onboarding/LanguageStepView.h"
#include "ui/onboarding/ReadyStepView.h"
#include "ui/onboarding/WelcomeStepView.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tessarine::ui {
namespace {

// One progress dot, blue when filled and faint grey otherwise. It lives in this file alone, so the
// header stores the dots as plain QWidget pointers.
class Dot final : public QWidget {
public:
    Dot() { setFixedSize(10, 10); }
    void setFilled(bool filled) {
        filled_ = filled;
        update();
    }
    bool filled() const { return filled_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(filled_ ? color(NamedColor::blue) : color(NamedColor::gray, 0.3));
        p.drawEllipse(QRectF(rect()));
    }

private:
    bool filled_ = false;
};

}  // namespace

OnboardingView::OnboardingView(OnboardingViewModel& model, QWidget* parent) : ViewModelView(model, parent) {
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* dots = new QHBoxLayout;
    dots->setContentsMargins(0, 20, 0, 0);
    dots->setSpacing(8);
    dots->addStretch(1);
    // One dot per entry in the model's step list, stored in step order; render relies on the index
    // matching the step's number.
    for (std::size_t i = 0; i < OnboardingViewModel::steps.size(); ++i) {
        auto* dot = new Dot;
        dots->addWidget(dot);
        dots_.push_back(dot);
    }
    dots->addStretch(1);
    column->addLayout(dots);
    column->addStretch(1);
    stepSlot_ = new QVBoxLayout;
    stepSlot_->setContentsMargins(40, 40, 40, 40);
    // A stretch of 100 against 1 above and 1 below gives the step nearly all the spare height.
    column->addLayout(stepSlot_, 100);
    column->addStretch(1);

    auto* navigation = new QHBoxLayout;
    navigation->setContentsMargins(20, 20, 20, 20);
    back_ = new ActionButton(ButtonStyle::bordered, ControlSize::regular);
    connect(back_, &QPushButton::clicked, this, [this] { viewModel().goBack(); });
    navigation->addWidget(back_);
    navigation->addStretch(1);
    forward_ = new ActionButton(ButtonStyle::prominent, ControlSize::large);
    connect(forward_, &QPushButton::clicked, this, [this] { viewModel().goForward(); });
    navigation->addWidget(forward_);
    column->addLayout(navigation);
    // Comes after the dots, the slot and both buttons exist, since render uses them all.
    bind();
}

std::vector<bool> OnboardingView::filledDots() const {
    std::vector<bool> out;
    // The static_cast holds because the constructor puts nothing but Dot objects into dots_.
    for (auto* dot : dots_) out.push_back(static_cast<Dot*>(dot)->filled());
    return out;
}

// Replaces the view in the slot. A step whose view model is null, or a value with no case, leaves
// the slot empty and stepView() null.
void OnboardingView::showStep(const OnboardingViewModel::State& state) {
    if (step_) {
        stepSlot_->removeWidget(step_);
        retireView(step_);
        // Cleared at once, so the old view is not reported as current if no new one is made below.
        step_.clear();
    }
    auto& model = viewModel();
    QWidget* view = nullptr;
    switch (state.currentStep) {
        case OnboardingViewModel::welcome: view = new WelcomeStepView(model.welcomeStep()); break;
        case OnboardingViewModel::languages: view = new LanguageStepView(model); break;
        case OnboardingViewModel::dictionaries:
            if (auto* step = model.dictionaryStep()) view = new DictionaryDownloadStepView(*step);
            break;
        case OnboardingViewModel::audioSetup:
            if (auto* step = model.audioSetupStep()) view = new AudioSetupStepView(*step);
            break;
        case OnboardingViewModel::ready:
            if (auto* step = model.readyStep()) view = new ReadyStepView(*step);
            break;
        default: break;
    }
    // Recorded even when no view was made, so further renders of the same step do not come back
    // here until currentStep changes.
    shownStep_ = state.currentStep;
    if (!view) return;
    step_ = view;
    // The scrolling steps take the whole height; the others sit in its middle.
    const bool scrolls =
        state.currentStep == OnboardingViewModel::audioSetup || state.currentStep == OnboardingViewModel::ready;
    // Equal stretches before and after the content centre it vertically. They go into the view's
    // own layout, so this works only for steps whose top layout is a QVBoxLayout; others are added
    // as they are.
    if (auto* column = dynamic_cast<QVBoxLayout*>(view->layout()); column && !scrolls) {
        column->insertStretch(0, 1);
        column->addStretch(1);
    }
    stepSlot_->addWidget(view);
}

void OnboardingView::render(const OnboardingViewModel::State& s) {
    // With currentStep 2, dots 0, 1 and 2 are filled. The index is cast to int so that the
    // comparison stays signed.
    for (std::size_t i = 0; i < dots_.size(); ++i)
        static_cast<Dot*>(dots_[i])->setFilled(static_cast<int>(i) <= s.currentStep);
    // shownStep_ starts at -1, so the first render builds a view for step 0 too. This comes before
    // the updates below, which give a new language view its first texts in the same pass.
    if (s.currentStep != shownStep_) showStep(s);
    // The two first steps are the assistant's own texts: redrawn in place.
    if (auto* welcome = dynamic_cast<WelcomeStepView*>(step_.data())) welcome->update(viewModel().welcomeStep());
    if (auto* language = dynamic_cast<LanguageStepView*>(step_.data())) language->update(s, viewModel().languageStep());

    // A missing title means the step has no such button; it is hidden, and its old label is left
    // alone.
    back_->setVisible(s.backTitle.has_value());
    if (s.backTitle) back_->setLabel("", *s.backTitle);
    forward_->setVisible(s.forwardTitle.has_value());
    if (s.forwardTitle) forward_->setLabel("", *s.forwardTitle);
}

}  // namespace tessarine::ui
