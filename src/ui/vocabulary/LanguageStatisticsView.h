#pragma once
// The learner's progress in the learner language (French screen texts): the
// header with the mascot and "Ma progression", the language section,
// the words by mastery level with the mastery rate, the share and export
// buttons and their messages. Redrawn at every change of the profile.

#include "learner/LanguageStatisticsViewModel.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tessarine::ui {

class LanguageStatisticsView final : public QWidget {
public:
    explicit LanguageStatisticsView(LanguageStatisticsViewModel& viewModel, QWidget* parent = nullptr);

    // The header's mascot, left of the title: "stoked", 30 high.
    QWidget* mascotSlot() const { return mascotSlot_; }

private:
    void render();

    LanguageStatisticsViewModel& viewModel_;
    QWidget* mascotSlot_;
    QLabel* languageTitle_;
    QVBoxLayout* statRows_;
    QVBoxLayout* masteryRows_;
    QLabel* rate_;
    QWidget* exportSuccess_;
    QWidget* exportError_;
    QLabel* exportErrorText_;
    QWidget* shareToast_;
    Subscription subscription_;
};

}  // namespace tessarine::ui
