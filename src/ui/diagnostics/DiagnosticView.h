#pragma once
// The diagnostic window's content (650 × 700): the header, the four step
// cards, the feedback section once a first run has ended, and the bottom bar
// with "Fermer" and the run button. The diagnostic starts by itself the
// first time the view is shown. DiagnosticDialog presents it as a sheet over
// the window that opens it.
//
// Main (GUI) thread only.

#include "diagnostics/DiagnosticViewModel.h"
#include "diagnostics/FeedbackSectionViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace tessarine::ui {

class ActionButton;
class DiagnosticStepView;
class FeedbackSectionView;
class Spinner;

class DiagnosticView : public ViewModelView<DiagnosticViewModel> {
public:
    static constexpr int kWidth = 650;
    static constexpr int kHeight = 700;

    explicit DiagnosticView(DiagnosticViewModel& model, QWidget* parent = nullptr);
    ~DiagnosticView() override;

    // "Fermer".
    std::function<void()> onClose;

    DiagnosticStepView* stepView(int number) const { return steps_.at(static_cast<std::size_t>(number - 1)); }
    FeedbackSectionView* feedbackSection() const { return feedback_; }
    FeedbackSectionViewModel* feedbackModel() const { return feedbackModel_.get(); }
    ActionButton* runButton() const { return run_; }
    QPushButton* closeButton() const { return close_; }

protected:
    void render(const DiagnosticViewModel::State& state) override;
    void showEvent(QShowEvent* event) override;

private:
    std::array<DiagnosticStepView*, 4> steps_{};
    QVBoxLayout* cards_;
    std::unique_ptr<FeedbackSectionViewModel> feedbackModel_;
    FeedbackSectionView* feedback_ = nullptr;
    Spinner* spinner_;
    ActionButton* run_;
    QPushButton* close_;
    bool started_ = false;
};

// The diagnostic window as a window-modal sheet; it owns its view (not the
// model). Closing it by "Fermer" or the window's own close reports once.
class DiagnosticDialog : public QDialog {
public:
    DiagnosticDialog(DiagnosticViewModel& model, QWidget* parent);
    DiagnosticView* view() const { return view_; }

private:
    DiagnosticView* view_;
};

}  // namespace tessarine::ui
