#pragma once
// The add-language sheet, 420 × 530: "Annuler", the title and "Ajouter";
// the languages left to add with their badges, the selected one's summary
// and the starting level; or "Toutes les langues ont été ajoutées !". The
// confirmation alert follows the view model's pending confirmation.
//
// Main (GUI) thread only.

#include "settings/AddLanguageSheetViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QDialog>
#include <QPointer>

class QLabel;
#include <QMessageBox>
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tessarine::ui {

class AddLanguageSheetContent final : public ViewModelView<AddLanguageSheetViewModel> {
public:
    explicit AddLanguageSheetContent(AddLanguageSheetViewModel& viewModel, QWidget* parent = nullptr);

    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }
    QSlider* slider() const { return slider_; }
    QMessageBox* confirmationBox() const { return box_.data(); }

protected:
    void render(const State& state) override;

private:
    void renderRows(const State& state);
    void syncAlert(const State& state);

    QPushButton* cancel_;
    QPushButton* add_;
    QWidget* chooser_;
    QWidget* allAdded_;
    QVBoxLayout* rows_;
    QVBoxLayout* summary_;
    QSlider* slider_;
    QLabel* level_;
    QLabel* cefr_;
    QPointer<QMessageBox> box_;
    std::string rowsKey_;
};

// The sheet's window over its parent; closing it is the header's "Annuler".
class AddLanguageSheetView final : public QDialog {
public:
    AddLanguageSheetView(AddLanguageSheetViewModel& viewModel, QWidget* parent);
    AddLanguageSheetContent* content() const { return content_; }

protected:
    void reject() override;

private:
    AddLanguageSheetViewModel& viewModel_;
    AddLanguageSheetContent* content_;
};

}  // namespace tessarine::ui
