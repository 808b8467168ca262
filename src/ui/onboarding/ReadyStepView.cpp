/*
 * Lays out the assistant's closing page once, in the constructor, with the title, subtitle and
 * tips left empty. render() then fills those texts from the view model's state and sets the
 * switch, without adding or removing widgets. In the other direction, the switch sends the user's
 * choice to the view model. bind() ends the constructor because render() goes through the labels
 * and the switch without checking that they exist.
 */
#include "ui/onboarding/ReadyStepView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tessarine::ui {

ReadyStepView::ReadyStepView(ReadyStepViewModel& model, QWidget* parent) : ViewModelView(model, parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new ScrollColumn(20, QMargins(16, 0, 16, 0));
    outer->addWidget(scroll_);
    auto* column = scroll_->column();
    column->addWidget(new SymbolView(ReadyStepViewModel::symbol, 60, color(NamedColor::green)), 0, Qt::AlignHCenter);
    title_ = sizedText("", 28, QFont::Bold, NamedColor::primaryText, Qt::AlignCenter);
    column->addWidget(title_);
    subtitle_ = sizedText("", 16, QFont::Normal, NamedColor::secondaryText, Qt::AlignCenter);
    column->addWidget(subtitle_);

    auto* tips = new QVBoxLayout;
    tips->setContentsMargins(0, 12, 0, 0);
    tips->setSpacing(12);
    // One row for each tip in the state at construction. The icon is fixed here; only the label is
    // kept in tips_, in the same order, for render() to fill by index.
    for (const auto& tip : viewModel().state().tips) {
        auto row = makeIconTextRow(tip.icon, 20, NamedColor::blue, 30, "", 15, 12);
        tips->addWidget(row.widget);
        tips_.push_back(row.text);
    }
    column->addLayout(tips);
    auto* divider = makeDivider();
    column->addWidget(divider);

    auto* launch = new ShapeBox(12);
    launch->setColors(color(NamedColor::gray, 0.1));
    auto* section = new QVBoxLayout(launch);
    section->setContentsMargins(16, 16, 16, 16);
    section->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(new SymbolView("power", pixelSize(TextStyle::headline), color(NamedColor::green)));
    auto* headline = makeText("Au prochain démarrage", TextStyle::headline);
    headline->setWordWrap(false);
    header->addWidget(headline, 1);
    section->addLayout(header);
    auto* toggle = new QHBoxLayout;
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(makeText("Afficher la configuration audio", TextStyle::subheadline));
    words->addWidget(makeText("Permet de vérifier le routage audio à chaque lancement", TextStyle::caption,
                              NamedColor::secondaryText));
    toggle->addLayout(words, 1);
    switch_ = new ToggleSwitch;
    switch_->setAccessibleName(QStringLiteral("Afficher la configuration audio"));
    // toggled also fires for a setChecked() from code, not just for a click, which is why render()
    // blocks the switch's signals.
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) { viewModel().setShowsAudioSetup(on); });
    toggle->addWidget(switch_, 0, Qt::AlignVCenter);
    section->addLayout(toggle);
    column->addWidget(launch);
    bind();
}

void ReadyStepView::render(const ReadyStepViewModel::State& s) {
    title_->setText(qstr(s.title));
    subtitle_->setText(qstr(s.subtitle));
    // Both sizes bound the loop: tips beyond the rows built in the constructor are not shown, and
    // rows beyond the tips keep their text. With four rows and three tips, the fourth label is
    // left alone.
    for (std::size_t i = 0; i < tips_.size() && i < s.tips.size(); ++i) tips_[i]->setText(qstr(s.tips[i].text));
    // Held to the end of the method. Without it, a changed value would emit toggled and send the
    // state just received back to the view model.
    const QSignalBlocker block(switch_);
    switch_->setChecked(s.showsAudioSetup);
}

}  // namespace tessarine::ui
