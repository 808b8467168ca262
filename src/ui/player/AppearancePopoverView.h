#pragma once
// The appearance popover's content: a preview of a subtitle on its backdrop,
// the transparency slider and the colour swatches with the colour picker.
//
// Main (GUI) thread only.

#include "player/AppearancePopoverViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QPushButton>

class QSlider;
class QLabel;

namespace tessarine::ui {

QColor toQColor(const Color& color);
Color fromQColor(const QColor& color);

class AppearancePopoverView : public ViewModelView<AppearancePopoverViewModel> {
public:
    static constexpr int kWidth = 280;

    explicit AppearancePopoverView(AppearancePopoverViewModel& model, QWidget* parent = nullptr);

    QSlider* opacitySlider() const { return slider_; }
    const std::vector<QPushButton*>& swatches() const { return swatches_; }
    QPushButton* pickerButton() const { return picker_; }
    QWidget* preview() const { return preview_; }

protected:
    void render(const AppearancePopoverViewModel::State& state) override;

private:
    QWidget* preview_;
    QLabel* sample_;
    QSlider* slider_;
    std::vector<QPushButton*> swatches_;
    QPushButton* picker_;
};

}  // namespace tessarine::ui
