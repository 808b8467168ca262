/*
 * Builds the configuration widgets once and then updates them from the view model's state. The
 * constructor stacks a scrolling column of status rows and plan items above two buttons, all
 * inside content_, and ends with bind(). Clicks and alert dismissals go to the view model, and
 * render() puts the resulting state on screen. When the view model offers a manual setup guide,
 * its view joins content_ in the root layout, and visibility decides which of the two is seen.
 */
#include "ui/audio/ConfigureDriverView.h"

#include "ui/foundation/Symbol.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

ConfigureDriverView::ConfigureDriverView(ConfigureDriverViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent),
      content_(new QWidget(this)),
      scroll_(new ScrollColumn(20, edges(0, 30, 0, 30))),
      rowBox_(new RoundedBox(color(NamedColor::gray, 0.05), 12, 16)),
      configure_(new ActionButton(ButtonStyle::prominent, ControlSize::large)),
      manual_(new ActionButton(ButtonStyle::bordered, ControlSize::large)) {
    auto* root = new QVBoxLayout(this);
    root->setSpacing(0);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(content_);

    auto* screen = new QVBoxLayout(content_);
    screen->setSpacing(0);
    screen->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* column = scroll_->column();
    auto* header = makeScreenHeader("checkmark.circle.fill", 50, NamedColor::green, ConfigureDriverViewModel::title,
                                    ConfigureDriverViewModel::subtitle);
    header->setContentsMargins(0, 20, 0, 0);
    column->addLayout(header);
    column->addWidget(makeDivider());

    // The number of row widgets is fixed here by the state at construction; rows_ only points at
    // them, their Qt parent owns them.
    for (const auto& row : viewModel.state().rows) {
        auto* view = new StatusRowView(row);
        rows_.push_back(view);
        rowBox_->column()->addWidget(view);
    }
    column->addWidget(rowBox_);

    auto* plan = new RoundedBox(color(NamedColor::blue, 0.05), 12, 10);
    plan->column()->addWidget(makeText(ConfigureDriverViewModel::planTitle, TextStyle::headline));
    for (const auto& item : ConfigureDriverViewModel::planItems) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(
            new SymbolView(item.symbolName, pixelSize(TextStyle::subheadline) + 3, color(NamedColor::primaryText)));
        line->addWidget(makeText(item.text, TextStyle::subheadline), 1);
        plan->column()->addLayout(line);
    }
    auto* note = makeText(ConfigureDriverViewModel::planNote, TextStyle::caption, NamedColor::secondaryText);
    note->setContentsMargins(0, 4, 0, 0);
    plan->column()->addWidget(note);
    column->addWidget(plan);

    // The stretch of 1 gives spare height to the scroll area, so the buttons stay below it and do
    // not scroll away.
    screen->addWidget(scroll_, 1);
    screen->addWidget(makeDivider());
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(20, 20, 20, 20);
    configure_->setFullWidth(true);
    manual_->setFullWidth(true);
    manual_->setLabel("hand.raised", ConfigureDriverViewModel::manualTitle);
    buttons->addWidget(configure_);
    buttons->addWidget(manual_);
    screen->addLayout(buttons);

    // this-> is needed because the constructor's parameter viewModel hides the method of that
    // name.
    connect(configure_, &QPushButton::clicked, this, [this] { this->viewModel().configure(); });
    connect(manual_, &QPushButton::clicked, this, [this] { this->viewModel().showManualSetup(); });
    bind();
}

void ConfigureDriverView::render(const State& state) {
    // Rows pair up by index as far as the shorter list goes: with 3 widgets and 2 state rows, the
    // third widget keeps its old content. Equal rows are left alone.
    for (std::size_t i = 0; i < rows_.size() && i < state.rows.size(); ++i) {
        if (!(rows_[i]->row() == state.rows[i])) rows_[i]->setRow(state.rows[i]);
    }
    if (state.isConfiguring) {
        configure_->setBusyLabel(state.configureButtonTitle());
    } else {
        configure_->setLabel("wand.and.stars", state.configureButtonTitle());
    }
    configure_->setEnabled(state.areButtonsEnabled());
    manual_->setEnabled(state.areButtonsEnabled());

    ManualSetupViewModel* guide = viewModel().manualSetup();
    // Guides are compared by address, so the same guide keeps its view across renders, even while
    // hidden. On a change the old view is retired and the pointer cleared at once; a null guide
    // then leaves no view.
    if (guide != shownGuide_) {
        retireView(manualView_.data());
        manualView_.clear();
        shownGuide_ = guide;
        if (guide) {
            manualView_ = new ManualSetupView(*guide, this);
            layout()->addWidget(manualView_);
        }
    }
    // If the state asks for the guide but no view of it exists, content_ stays visible, so the
    // screen does not go blank.
    content_->setVisible(!state.showManualSetup || !manualView_);
    if (manualView_) manualView_->setVisible(state.showManualSetup);

    errorAlert_.sync(this, state.showError, qstr(ConfigureDriverViewModel::errorTitle), qstr(state.errorMessage),
                     qstr(ConfigureDriverViewModel::okTitle), [this] { this->viewModel().dismissError(); });
    successAlert_.sync(this, state.showSuccess, qstr(ConfigureDriverViewModel::successTitle),
                       qstr(state.successMessage), qstr(ConfigureDriverViewModel::understoodTitle),
                       [this] { this->viewModel().dismissSuccess(); });
}

}  // namespace tessarine::ui
