#pragma once
// The model action row: the download's progress, "Utilisé", a small
// progress indicator, "Utiliser" or the install button, and the delete
// button with its confirmation dialog.
//
// Main (GUI) thread only.

#include "settings/MLXModelActionViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QMessageBox>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessarine::ui {

class Spinner;

// "Utilisé" with its checkmark, in green.
QWidget* makeInUseLabel(QWidget* parent = nullptr);

class MLXModelActionView : public ViewModelView<MLXModelActionViewModel> {
public:
    explicit MLXModelActionView(MLXModelActionViewModel& model, QWidget* parent = nullptr);
    ~MLXModelActionView() override;

    QProgressBar* progressBar() const { return progress_; }
    QLabel* percentLabel() const { return percent_; }
    QWidget* inUseLabel() const { return inUse_; }
    Spinner* spinner() const { return spinner_; }
    QPushButton* useButton() const { return use_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* deleteButton() const { return delete_; }
    // The open deletion confirmation, or null.
    QMessageBox* confirmation() const { return confirmation_.data(); }

protected:
    void render(const MLXModelActionViewModel::State& state) override;

private:
    void syncConfirmation(const MLXModelActionViewModel::State& state);

    QProgressBar* progress_;
    QLabel* percent_;
    QWidget* inUse_;
    Spinner* spinner_;
    QPushButton* use_;
    QPushButton* install_;
    QPushButton* delete_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace tessarine::ui
