#pragma once
// The model suggestion banner: a dark capsule with the mascot and either
// the download's progress or the message with the install button (and,
// for a mere suggestion, the dismiss button).
//
// Main (GUI) thread only.

#include "player/ModelSuggestionBannerViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessarine::ui {

class ModelSuggestionBannerView : public ViewModelView<ModelSuggestionBannerViewModel> {
public:
    explicit ModelSuggestionBannerView(ModelSuggestionBannerViewModel& model, QWidget* parent = nullptr);
    // The banner with its own view model.
    static ModelSuggestionBannerView* make(std::unique_ptr<ModelSuggestionBannerViewModel> model,
                                           QWidget* parent = nullptr);
    ~ModelSuggestionBannerView() override;

    QProgressBar* progressBar() const { return progress_; }
    QLabel* progressLabel() const { return progressText_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* dismissButton() const { return dismiss_; }

protected:
    void render(const ModelSuggestionBannerViewModel::State& state) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<ModelSuggestionBannerViewModel> owned_;
    QProgressBar* progress_;
    QLabel* progressText_;
    QLabel* message_;
    QPushButton* install_;
    QPushButton* dismiss_;
};

}  // namespace tessarine::ui
