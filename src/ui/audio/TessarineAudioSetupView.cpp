/*
 * Shows one setup screen at a time and swaps it when the view model's state calls for another.
 * Each notification leads to render(), which compares the wanted screen and its model with those
 * on display and rebuilds the child view only on a difference. The first showing of the widget
 * starts the view model's work through appear().
 */
#include "ui/audio/TessarineAudioSetupView.h"

#include "ui/audio/ConfigureDriverView.h"
#include "ui/audio/InstallDriverView.h"
#include "ui/audio/SetupWidgets.h"
#include "ui/audio/SuccessView.h"
#include "ui/foundation/ViewModelView.h"

#include <QVBoxLayout>

namespace tessarine::ui {

using Screen = TessarineAudioSetupViewModel::Screen;

TessarineAudioSetupView::TessarineAudioSetupView(TessarineAudioSetupViewModel::Services services,
                                                 std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent),
      viewModel_(std::make_unique<TessarineAudioSetupViewModel>(std::move(services), std::move(onContinue))) {
    setFixedSize(TessarineAudioSetupViewModel::width, TessarineAudioSetupViewModel::height);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    subscription_ = viewModel_->observe([this](const auto&) { render(); });
    // The first screen is put up directly, without waiting for a state change.
    render();
}

TessarineAudioSetupView::~TessarineAudioSetupView() {
    // Unsubscribing first keeps a late notification from calling render() during teardown. The
    // explicit delete matters because Qt would otherwise destroy the child in the QWidget
    // destructor, after viewModel_ is gone.
    subscription_.reset();
    // Screen views refer to the screens' view models: they go first.
    delete screen_.data();
}

void TessarineAudioSetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again, so the flag limits appear() to
    // the first.
    if (appeared_) return;
    appeared_ = true;
    viewModel_->appear();
}

void TessarineAudioSetupView::render() {
    const Screen screen = viewModel_->state().screen;
    const void* model = nullptr;
    switch (screen) {
        case Screen::checking: break;
        case Screen::install: model = viewModel_->install(); break;
        case Screen::configure: model = viewModel_->configure(); break;
        case Screen::success: model = viewModel_->success(); break;
    }
    // The model's address is compared too: the same screen with a new model must be rebuilt, or
    // its view would keep referring to the old one. The flag forces the first build, since the
    // stored defaults already match the checking screen.
    if (hasShownScreen_ && screen == shownScreen_ && model == shownModel_) return;

    retireView(screen_.data());
    screen_.clear();
    QWidget* view = nullptr;
    switch (screen) {
        case Screen::checking: view = new CheckingView(this); break;
        case Screen::install: view = new InstallDriverView(*viewModel_->install(), this); break;
        case Screen::configure: view = new ConfigureDriverView(*viewModel_->configure(), this); break;
        case Screen::success: view = new SuccessView(*viewModel_->success(), this); break;
    }
    layout()->addWidget(view);
    view->show();
    screen_ = view;
    shownScreen_ = screen;
    shownModel_ = model;
    hasShownScreen_ = true;
}

}  // namespace tessarine::ui
