/*
 * Builds the symbol, the headings and one row for each feature with empty labels, then has
 * update() write the texts. A later update() rewrites the same labels in place, so a language
 * change needs no new widgets. The icons and the number of rows stay as the constructor made them.
 */
#include "ui/onboarding/WelcomeStepView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/onboarding/OnboardingWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

WelcomeStepView::WelcomeStepView(const WelcomeStep& texts, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(new SymbolView(WelcomeStep::symbol, 70, color(NamedColor::blue)), 0, Qt::AlignHCenter);
    title_ = sizedText("", 32, QFont::Bold, NamedColor::primaryText, Qt::AlignCenter);
    column->addWidget(title_);
    subtitle_ = sizedText("", 16, QFont::Normal, NamedColor::secondaryText, Qt::AlignCenter);
    // Also resizes the label at once, so update() can rely on width() being 450 before any layout
    // has run.
    subtitle_->setFixedWidth(450);
    column->addWidget(subtitle_, 0, Qt::AlignHCenter);

    auto* features = new QVBoxLayout;
    features->setContentsMargins(0, 16, 0, 0);
    features->setSpacing(12);
    for (const FeatureRow& feature : texts.features) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* icon = new SymbolView(feature.icon, 24, color(NamedColor::blue));
        icon->setFrameWidth(40);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        auto* title = sizedText("", 15, QFont::DemiBold);
        auto* description = sizedText("", 13, QFont::Normal, NamedColor::secondaryText);
        words->addWidget(title);
        words->addWidget(description);
        row->addLayout(words, 1);
        features->addLayout(row);
        // The two vectors grow together, so one index finds the title and the description of the
        // same row and update() need only check the size of one.
        featureTitles_.push_back(title);
        featureDescriptions_.push_back(description);
    }
    column->addLayout(features);
    update(texts);
}

// Hides QWidget::update(): a plain repaint request on this class has to be written with the
// QWidget:: prefix.
void WelcomeStepView::update(const WelcomeStep& texts) {
    title_->setText(qstr(texts.title));
    subtitle_->setText(qstr(texts.subtitle));
    // Must follow setText(), since the height is measured from the new text at the fixed width.
    // Measured again on each call, so a shorter translation also lowers the minimum.
    subtitle_->setMinimumHeight(subtitle_->heightForWidth(subtitle_->width()));
    for (std::size_t i = 0; i < featureTitles_.size() && i < texts.features.size(); ++i) {
        featureTitles_[i]->setText(qstr(texts.features[i].title));
        featureDescriptions_[i]->setText(qstr(texts.features[i].description));
    }
}

}  // namespace tessarine::ui
