#pragma once
// The engines tab: the learner-language picker and the recommended engine,
// the models for that language and for the others with their actions, the
// remote service's key form, the start failure, the technical details and
// the translation line. Redrawn on each change of its view model, but for
// the key form, which stays in place with its field (its focus and what is
// typed in it).
//
// Build it with ASREngineSelectionView::make (the view model goes with it)
// or over a view model that outlives it.
//
// Main (GUI) thread only.

#include "settings/ASREngineSelectionViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <map>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessarine::ui {

class GroupedSection;
class MLXModelActionView;

class ASREngineSelectionView : public ViewModelView<ASREngineSelectionViewModel> {
public:
    explicit ASREngineSelectionView(ASREngineSelectionViewModel& model, QWidget* parent = nullptr);
    // The tab with its own view model, made from the dependencies.
    static ASREngineSelectionView* make(ASREngineSelectionViewModel::Dependencies dependencies,
                                        QWidget* parent = nullptr);
    ~ASREngineSelectionView() override;

    QComboBox* languagePicker() const { return languagePicker_; }
    QLineEdit* keyField() const { return keyField_; }
    QPushButton* saveKeyButton() const { return saveKey_; }
    QPushButton* removeKeyButton() const { return removeKey_; }
    // "Cette clé n'est pas enregistrée …", shown under the field while so.
    QWidget* keyThisRunOnlyNote() const { return keyThisRunOnly_; }
    QComboBox* delayPicker() const { return delayPicker_; }
    QWidget* keyForm() const { return keyForm_; }
    // The buttons of a row ("Utiliser", "Configurer…"), null when absent.
    QPushButton* useButton(ASRModel model) const;
    QPushButton* configureButton() const { return configure_; }
    MLXModelActionView* actionView(ASRModel model) const;
    QWidget* errorSection() const { return errorSection_; }

protected:
    void render(const ASREngineSelectionViewModel::State& state) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildChoice(const ASREngineSelectionViewModel::State& state);
    QWidget* buildUnderstandingRows(const ASREngineSelectionViewModel::State& state);
    QWidget* buildLower(const ASREngineSelectionViewModel::State& state);
    QWidget* modelRow(const ASREngineSelectionViewModel::ModelRow& row);
    QWidget* simpleAction(ASREngineSelectionViewModel::SimpleAction action, bool enabled, ASRModel model);
    void buildKeyForm();

    std::unique_ptr<ASREngineSelectionViewModel> owned_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentColumn_ = nullptr;
    QWidget* upper_ = nullptr;                 // the choice of the AI
    GroupedSection* understanding_ = nullptr;  // its rows, then the key form
    QWidget* understandingRows_ = nullptr;
    QWidget* keyDivider_ = nullptr;
    QWidget* lower_ = nullptr;  // the other sections
    QComboBox* languagePicker_ = nullptr;
    QWidget* keyForm_ = nullptr;
    QLineEdit* keyField_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    QPushButton* removeKey_ = nullptr;
    QWidget* keyThisRunOnly_ = nullptr;  // a key the keyring refused
    QComboBox* delayPicker_ = nullptr;
    QPushButton* configure_ = nullptr;
    QWidget* errorSection_ = nullptr;
    std::map<ASRModel, QPushButton*> useButtons_;
    std::map<ASRModel, MLXModelActionView*> actionViews_;
};

}  // namespace tessarine::ui
