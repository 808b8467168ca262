#pragma once
// The assistant's dictionary step: the symbol, the title, the subtitle and
// one card (progress, ready, error with the built-in tables, or the choice
// to download or skip).
//
// Main (GUI) thread only.

#include "onboarding/DictionaryDownloadStepViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tessarine::ui {

class ActionButton;
class ShapeBox;

class DictionaryDownloadStepView : public ViewModelView<DictionaryDownloadStepViewModel> {
public:
    explicit DictionaryDownloadStepView(DictionaryDownloadStepViewModel& model, QWidget* parent = nullptr);

    QWidget* progressCard() const;
    QWidget* readyCard() const;
    QWidget* errorCard() const;
    QWidget* choiceCard() const { return choiceCard_; }
    QPushButton* downloadButton() const;
    QPushButton* skipButton() const { return skip_; }
    QPushButton* useBundledButton() const;

protected:
    void render(const DictionaryDownloadStepViewModel::State& state) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    ShapeBox* progressCard_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* status_;
    ShapeBox* readyCard_;
    QLabel* readyTitle_;
    QLabel* readyDescription_;
    ShapeBox* errorCard_;
    QLabel* errorText_;
    ActionButton* useBundled_;
    QWidget* choiceCard_;
    std::vector<QLabel*> infoTexts_;
    ActionButton* download_;
    QPushButton* skip_;
};

}  // namespace tessarine::ui
