#pragma once
// The assistant's audio step: one scrolling page with the header and three
// numbered sections (sound capture with its configuration or output
// choice, speech recognition with the error rates by language, translation
// on the computer), and the "Erreur" and "Succès" alerts.
//
// Main (GUI) thread only.

#include "onboarding/AudioSetupStepViewModel.h"
#include "ui/foundation/Alert.h"
#include "ui/foundation/ViewModelView.h"

#include <QLabel>
#include <QPushButton>

#include <vector>

class QHBoxLayout;

namespace tessarine::ui {

class ActionButton;
class ScrollColumn;
class ShapeBox;
class StatusCapsule;
class StepBadge;
class SymbolView;

// One output device: its symbol over its name; blue when selected.
class OutputTileButton : public QPushButton {
public:
    explicit OutputTileButton(const AudioSetupStepViewModel::OutputTile& tile, QWidget* parent = nullptr);
    const AudioSetupStepViewModel::OutputTile& tile() const { return tile_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AudioSetupStepViewModel::OutputTile tile_;
};

class AudioSetupStepView : public ViewModelView<AudioSetupStepViewModel> {
public:
    static constexpr const char* errorTitle = "Erreur";
    static constexpr const char* successTitle = "Succès";

    explicit AudioSetupStepView(AudioSetupStepViewModel& model, QWidget* parent = nullptr);

    ScrollColumn* scroll() const { return scroll_; }
    ActionButton* configureButton() const { return configure_; }
    QPushButton* manualButton() const { return manual_; }
    QWidget* outputCard() const { return outputCard_; }
    std::vector<OutputTileButton*> tiles() const;
    const Alert& errorAlert() const { return errorAlert_; }
    const Alert& successAlert() const { return successAlert_; }

protected:
    void render(const AudioSetupStepViewModel::State& state) override;

private:
    ScrollColumn* scroll_;
    StepBadge* badge_;
    StepBadge* speechBadge_;
    SymbolView* speechCheck_;
    QLabel* speechNote_;
    StepBadge* translationBadge_;
    StatusCapsule* translationCapsule_;
    StatusCapsule* capsule_;
    SymbolView* driverSymbol_;
    QLabel* driverStatus_;
    SymbolView* routingSymbol_;
    QLabel* routingStatus_;
    QWidget* buttons_;
    ActionButton* configure_;
    QPushButton* manual_;
    QWidget* outputCard_;
    QWidget* loadingRow_;
    QWidget* tileStrip_;
    QHBoxLayout* tileRow_;
    QWidget* currentOutput_;
    QLabel* currentOutputText_;
    std::vector<AudioSetupStepViewModel::OutputTile> shownTiles_;
    Alert errorAlert_;
    Alert successAlert_;
};

}  // namespace tessarine::ui
