/*
 * Lays out the install screen once, from the header through the numbered steps to two buttons, and
 * keeps it in line with the view model. Clicks call install() or check() on the view model and
 * change no widget themselves; what the user sees next comes through render(), which sets the
 * install button and both alerts from the state. The step texts are fixed at construction.
 */
#include "ui/audio/InstallDriverView.h"

#include "ui/audio/SetupWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

InstallDriverView::InstallDriverView(InstallDriverViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent),
      install_(new ActionButton(ButtonStyle::prominent, ControlSize::large, this)),
      check_(new ActionButton(ButtonStyle::bordered, ControlSize::regular, this)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(24);
    column->setContentsMargins(30, 30, 30, 30);

    column->addLayout(makeScreenHeader("exclamationmark.triangle.fill", 50, NamedColor::orange,
                                       InstallDriverViewModel::title, InstallDriverViewModel::subtitle));
    column->addWidget(makeDivider());

    auto* instructions = new QVBoxLayout;
    instructions->setSpacing(16);
    instructions->addWidget(makeText(InstallDriverViewModel::instructionsTitle, TextStyle::headline));
    auto* box = new RoundedBox(color(NamedColor::blue, 0.05), 12, 12);
    for (std::size_t i = 0; i < InstallDriverViewModel::steps().size(); ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        // The number is the index plus one, so index 0 reads "1.". With wrapping off it keeps to
        // one line, and the top alignment sets it beside the first line of a longer step.
        auto* number = makeText(std::to_string(i + 1) + ".", TextStyle::body, NamedColor::blue);
        number->setFont(ui::font(TextStyle::body, QFont::Bold));
        number->setWordWrap(false);
        line->addWidget(number, 0, Qt::AlignTop);
        line->addWidget(makeText(InstallDriverViewModel::steps()[i], TextStyle::subheadline), 1, Qt::AlignTop);
        box->column()->addLayout(line);
    }
    instructions->addWidget(box);
    column->addLayout(instructions);

    // The stretch takes the spare height, which pushes the buttons to the bottom.
    column->addStretch(1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    install_->setFullWidth(true);
    buttons->addWidget(install_);
    check_->setLabel("", InstallDriverViewModel::checkTitle);
    buttons->addWidget(check_, 0, Qt::AlignHCenter);
    column->addLayout(buttons);

    connect(install_, &QPushButton::clicked, this, [this] { this->viewModel().install(); });
    connect(check_, &QPushButton::clicked, this, [this] { this->viewModel().check(); });
    // bind() comes last, so the button that render() updates already has its place and its
    // handler.
    bind();
}

void InstallDriverView::render(const State& state) {
    // Only install_ follows isInstalling; check_ keeps the label from the constructor and is not
    // disabled here.
    if (state.isInstalling) {
        install_->setBusyLabel(state.installButtonTitle());
    } else {
        install_->setLabel("arrow.down.circle", state.installButtonTitle());
    }
    install_->setEnabled(state.isInstallButtonEnabled());
    alert_.sync(this, state.showError, qstr(InstallDriverViewModel::errorTitle), qstr(state.errorMessage),
                qstr(InstallDriverViewModel::okTitle), [this] { this->viewModel().dismissError(); });
    notFoundAlert_.sync(this, state.showNotFound, qstr(InstallDriverViewModel::notFoundTitle),
                        qstr(InstallDriverViewModel::notFoundMessage), qstr(InstallDriverViewModel::okTitle),
                        [this] { this->viewModel().dismissNotFound(); });
}

}  // namespace tessarine::ui
