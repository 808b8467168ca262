#pragma once
// The success screen over its view model: the machine card, the speech
// recognition recommendation, the start-up choice and the continue button.

#include "audio/SuccessViewModel.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/foundation/Widgets.h"

#include <QAbstractButton>

#include <array>

namespace tessarine::ui {

// One selectable row of the start-up choice.
class ChoiceRow : public QAbstractButton {
public:
    ChoiceRow(std::string_view title, std::string_view caption, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
    class SymbolView* mark_;
};

class SuccessView : public ViewModelView<SuccessViewModel> {
public:
    // A badge: a mark and an engine name on a tinted capsule.
    struct Badge {
        RoundedBox* box = nullptr;
        class SymbolView* mark = nullptr;
        QLabel* name = nullptr;
        void setAvailable(bool available);
    };

    explicit SuccessView(SuccessViewModel& viewModel, QWidget* parent = nullptr);

    ActionButton* continueButton() const { return continue_; }
    ScrollColumn* scrollArea() const { return scroll_; }
    ChoiceRow* choiceRow(SuccessViewModel::StartupChoice choice) const;

protected:
    void render(const State& state) override;

private:
    void fill(const SuccessViewModel::SystemInfo& info);

    ScrollColumn* scroll_;
    QWidget* loading_;
    QWidget* loaded_;
    QLabel* processor_;
    QLabel* cores_;
    QLabel* memory_;
    QLabel* system_;
    QLabel* engine_;
    QLabel* reason_;
    QLabel* alternatives_;
    Badge parakeet_;
    std::array<ChoiceRow*, 3> choices_{};
    ActionButton* continue_;
};

}  // namespace tessarine::ui
