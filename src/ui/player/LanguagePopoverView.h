#pragma once
// The learning-language popover's content: the chill card, the current
// language with its level and verdict, the mastery slider and the flags.
//
// Main (GUI) thread only.

#include "player/LanguagePopoverViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QPushButton>

class QLabel;
class QSlider;
class QHBoxLayout;
class QVBoxLayout;

namespace tessarine::ui {

class ShapeBox;
class SymbolView;

// One flag: emoji, code and (for a learner language) its level; the tier's
// dot at the top-trailing corner.
class LanguageFlagButton : public QPushButton {
public:
    explicit LanguageFlagButton(const LanguagePopoverViewModel::Flag& flag, QWidget* parent = nullptr);
    const LanguagePopoverViewModel::Flag& flag() const { return flag_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LanguagePopoverViewModel::Flag flag_;
};

class LanguagePopoverView : public ViewModelView<LanguagePopoverViewModel> {
public:
    static constexpr int kWidth = 300;

    explicit LanguagePopoverView(LanguagePopoverViewModel& model, QWidget* parent = nullptr);

    QPushButton* chillButton() const { return chillButton_; }
    QSlider* masterySlider() const { return slider_; }
    std::vector<LanguageFlagButton*> flagButtons() const;

protected:
    void render(const LanguagePopoverViewModel::State& state) override;

private:
    QPushButton* chillButton_;
    ShapeBox* chillCard_;
    SymbolView* chillCheck_;
    QWidget* chillNote_;
    ShapeBox* currentRow_;
    QLabel* currentFlag_;
    QLabel* currentName_;
    QLabel* currentLevel_;
    QLabel* vocabularyBadge_;
    QVBoxLayout* verdictBox_;
    QSlider* slider_;
    QLabel* percent_;
    QLabel* cefr_;
    QWidget* learnerSection_;
    QHBoxLayout* learnerRow_;
    QHBoxLayout* otherRow_;
};

}  // namespace tessarine::ui
