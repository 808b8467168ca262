#pragma once
// The settings window's troubleshooting tab: the status of the videos'
// sound with "Activer l'écoute", three tips and "Lancer le diagnostic
// complet…" (the diagnostic as a sheet), and, while routing is on, the
// "Avancé" section with "Arrêter l'écoute du son".
//
// AudioSettingsTab is the tab as the settings window hosts it: made from the
// composition root's services, it owns its models and its view, and
// refreshes the audio manager each time it is shown.
//
// Main (GUI) thread only.

#include "diagnostics/DiagnosticDependencies.h"
#include "settings/AudioSettingsViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <memory>

class QLabel;
class QPushButton;

namespace tessarine::ui {

class ActionButton;
class DiagnosticDialog;
class SymbolView;

class AudioSettingsView : public ViewModelView<AudioSettingsViewModel> {
public:
    explicit AudioSettingsView(AudioSettingsViewModel& model, QWidget* parent = nullptr);
    ~AudioSettingsView() override;

    ActionButton* enableButton() const { return enable_; }
    ActionButton* disableButton() const { return disable_; }
    QPushButton* diagnosticButton() const { return diagnostic_; }
    QWidget* advancedSection() const { return advanced_; }
    QWidget* errorRow() const { return error_; }
    DiagnosticDialog* diagnosticDialog() const { return dialog_; }

protected:
    void render(const AudioSettingsViewModel::State& state) override;
    void showEvent(QShowEvent* event) override;

private:
    void syncDialog(bool shown);

    SymbolView* statusSymbol_;
    QLabel* statusTitle_;
    QLabel* statusSubtitle_;
    ActionButton* enable_;
    QWidget* error_;
    QLabel* errorText_;
    QPushButton* diagnostic_;
    QWidget* advanced_;
    ActionButton* disable_;
    DiagnosticDialog* dialog_ = nullptr;
};

class AudioSettingsTab : public QWidget {
public:
    explicit AudioSettingsTab(DiagnosticDependencies services, QWidget* parent = nullptr);
    ~AudioSettingsTab() override;

    AudioSettingsViewModel& viewModel() const { return *model_; }
    AudioSettingsView* view() const { return view_; }

private:
    std::unique_ptr<AudioSettingsViewModel> model_;
    AudioSettingsView* view_;
};

}  // namespace tessarine::ui
