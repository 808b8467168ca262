#pragma once
// The feedback section under the diagnostic's cards: a folded header; open,
// the comment editor, the list of what the report holds, the preview of the
// system facts, and the copy and mail buttons.
//
// Main (GUI) thread only.

#include "diagnostics/FeedbackSectionViewModel.h"
#include "ui/foundation/ViewModelView.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tessarine::ui {

class ActionButton;
class RoundedBox;
class SymbolView;

class FeedbackSectionView : public ViewModelView<FeedbackSectionViewModel> {
public:
    explicit FeedbackSectionView(FeedbackSectionViewModel& model, QWidget* parent = nullptr);

    QPushButton* headerButton() const { return header_; }
    QPlainTextEdit* commentEditor() const { return editor_; }
    QPushButton* previewButton() const { return previewToggle_; }
    ActionButton* copyButton() const { return copy_; }
    ActionButton* mailButton() const { return mail_; }

protected:
    void render(const FeedbackSectionViewModel::State& state) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* header_;
    SymbolView* headerChevron_;
    QWidget* body_;
    QPlainTextEdit* editor_;
    QPushButton* previewToggle_;
    QLabel* preview_;
    ActionButton* copy_;
    ActionButton* mail_;
};

}  // namespace tessarine::ui
