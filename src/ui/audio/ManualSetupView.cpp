/*
 * Builds the manual setup guide and the numbered steps inside it. ManualSetupView makes one
 * StepView for each step of the view model, adds the notice and reinstall boxes to the same
 * scrolling column, and keeps the back button below it. Steps do not change once built: an action
 * button runs the step's own callback directly, while reinstall and back clicks go through the
 * view model. render() touches only the reinstall button and the three alerts.
 */
#include "ui/audio/ManualSetupView.h"

#include "ui/audio/SetupWidgets.h"
#include "ui/foundation/Symbol.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

QLabel* numberBadge(int number) {
    auto* badge = new QLabel(QString::number(number));
    badge->setAlignment(Qt::AlignCenter);
    // The radius of 20 below is half of this 40 by 40 size, which makes the square a circle;
    // change the two together.
    badge->setFixedSize(40, 40);
    badge->setFont(ui::font(TextStyle::title2, QFont::Bold));
    badge->setStyleSheet(QStringLiteral("QLabel{background:rgb(0,122,255);color:white;border-radius:20px;}"));
    return badge;
}

// A symbol and a headline side by side.
QHBoxLayout* titledRow(std::string_view symbolName, NamedColor symbolColor, std::string_view title) {
    // The row has no parent yet; it and its widgets are adopted when the caller adds it to a box.
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new SymbolView(symbolName, pixelSize(TextStyle::headline) + 2, color(symbolColor)));
    line->addWidget(makeText(title, TextStyle::headline), 1);
    return line;
}

}  // namespace

StepView::StepView(const StepViewModel& step, QWidget* parent)
    : RoundedBox(color(NamedColor::gray, 0.05), 12, 12, parent) {
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(numberBadge(step.number));
    heading->addWidget(makeText(step.title, TextStyle::headline), 1);
    column()->addLayout(heading);

    auto* instructions = new QVBoxLayout;
    instructions->setSpacing(6);
    for (const auto& instruction : step.instructions) {
        // An indented line gets a left margin of 20 instead of a bullet. Only the bulleted lines
        // are made selectable by mouse here.
        if (StepViewModel::isIndented(instruction)) {
            auto* line = makeText(instruction, TextStyle::subheadline, NamedColor::secondaryText);
            line->setContentsMargins(20, 0, 0, 0);
            instructions->addWidget(line);
        } else {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* bullet = makeText("•", TextStyle::subheadline);
            bullet->setWordWrap(false);
            // The bullet has no stretch and the text has 1, so the text gets the remaining width;
            // top alignment keeps the bullet at its first line.
            line->addWidget(bullet, 0, Qt::AlignTop);
            auto* text = makeText(instruction, TextStyle::subheadline, NamedColor::secondaryText);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(text, 1, Qt::AlignTop);
            instructions->addLayout(line);
        }
    }
    column()->addLayout(instructions);

    // A step without a button leaves action_ null, and actionButton() then returns null. Inside
    // this branch actionLabel is dereferenced, so hasActionButton() may be true only when a label
    // is set.
    if (step.hasActionButton()) {
        action_ = new ActionButton(ButtonStyle::prominent, ControlSize::small, this);
        action_->setLabel("arrow.up.forward.app", *step.actionLabel);
        // The callback is copied because step is only a reference: the click may come long after
        // the constructor has returned, when the caller's object could be gone.
        auto action = step.action;
        connect(action_, &QPushButton::clicked, this, [action] { action(); });
        column()->addWidget(action_, 0, Qt::AlignLeft);
    }
}

