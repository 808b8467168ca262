/*
 * Lays out the diagnostic window and passes each new state on to its four step cards, the spinner
 * and the run button. Showing the view for the first time starts a full run; later runs and single
 * fixes come from button clicks that call the view model, whose state returns through render().
 * The feedback section is created during rendering, after a run has been completed, and then
 * stays. The dialog class wraps this view and turns its close callback into a rejection.
 */
#include "ui/diagnostics/DiagnosticView.h"

#include "ui/diagnostics/DiagnosticStepView.h"
#include "ui/diagnostics/FeedbackSectionView.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tessarine::ui {

DiagnosticView::DiagnosticView(DiagnosticViewModel& model, QWidget* parent) : ViewModelView(model, parent) {
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 20, 16, 16);
    header->setSpacing(8);
    header->addWidget(new SymbolView("stethoscope", 40, color(NamedColor::blue)), 0, Qt::AlignHCenter);
    auto* title = makeText("Diagnostic Tessarine", TextStyle::title2, NamedColor::primaryText, Qt::AlignCenter);
    title->setFont(ui::font(TextStyle::title2, QFont::Bold));
    header->addWidget(title);
    header->addWidget(makeText("Vérification complète de la configuration", TextStyle::subheadline,
                               NamedColor::secondaryText, Qt::AlignCenter));
    column->addLayout(header);
    column->addWidget(makeDivider());

    auto* scroll = new ScrollColumn(16, QMargins(16, 16, 16, 16));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cards_ = scroll->column();
    for (int n = 1; n <= 4; ++n) {
        auto* card = new DiagnosticStepView(n);
        // The step number is captured by value, so each card asks for its own fix. Numbers run
        // from 1 to 4 while steps_ starts at 0: card 3 is stored at index 2.
        card->onFix = [this, n] { viewModel().fix(n); };
        steps_[static_cast<std::size_t>(n - 1)] = card;
        cards_->addWidget(card);
    }
    // The stretch takes the spare height and keeps the cards at the top; it must remain the last
    // item.
    cards_->addStretch(1);
    column->addWidget(scroll, 1);
    column->addWidget(makeDivider());

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    close_ = new ActionButton(ButtonStyle::bordered, ControlSize::regular);
    static_cast<ActionButton*>(close_)->setLabel("", "Fermer");
    connect(close_, &QPushButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    bar->addWidget(close_);
    bar->addStretch(1);
    spinner_ = new Spinner(16);
    bar->addWidget(spinner_);
    bar->addSpacing(8);
    run_ = new ActionButton(ButtonStyle::prominent, ControlSize::regular);
    connect(run_, &QPushButton::clicked, this, [this] { viewModel().runAll(); });
    bar->addWidget(run_);
    column->addLayout(bar);

    // Comes after all widgets exist, since render() uses the cards, the spinner and the run button
    // without null checks.
    bind();
}

// The section goes before the model it shows.
DiagnosticView::~DiagnosticView() { delete feedback_; }

void DiagnosticView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    // Hiding and reopening the view sends another show event, which must not start a second
    // automatic run.
    if (started_) return;
    started_ = true;
    viewModel().runAll();
}

void DiagnosticView::render(const DiagnosticViewModel::State& s) {
    const bool busy = s.isBusy();
    // Each card learns whether the running fix is its own, while busy is shared: with step 2 being
    // fixed, card 2 shows progress and the remedy buttons of all four are disabled.
    for (int n = 1; n <= 4; ++n) stepView(n)->present(s.step(n), s.fixingStep == n, busy);
    // The pointer test makes this happen once, so later runs keep the existing section and
    // whatever it holds.
    if (s.hasRunOnce && !feedback_) {
        feedbackModel_ = std::make_unique<FeedbackSectionViewModel>(viewModel());
        feedback_ = new FeedbackSectionView(*feedbackModel_);
        // The cards fill positions 0 to 3, so index 4 puts the section below them and above the
        // stretch.
        cards_->insertWidget(4, feedback_);
    }
    spinner_->setVisible(s.isRunning);
    run_->setLabel("arrow.clockwise", s.hasRunOnce ? "Relancer le diagnostic" : "Lancer le diagnostic");
    // Also while a fix runs: a run would overwrite the fix's outcome.
    run_->setEnabled(!busy);
}

DiagnosticDialog::DiagnosticDialog(DiagnosticViewModel& model, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Diagnostic Tessarine"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new DiagnosticView(model);
    // The button takes the dialog's normal rejection path, so callers can listen to the standard
    // finished signal.
    view_->onClose = [this] { reject(); };
    layout->addWidget(view_);
    // Copies the view's size, which its constructor has already fixed, so the dialog cannot be
    // resized around it.
    setFixedSize(view_->size());
}

}  // namespace tessarine::ui
