#pragma once
// The display tab: four sections (subtitles, colours, appearance,
// reactivity) over DisplaySettingsViewModel; every control writes through
// the view model at once.
//
// Build it with DisplaySettingsView::make (the view model goes with it) or
// over a view model that outlives it.
//
// Main (GUI) thread only.

#include "settings/DisplaySettingsViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace tessarine::ui {

class DisclosureButton;
class GroupedSection;

class DisplaySettingsView : public ViewModelView<DisplaySettingsViewModel> {
public:
    explicit DisplaySettingsView(DisplaySettingsViewModel& model, QWidget* parent = nullptr);
    static DisplaySettingsView* make(VocabularyRepository& repository, PerformanceService& performance,
                                     UserDefaults& defaults, QWidget* parent = nullptr);
    ~DisplaySettingsView() override;

    QComboBox* lineWidthPicker() const { return lineWidth_; }
    QComboBox* maxLinesPicker() const { return maxLines_; }
    QCheckBox* translationToggle() const { return translation_; }
    QCheckBox* onPauseToggle() const { return onPause_; }
    QCheckBox* difficultyToggle() const { return difficulty_; }
    QCheckBox* idiomToggle() const { return idioms_; }
    QSlider* opacitySlider() const { return opacity_; }
    QComboBox* modePicker() const { return mode_; }
    DisclosureButton* detailsButton() const { return details_; }
    QLabel* subtitlesFooter() const;
    QLabel* modeFooter() const;
    const std::vector<QLabel*>& technicalLines() const { return lines_; }

protected:
    void render(const DisplaySettingsViewModel::State& state) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<DisplaySettingsViewModel> owned_;
    GroupedSection* subtitles_;
    GroupedSection* reactivity_;
    QComboBox* lineWidth_;
    QComboBox* maxLines_;
    QCheckBox* translation_;
    QLabel* translationLabel_ = nullptr;
    QCheckBox* onPause_;
    QLabel* onPauseLabel_ = nullptr;
    QCheckBox* difficulty_;
    QCheckBox* idioms_;
    QSlider* opacity_;
    QComboBox* mode_;
    DisclosureButton* details_;
    QWidget* detailsBox_;
    std::vector<QLabel*> lines_;
};

}  // namespace tessarine::ui
