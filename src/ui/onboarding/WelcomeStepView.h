#pragma once
// The assistant's welcome step: the symbol, the title, the subtitle and the
// four features. Redrawn in place by the assistant's view when the
// interface language changes.
//
// Main (GUI) thread only.

#include "onboarding/WelcomeStep.h"

#include <QLabel>
#include <QWidget>

#include <vector>

namespace tessarine::ui {

class WelcomeStepView : public QWidget {
public:
    explicit WelcomeStepView(const WelcomeStep& texts, QWidget* parent = nullptr);
    void update(const WelcomeStep& texts);

private:
    QLabel* title_;
    QLabel* subtitle_;
    std::vector<QLabel*> featureTitles_;
    std::vector<QLabel*> featureDescriptions_;
};

}  // namespace tessarine::ui