// reinstall_ and back_ start without a parent and get one when their layouts are installed in a
// widget, which then owns them.
ManualSetupView::ManualSetupView(ManualSetupViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent),
      scroll_(new ScrollColumn(20, edges(0, 30, 20, 30), this)),
      reinstall_(new ActionButton(ButtonStyle::bordered, ControlSize::regular)),
      back_(new ActionButton(ButtonStyle::bordered, ControlSize::large)) {
    auto* root = new QVBoxLayout(this);
    root->setSpacing(0);
    root->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* column = scroll_->column();
    auto* header = makeScreenHeader("hand.raised.fill", 50, NamedColor::blue, ManualSetupViewModel::title,
                                    ManualSetupViewModel::subtitle);
    header->setContentsMargins(0, 20, 0, 0);
    column->addLayout(header);
    column->addWidget(makeDivider());
    for (const auto& step : viewModel.steps()) column->addWidget(new StepView(step));

    auto* notice = new RoundedBox(color(NamedColor::yellow, 0.10), 12, 12);
    notice->column()->addLayout(titledRow("lightbulb.fill", NamedColor::yellow, ManualSetupViewModel::noticeTitle));
    auto* lead = makeText(ManualSetupViewModel::noticeLead, TextStyle::body);
    lead->setFont(ui::font(TextStyle::body, QFont::DemiBold));
    notice->column()->addWidget(lead);
    for (std::string_view line : ManualSetupViewModel::noticeLines) {
        notice->column()->addWidget(makeText(line, TextStyle::subheadline));
    }
    column->addWidget(notice);
    column->addWidget(makeDivider());

    auto* reinstallBox = new RoundedBox(color(NamedColor::blue, 0.05), 12, 12);
    reinstallBox->column()->addLayout(
        titledRow("arrow.triangle.2.circlepath", NamedColor::blue, ManualSetupViewModel::reinstallBoxTitle));
    reinstallBox->column()->addWidget(
        makeText(ManualSetupViewModel::reinstallBoxText, TextStyle::subheadline, NamedColor::secondaryText));
    reinstall_->setFullWidth(true);
    reinstallBox->column()->addWidget(reinstall_);
    column->addWidget(reinstallBox);

    // The back button sits outside the scroll area, so it stays in view however long the steps
    // are.
    root->addWidget(scroll_, 1);
    root->addWidget(makeDivider());
    auto* backRow = new QVBoxLayout;
    backRow->setContentsMargins(20, 20, 20, 20);
    back_->setLabel("arrow.left", ManualSetupViewModel::backTitle);
    back_->setFullWidth(true);
    backRow->addWidget(back_);
    root->addLayout(backRow);

    connect(reinstall_, &QPushButton::clicked, this, [this] { this->viewModel().startReinstall(); });
    connect(back_, &QPushButton::clicked, this, [this] { this->viewModel().back(); });
    bind();
}

void ManualSetupView::render(const State& state) {
    // isReinstalling picks the kind of label, while isReinstallButtonEnabled() alone decides
    // whether the button can be clicked, so both are applied on each render.
    if (state.isReinstalling) {
        reinstall_->setBusyLabel(state.reinstallButtonTitle());
    } else {
        reinstall_->setLabel("arrow.clockwise", state.reinstallButtonTitle());
    }
    reinstall_->setEnabled(state.isReinstallButtonEnabled());
    errorAlert_.sync(this, state.showReinstallError, qstr(ManualSetupViewModel::reinstallErrorTitle),
                     qstr(state.reinstallErrorMessage), qstr(ManualSetupViewModel::okTitle),
                     [this] { this->viewModel().dismissReinstallError(); });
    successAlert_.sync(this, state.showReinstallSuccess, qstr(ManualSetupViewModel::reinstallSuccessTitle),
                       qstr(ManualSetupViewModel::reinstallSuccessMessage), qstr(ManualSetupViewModel::okTitle),
                       [this] { this->viewModel().dismissReinstallSuccess(); });
    // This title and message come from AudioSetupBackend, unlike those of the two alerts above;
    // the dismissal still goes to the view model.
    noSoundToolAlert_.sync(this, state.showNoSoundTool, qstr(AudioSetupBackend::kNoSoundToolTitle),
                           qstr(AudioSetupBackend::kNoSoundToolMessage), qstr(ManualSetupViewModel::okTitle),
                           [this] { this->viewModel().dismissNoSoundTool(); });
}

}  // namespace tessarine::ui
