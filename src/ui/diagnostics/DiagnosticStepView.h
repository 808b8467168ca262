#pragma once
// One card of the diagnostic window: the status icon, "Étape N: <title>",
// the subtitle, the status badge and the expand chevron; under them, while
// the learner has opened the card or the step needs attention, the details,
// the instructions box and the remedy buttons (the fix and the manual
// action), or the manual action alone for a passed step.
//
// Main (GUI) thread only.

#include "diagnostics/DiagnosticStep.h"
#include "ui/foundation/Style.h"

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessarine::ui {

class ActionButton;
class RoundedBox;
class Spinner;
class SymbolView;

NamedColor namedColor(StatusTint tint);

class DiagnosticStepView : public QFrame {
public:
    DiagnosticStepView(int stepNumber, QWidget* parent = nullptr);

    // `fixing`: this card's fix runs; `busy`: any run or fix runs, which
    // disables the remedy buttons.
    void present(const DiagnosticStep& step, bool fixing, bool busy);

    std::function<void()> onFix;

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    bool isDetailShown() const;
    ActionButton* fixButton() const { return fix_; }
    ActionButton* manualButton() const { return manual_; }
    ActionButton* smallManualButton() const { return smallManual_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    int number_;
    bool expanded_ = false;
    DiagnosticStep step_;
    bool fixing_ = false;
    bool busy_ = false;

    QWidget* iconCircle_;
    SymbolView* icon_;
    Spinner* iconSpinner_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* badge_;
    QPushButton* chevron_;
    QWidget* detail_;
    QLabel* details_;
    RoundedBox* instructions_;
    QVBoxLayout* instructionRows_;
    QWidget* remedyRow_;
    ActionButton* fix_;
    ActionButton* manual_;
    QWidget* successRow_;
    ActionButton* smallManual_;
};

}  // namespace tessarine::ui
