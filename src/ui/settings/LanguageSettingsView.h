#pragma once
// The languages tab: "Ma langue" (the native-language picker), "Langues que
// j'apprends" (a row per learner language with its level editor, and
// "Ajouter une langue"), "Niveau" (the automatic-level switch) and
// "Traduction hors connexion" (the translation packs). The add-language
// sheet opens over the window while the view model shows it.
//
// Main (GUI) thread only.

#include "settings/LanguageSettingsViewModel.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/settings/AddLanguageSheetView.h"
#include "ui/settings/SettingsForm.h"

#include <QPointer>

#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tessarine::ui {

class LanguageSettingsView final : public ViewModelView<LanguageSettingsViewModel> {
public:
    explicit LanguageSettingsView(LanguageSettingsViewModel& viewModel, QWidget* parent = nullptr);
    ~LanguageSettingsView() override;

    QComboBox* nativePicker() const { return native_; }
    QCheckBox* autoAdjustSwitch() const { return autoAdjust_; }
    QPushButton* addLanguageButton() const { return addLanguage_; }
    AddLanguageSheetView* sheet() const { return sheet_.data(); }
    // The widgets of a learner language's row (null members when hidden).
    struct RowWidgets {
        ClickArea* select = nullptr;
        QPushButton* chevron = nullptr;
        QSlider* slider = nullptr;
        QPushButton* remove = nullptr;
        QLabel* levelLine = nullptr;
        QLabel* percent = nullptr;
        QLabel* badge = nullptr;
    };
    const RowWidgets* row(Language language) const;

protected:
    void render(const State& state) override;

private:
    void rebuildRows(const State& state);
    void updateRows(const State& state);
    void syncSheet(const State& state);

    QComboBox* native_;
    QVBoxLayout* rows_;
    QPushButton* addLanguage_;
    QCheckBox* autoAdjust_;
    std::vector<std::pair<Language, RowWidgets>> rowWidgets_;
    std::string rowsShape_;
    QPointer<AddLanguageSheetView> sheet_;
};

}  // namespace tessarine::ui
