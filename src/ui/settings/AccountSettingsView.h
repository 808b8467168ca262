#pragma once
// The account tab: "Ton compte" (the mascot, the sign-in status and the
// companion player's button), "Assistant de démarrage" (the next-launch
// toggle, "Ouvrir l'assistant maintenant") and "À propos" (version, update
// check, credits of the word data with the link to their licences).
//
// The first-launch assistant is another window family's view: it comes from
// `AssistantFactory`, given the action that ends the sheet; without one the
// button only records the request.
//
// Main (GUI) thread only.

#include "platform/UrlOpener.h"
#include "settings/AccountSettingsViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessarine::ui {

using AssistantFactory = std::function<QWidget*(std::function<void()> completion)>;

class AccountSettingsView final : public ViewModelView<AccountSettingsViewModel> {
public:
    AccountSettingsView(AccountSettingsViewModel& viewModel, UrlOpener& urls, AssistantFactory assistant = {},
                        QWidget* parent = nullptr);
    ~AccountSettingsView() override;

    QPushButton* playerButton() const { return player_; }
    QCheckBox* onboardingToggle() const { return toggle_; }
    QPushButton* assistantButton() const { return assistant_; }
    QPushButton* updateButton() const { return update_; }
    QLabel* updateNote() const { return updateNote_; }
    QPushButton* licenceLink() const { return licence_; }
    QDialog* assistantSheet() const { return sheet_.data(); }

protected:
    void render(const State& state) override;

private:
    void syncAssistant(bool shown);

    UrlOpener& urls_;
    AssistantFactory makeAssistant_;
    QLabel* statusTitle_;
    QLabel* statusDetail_;
    QPushButton* player_;
    QCheckBox* toggle_;
    QPushButton* assistant_;
    QLabel* version_;
    QPushButton* update_;
    QLabel* updateNote_;
    QLabel* credits_;
    QPushButton* licence_;
    QPointer<QDialog> sheet_;
};

}  // namespace tessarine::ui
