/*
 * Lays out three fixed sections, account, assistant and about, once, then refreshes their texts
 * and flags from each view model state. Clicks go to the view model, except the licence link,
 * which opens the state's address through the URL opener. The assistant sheet follows the state
 * too: a request changes the view model, and the sheet is opened or taken down when the resulting
 * state is rendered.
 */
#include "ui/settings/AccountSettingsView.h"

#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessarine::ui {

// Labels whose text depends on the state start empty and are filled by render(). Binding comes
// last because render() writes to these widgets without null checks.
AccountSettingsView::AccountSettingsView(AccountSettingsViewModel& viewModel, UrlOpener& urls,
                                         AssistantFactory assistant, QWidget* parent)
    : ViewModelView(viewModel, parent), urls_(urls), makeAssistant_(std::move(assistant)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ScrollColumn(18, QMargins(20, 16, 20, 20));
    outer->addWidget(scroll);
    auto* column = scroll->column();

    auto* account =
        new FormSection("Ton compte",
                        "Ton vocabulaire et tes vidéos passent par Tessarine Player, qui les synchronise avec "
                        "ton compte. Tessarine AI n'a pas de connexion à lui.");
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(14);
    row->addWidget(new DivorView(Divor{Divor::Expression::cruise, 40}));
    auto* status = new QVBoxLayout;
    status->setSpacing(3);
    statusTitle_ = oneLine(makeText("", TextStyle::headline));
    statusDetail_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    status->addWidget(statusTitle_);
    status->addWidget(statusDetail_);
    row->addLayout(status, 1);
    player_ = new QPushButton;
    // The constructor's parameter hides the viewModel() method of the same name, hence the
    // explicit this-> in these handlers.
    connect(player_, &QPushButton::clicked, this, [this] { this->viewModel().openPlayer(); });
    row->addWidget(player_, 0, Qt::AlignVCenter);
    account->rows()->addLayout(row);
    column->addWidget(account);

    auto* assistantSection = new FormSection("Assistant de démarrage", "");
    toggle_ = new QCheckBox(QStringLiteral("Afficher l'assistant au prochain lancement"));
    // toggled is emitted for changes made in code as well as by the user, which is why render()
    // blocks it while setting the box.
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { this->viewModel().setShowOnboardingOnLaunch(on); });
    assistantSection->rows()->addWidget(toggle_);
    assistantSection->addSeparator();
    assistant_ = new QPushButton(QStringLiteral("Ouvrir l'assistant maintenant"));
    connect(assistant_, &QPushButton::clicked, this, [this] { this->viewModel().openAssistant(); });
    assistantSection->rows()->addWidget(assistant_, 0, Qt::AlignLeft);
    column->addWidget(assistantSection);

    auto* about = new FormSection("À propos", "");
    auto* versionLine = new QHBoxLayout;
    versionLine->addWidget(oneLine(makeText("Version", TextStyle::body)));
    versionLine->addStretch(1);
    version_ = oneLine(makeText("", TextStyle::body, NamedColor::secondaryText, Qt::AlignRight | Qt::AlignVCenter));
    versionLine->addWidget(version_);
    about->rows()->addLayout(versionLine);
    about->addSeparator();
    update_ = new QPushButton(QStringLiteral("Rechercher les mises à jour…"));
    connect(update_, &QPushButton::clicked, this, [this] { this->viewModel().checkForUpdates(); });
    about->rows()->addWidget(update_, 0, Qt::AlignLeft);
    updateNote_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    about->rows()->addWidget(updateNote_);
    about->addSeparator();
    auto* creditsBox = new QVBoxLayout;
    creditsBox->setSpacing(6);
    creditsBox->addWidget(makeText("Dictionnaires", TextStyle::body));
    credits_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    creditsBox->addWidget(credits_);
    licence_ = new QPushButton;
    licence_->setFlat(true);
    licence_->setCursor(Qt::PointingHandCursor);
    licence_->setFont(ui::font(TextStyle::caption));
    // The accent colour is read once, here, and written into the style sheet as a hex name, so a
    // later change of that colour does not reach this button by itself.
    licence_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; text-align: left; }")
            .arg(color(NamedColor::accent).name()));
    connect(licence_, &QPushButton::clicked, this,
            [this] { urls_.openUrl(this->viewModel().state().licenceLinkAddress); });
    creditsBox->addWidget(licence_, 0, Qt::AlignLeft);
    about->rows()->addLayout(creditsBox);
    column->addWidget(about);
    column->addStretch(1);
    bind();
}

AccountSettingsView::~AccountSettingsView() {
    // As a child, the sheet would otherwise be destroyed by the base class, after this class's
    // members are gone. The QPointer is null if the sheet was already deleted, so it is not
    // deleted twice.
    if (sheet_) delete sheet_.data();
}

void AccountSettingsView::render(const State& state) {
    statusTitle_->setText(qstr(state.statusTitle));
    statusDetail_->setText(qstr(state.statusDetail));
    player_->setText(qstr(state.playerButtonTitle));
    {
        // Without the blocker, setChecked() would emit toggled and write the value back to the
        // view model in the middle of a render.
        QSignalBlocker block(toggle_);
        toggle_->setChecked(state.showOnboardingOnLaunch);
    }
    version_->setText(qstr(state.versionText));
    update_->setEnabled(state.canCheckForUpdates);
    updateNote_->setText(qstr(state.updateNote.value_or("")));
    // Hidden when there is no note, so that an empty label does not take up a line in the section.
    updateNote_->setVisible(state.updateNote.has_value());
    credits_->setText(qstr(state.creditsText));
    licence_->setText(qstr(state.licenceLinkTitle));
    syncAssistant(state.showOnboarding);
}

// Runs on each render and acts only when the flag and the sheet disagree, so repeated states
// neither open a second sheet nor close one twice. Without a factory, a request to show does
// nothing here.
void AccountSettingsView::syncAssistant(bool shown) {
    if (shown && !sheet_ && makeAssistant_) {
        auto* sheet = new QDialog(this);
        sheet->setWindowTitle(QStringLiteral("Tessarine AI"));
        sheet->resize(600, 650);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        // The assistant's completion and the dialog's own dismissal both report to the view model.
        // Neither removes the sheet directly; that happens below once a state no longer asks for
        // it.
        layout->addWidget(makeAssistant_([this] { viewModel().assistantClosed(); }));
        // The sheet's own dismissal also ends it.
        connect(sheet, &QDialog::finished, this, [this] { viewModel().assistantClosed(); });
        // Stored before opening, so a render arriving meanwhile finds the sheet and does not build
        // another. open() returns at once, without waiting for the dialog to finish.
        sheet_ = sheet;
        placeSheet(*sheet, this);
        sheet->open();
    } else if (!shown && sheet_) {
        QDialog* sheet = sheet_.data();
        // Cleared first, so a later request can build a fresh sheet even if the old one is still
        // waiting to go.
        sheet_ = nullptr;
        // Cuts the finished connection, so that taking the sheet down is not reported as another
        // dismissal by the user.
        sheet->disconnect(this);
        retireView(sheet);
    }
}

}  // namespace tessarine::ui
