#pragma once
// The audio-output popover's content: routing switch, driver warning, the
// real outputs, the last error and the note on routing.
//
// Main (GUI) thread only.

#include "player/AudioOutputPopoverViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QPushButton>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tessarine::ui {

class ShapeBox;
class Spinner;
class SymbolView;

// One real output: its symbol, its name and, when selected, a checkmark.
class DeviceRowButton : public QPushButton {
public:
    explicit DeviceRowButton(const AudioOutputPopoverViewModel::DeviceRow& row, QWidget* parent = nullptr);
    const AudioOutputPopoverViewModel::DeviceRow& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AudioOutputPopoverViewModel::DeviceRow row_;
};

class AudioOutputPopoverView : public ViewModelView<AudioOutputPopoverViewModel> {
public:
    static constexpr int kWidth = 280;

    explicit AudioOutputPopoverView(AudioOutputPopoverViewModel& model, QWidget* parent = nullptr);

    QCheckBox* routingSwitch() const { return switch_; }
    QPushButton* refreshButton() const { return refresh_; }
    std::vector<DeviceRowButton*> deviceRows() const;

protected:
    void render(const AudioOutputPopoverViewModel::State& state) override;
    // Each opening refreshes the devices shortly after.
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* refresh_;
    ShapeBox* routingBox_;
    SymbolView* routingSymbol_;
    QLabel* routingDetail_;
    Spinner* spinner_;
    QCheckBox* switch_;
    QWidget* driverWarning_;
    QVBoxLayout* devices_;
    ShapeBox* error_;
    QLabel* errorText_;
};

}  // namespace tessarine::ui
