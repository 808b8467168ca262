/*
 * Shows what can be done with a model as one row of widgets that are all created up front and then
 * shown or hidden by the state's control value. Clicks go to the view model, and the row changes
 * with the next render. Deletion takes a round trip: the delete button asks the view model, a
 * state with confirmDeletion set opens the dialog, and its answer goes back as a confirmation or a
 * cancellation. confirmation_ tracks the open dialog so that repeated renders do not open another.
 */
#include "ui/settings/MLXModelActionView.h"

#include "ui/foundation/Alert.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/settings/GroupedForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tessarine::ui {

using Control = MLXModelActionViewModel::Control;

QWidget* makeInUseLabel(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolView("checkmark", pixelSize(TextStyle::callout), color(NamedColor::green)));
    auto* text = singleLine("Utilisé", TextStyle::callout, NamedColor::green);
    text->setFont(ui::font(TextStyle::callout, QFont::Medium));
    row->addWidget(text);
    return box;
}

MLXModelActionView::MLXModelActionView(MLXModelActionViewModel& model, QWidget* parent)
    : ViewModelView(model, parent),
      progress_(new QProgressBar(this)),
      percent_(singleLine("", TextStyle::caption, NamedColor::secondaryText)),
      inUse_(makeInUseLabel(this)),
      spinner_(new Spinner(16, this)),
      use_(new QPushButton(QStringLiteral("Utiliser"), this)),
      install_(new QPushButton(this)),
      delete_(new QPushButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // A thousand steps show progress in tenths of a percent; render truncates, so 0.4567 becomes
    // 456.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(90);
    progress_->setFixedHeight(6);
    QFont digits = ui::font(TextStyle::caption);
    percent_->setFont(digits);
    // Adding the widgets to this view's layout also makes the view the parent of percent_, which
    // was created without one.
    for (QWidget* w : std::initializer_list<QWidget*>{progress_, percent_, inUse_, spinner_, use_, install_, delete_})
        row->addWidget(w);
    delete_->setFlat(true);
    delete_->setIcon(symbolIcon("trash"));
    delete_->setAccessibleName(QStringLiteral("Supprimer le modèle"));
    connect(use_, &QPushButton::clicked, this, [this] { viewModel().use(); });
    connect(install_, &QPushButton::clicked, this, [this] { viewModel().install(); });
    connect(delete_, &QPushButton::clicked, this, [this] { viewModel().askDeletion(); });
    bind();
}

MLXModelActionView::~MLXModelActionView() {
    if (confirmation_) {
        // The finished handler uses this view, so it is cut off before the view goes away. The
        // dialog is made for window(), not for this view, and therefore has to be disposed of
        // here.
        confirmation_->disconnect();
        confirmation_->deleteLater();
    }
}

void MLXModelActionView::render(const MLXModelActionViewModel::State& s) {
    progress_->setVisible(s.control == Control::downloading);
    percent_->setVisible(s.control == Control::downloading);
    progress_->setValue(static_cast<int>(s.progress * 1000));
    percent_->setText(qstr(s.percentText));
    inUse_->setVisible(s.control == Control::inUse);
    spinner_->setVisible(s.control == Control::activating);
    use_->setVisible(s.control == Control::use);
    install_->setVisible(s.control == Control::install);
    install_->setText(qstr(s.installTitle));
    delete_->setVisible(s.showsDelete);
    delete_->setToolTip(qstr(s.deleteHelp));
    setToolTip(qstr(s.help));
    syncConfirmation(s);
}

void MLXModelActionView::syncConfirmation(const MLXModelActionViewModel::State& s) {
    if (!s.confirmDeletion) {
        if (confirmation_) {
            // Disconnecting comes first: close() emits finished, which would otherwise report a
            // cancellation for a question the view model has already withdrawn.
            confirmation_->disconnect();
            confirmation_->close();
            confirmation_->deleteLater();
        }
        return;
    }
    // The state keeps confirmDeletion set while the dialog is open, so later renders arrive here
    // and leave it alone.
    if (confirmation_) return;
    auto* box = makeAlertBox(window(), QMessageBox::Warning, qstr(s.confirmationTitle), qstr(s.confirmationMessage));
    auto* remove = box->addButton(QStringLiteral("Supprimer"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Only "Supprimer" confirms; Escape or closing the window counts as a cancellation.
        const bool confirmed = box->clickedButton() == remove;
        // Cleared before the view model is told, so a render caused by the answer does not try to
        // close the dialog that is already finishing.
        confirmation_ = nullptr;
        if (confirmed)
            viewModel().confirmDeletion();
        else
            viewModel().cancelDeletion();
    });
    confirmation_ = box;
    // open() returns at once; the answer arrives later through finished.
    box->open();
}

}  // namespace tessarine::ui
