// The engines tab, the model action row, the display tab and the model
// suggestion banner as drawn: that each forwards its input to its view
// model, that the key is only ever shown masked, and every state's
// screenshot in <build>/screenshots/settings/, each checked for being drawn
// and for its key texts being laid out.

#include "model/PerformanceService.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakePowerSource.h"
#include "platform/testing/InMemoryCredentialStore.h"
#include "support/EngineTabHarness.h"
#include "support/LearnerStoreFixture.h"
#include "ui/QtTestApplication.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/ModelSuggestionBannerView.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/ASREngineSelectionView.h"
#include "ui/settings/DisplaySettingsView.h"
#include "ui/settings/GroupedForm.h"
#include "ui/settings/MLXModelActionView.h"
#include "ui/testing/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include <memory>

namespace tessarine::uitest {
namespace {

namespace shots = ui::testing;
using testing::FakeDownloadableModel;
using Control = MLXModelActionViewModel::Control;

// The path is built from the binary directory compiled in as TESSARINE_BINARY_DIR, so it does not
// depend on the directory the tests are started from.
QString directory() { return shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/settings"; }

// Both shoot() and shootTab() end here. The checks are EXPECTs, so one bad screenshot reports a
// failed save, a blank image and layout problems together, and the test goes on to its next state.
// The layout check reads the live widget and not the image, so the widget must still be in the
// state that was rendered.
void check(QWidget& widget, const QImage& image, const QString& name, const QStringList& keyTexts) {
    QDir().mkpath(directory());
    EXPECT_FALSE(shots::save(image, directory(), name).isEmpty()) << name.toStdString();
    EXPECT_GT(shots::inkRatio(image), 0.002) << name.toStdString() << " is blank";
    const QStringList problems = shots::layoutProblems(widget, keyTexts);
    EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
}

// A small widget at its own size.
void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
    // The widget is shown and its events run before it is fitted, because its layout settles only
    // then. The second round of events delivers the new size before the rendering; without it the
    // image could show the old layout.
    widget.show();
    processEvents();
    ui::fitToContent(widget);
    processEvents();
    check(widget, shots::render(widget), name, keyTexts);
}

// A tab in a scroll area, tall enough to show it whole.
void shootTab(QWidget& tab, const QString& name, const QStringList& keyTexts) {
    // The first size only gives the tab a real layout at its final width of 640; the height is
    // worked out below from the content.
    tab.resize(640, 600);
    tab.show();
    processEvents();
    auto* scroll = tab.findChild<QScrollArea*>();
    // An ASSERT in a helper leaves only the helper: the test that called it goes on without this
    // screenshot.
    ASSERT_NE(scroll, nullptr);
    scroll->widget()->adjustSize();
    // The content is asked for its height at 620, a little less than the tab's 640. A widget whose
    // height does not depend on its width answers -1, and then the size hint is taken. Content
    // 1200 high gives a tab of 640 by 1208, the 8 being spare room around it.
    const int height = scroll->widget()->heightForWidth(620) > 0 ? scroll->widget()->heightForWidth(620)
                                                                 : scroll->widget()->sizeHint().height();
    tab.resize(640, height + 8);
    processEvents();
    check(tab, shots::render(tab), name, keyTexts);
}

// Each test gets a fresh harness, while the two tabs are made on first use, so a test can change
// the profile or the fakes before a view reads them. Later calls return the same view, which is
// how a test sees an open page react to a change.
class SpeechSettingsViews : public LearnerStoreFixture {
protected:
    void SetUp() override {
        // The application object has to exist before any widget is made.
        application();
        LearnerStoreFixture::SetUp();
        harness = std::make_unique<testsupport::EngineTabHarness>(*repository, defaults, queue, log, store);
    }
    void TearDown() override {
        // The views go before the harness, whose dependencies the engines tab was made with.
        // Events still queued are then run while the harness is there.
        engines.reset();
        display.reset();
        processEvents();
        harness.reset();
    }
    ui::ASREngineSelectionView& enginesTab() {
        if (!engines)
            engines.reset(ui::ASREngineSelectionView::make(harness->dependencies(*repository, notifications)));
        return *engines;
    }
    // The view is given references to the repository, the service and the defaults, so the service
    // is made first and must outlive the view; TearDown resets only the view, and the service goes
    // with the fixture.
    ui::DisplaySettingsView& displayTab() {
        if (!performance)
            performance = std::make_unique<PerformanceService>(defaults, notifications, queue, log, power, cpu);
        if (!display) display.reset(ui::DisplaySettingsView::make(*repository, *performance, defaults));
        return *display;
    }
    void setLanguage(Language language) {
        // The whole profile is read, changed and written back, so its other preferences keep their
        // values.
        UserProfile p = repository->userProfile();
        p.targetLanguage = language;
        repository->setUserProfile(p);
    }
    FakeDownloadableModel& file(ASRModel model) { return *harness->files.at(model); }
    // Waiting needs both sides to move: the work queue handed to the harness, and Qt's events,
    // which are run before every look at the condition so that the widgets have caught up with it.
    bool waitUntil(const std::function<bool()>& condition) {
        return testsupport::EngineTabHarness::waitUntil(queue, [&] {
            processEvents();
            return condition();
        });
    }

    tessarine::testing::InMemoryCredentialStore store;
    std::unique_ptr<testsupport::EngineTabHarness> harness;
    // Members are destroyed in reverse order of declaration, so the performance service goes
    // before the power and CPU fakes it was given. Keep the fakes above it.
    tessarine::testing::FakePowerSource power;
    tessarine::testing::FakeCpuLoadSource cpu;
    std::unique_ptr<PerformanceService> performance;
    std::unique_ptr<ui::ASREngineSelectionView> engines;
    std::unique_ptr<ui::DisplaySettingsView> display;
};

TEST_F(SpeechSettingsViews, EnginesTabForwardsItsButtonsAndMasksTheKey) {
    auto& tab = enginesTab();
    tab.show();
    processEvents();
    // An ASSERT, since the next line dereferences the button.
    ASSERT_NE(tab.useButton(ASRModel::parakeetV3), nullptr);
    tab.useButton(ASRModel::parakeetV3)->click();
    // Recorded by the choice's completion, which comes after the engine is ready.
    EXPECT_TRUE(waitUntil([&] {
        return harness->manager->isEngineReady() &&
               repository->userProfile().enginePreferences.asrModel == ASRModel::parakeetV3;
    }));

    ASSERT_NE(tab.configureButton(), nullptr);
    tab.configureButton()->click();
    processEvents();
    EXPECT_TRUE(tab.keyForm()->isVisible());
    EXPECT_EQ(tab.keyField()->echoMode(), QLineEdit::Password);
    // With nothing typed there is nothing to save; the button comes on once the field has text.
    EXPECT_FALSE(tab.saveKeyButton()->isEnabled());
    tab.keyField()->setFocus();
    tab.keyField()->insert(QStringLiteral("sk-test-FAKE-KEY-5555"));
    processEvents();
    EXPECT_TRUE(tab.saveKeyButton()->isEnabled());
    // Under the Password echo mode text() still returns the key, so it is displayText(), what the
    // field draws, that must not contain it.
    EXPECT_FALSE(tab.keyField()->displayText().contains(QStringLiteral("FAKE")));
    tab.saveKeyButton()->click();
    // No events are run between the click and this check, so it sees the moment when the write has
    // started and not ended. A second click then would start another write.
    EXPECT_FALSE(tab.saveKeyButton()->isEnabled()) << "while the keyring is written";
    EXPECT_TRUE(waitUntil([&] { return !tab.viewModel().isWritingKey(); }));
    // The key must reach the store unmasked and whole, and the form closes once it is written.
    EXPECT_EQ(store.entry("openai-api-key"), "sk-test-FAKE-KEY-5555");
    EXPECT_FALSE(tab.keyForm()->isVisible());

    // The position of Japanese in the picker's list. It follows the order of that list, so adding
    // or moving a language changes the number.
    const int japanese = 24;
    // Emitting activated() stands for a user's choice; the picker's own current index is not moved
    // by it.
    tab.languagePicker()->activated(japanese);
    processEvents();
    EXPECT_EQ(repository->userProfile().targetLanguage, Language::japanese);
}

// Typing is what publishes most: every keystroke goes to the view model,
// which publishes the page again. Keys go through Qt's event system to the
// widget that has the focus, one by one, while the rest of the page keeps
// changing; a field that is moved or hidden by a redraw loses the focus and
// with it the keys that follow.
TEST_F(SpeechSettingsViews, KeyFieldKeepsTheFocusAndEveryKeyWhileThePagePublishes) {
    auto& tab = enginesTab();
    tab.resize(640, 600);
    tab.show();
    tab.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &tab; })) << "keys go to the active window";
    ASSERT_NE(tab.configureButton(), nullptr);
    tab.configureButton()->click();
    processEvents();
    ASSERT_TRUE(tab.keyForm()->isVisible());
    // Focus is given for the reason a mouse click gives, as when a learner clicks into the field.
    tab.keyField()->setFocus(Qt::MouseFocusReason);
    processEvents();
    ASSERT_EQ(tab.focusWidget(), tab.keyField());

    const QString key = QStringLiteral("sk-test-FAKE-KEY-77777");
    // The length is also the number of rounds below: 22 keys, each followed by a change of the
    // page.
    ASSERT_EQ(key.size(), 22);
    const auto& delays = allCases<OpenAILiveDelay>();
    const auto detailsShown = [&] {
        // The labels are looked up anew at each call, since a redraw may replace them. isVisible()
        // is false as well when a parent is hidden, so a label in a folded section does not count.
        for (auto* label : tab.findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(QStringLiteral("Taux d'erreur publiés pour")))
                return true;
        return false;
    };
    for (int i = 0; i < key.size(); ++i) {
        // The target is asked for again before each key, as a real key goes to whatever has the
        // focus at that moment. Sending straight to keyField() would hide a lost focus.
        QWidget* target = tab.focusWidget();
        ASSERT_EQ(target, tab.keyField()) << "focus lost before key " << i;
        const QChar c = key.at(i);
        // Qt's key codes for letters are those of the capitals, so 's' is sent with the code of
        // 'S' and the text "s"; '-' and the digits have their own character code. The field
        // inserts the text, so the case of the key is kept.
        QKeyEvent press(QEvent::KeyPress, c.isLetter() ? int(c.toUpper().unicode()) : int(c.unicode()), Qt::NoModifier,
                        QString(c));
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        processEvents();

        // Meanwhile the page goes on changing, and shows it.
        UserProfile p = repository->userProfile();
        // The delays are taken in turn and start again after the last, so every round publishes a
        // different value as long as there are at least two. The picker must list them in the same
        // order for the index check below to hold.
        p.enginePreferences.openAITranscribeDelay = delays[static_cast<std::size_t>(i) % delays.size()];
        repository->setUserProfile(p);
        // Even rounds show the details and odd ones hide them, so rows come and go around the
        // field while it is typed into.
        tab.viewModel().setShowTechnicalDetails(i % 2 == 0);
        processEvents();
        EXPECT_EQ(tab.delayPicker()->currentIndex(), i % static_cast<int>(delays.size()));
        EXPECT_EQ(detailsShown(), i % 2 == 0) << "after key " << i;
        EXPECT_TRUE(tab.saveKeyButton()->isEnabled());
    }
    EXPECT_EQ(tab.focusWidget(), tab.keyField());
    // Both ends are compared: a key dropped by the field and one that never reached the view model
    // would each show here.
    EXPECT_EQ(tab.keyField()->text(), key);
    EXPECT_EQ(tab.viewModel().keyDraft(), key.toStdString());
    EXPECT_FALSE(tab.keyField()->displayText().contains(QStringLiteral("FAKE")));
}

TEST_F(SpeechSettingsViews, EnginesTabScreenshots) {
    shootTab(enginesTab(), "engines-french",
             {"Choix de l'IA", "Langue que j'apprends", "Recommandé : Parakeet", "Pour d'autres langues",
              "Détails techniques", "Traduction des phrases par Apertium, sur votre ordinateur."});

    setLanguage(Language::japanese);
    // The fake has to be told before the engine is chosen, since it is the next load that fails.
    harness->transducer->failNextLoad(ASREngineError::recognitionNotAvailable("la bibliothèque manque"));
    enginesTab().viewModel().chooseEngine(ASRModel::parakeetV3);
    // The error arrives after the choice has run through the queue, and the screenshot below needs
    // it on the page.
    ASSERT_TRUE(waitUntil([&] { return enginesTab().viewModel().state().errorText.has_value(); }));
    enginesTab().viewModel().toggleKeyForm();
    // This key is typed but not saved: the screenshot shows the open form with a masked draft in
    // it.
    enginesTab().keyField()->setText(QStringLiteral("sk-test-FAKE-KEY-6666"));
    enginesTab().viewModel().setShowTechnicalDetails(true);
    processEvents();
    ASSERT_NE(enginesTab().errorSection(), nullptr);
    shootTab(enginesTab(), "engines-japanese-key-error-details",
             {"sous-titres en fin de phrase", "Clé API OpenAI", "Parakeet n'a pas pu démarrer", "Réactivité",
              "Taux d'erreur publiés pour japanese"});
    EXPECT_FALSE(enginesTab().keyField()->displayText().contains(QStringLiteral("FAKE")));
}

// One row is taken through its whole life, from download to deletion. The view, its model and the
// fake engine are the same throughout, so each step starts from the state the one before it left.
TEST_F(SpeechSettingsViews, ModelActionRowStatesAndTheDeleteConfirmation) {
    auto& engine = file(ASRModel::kbWhisperMedium);
    int activations = 0;
    // The size formatter ignores the byte count and returns a fixed text, so the labels below do
    // not depend on the model's real size.
    MLXModelActionViewModel model(
        engine, false, [&] { ++activations; }, [](std::int64_t) { return std::string("1,6 Go"); });
    ui::MLXModelActionView view(model);

    shoot(view, "action-download", {"Télécharger (~1,6 Go)"});
    view.installButton()->click();
    engine.setProgress(0.427);
    processEvents();
    EXPECT_TRUE(view.progressBar()->isVisible());
    // The percentage is cut, not rounded: 0.427 is 42.7 and shows as 42.
    shoot(view, "action-downloading", {"42 %"});
    engine.finishDownload("Failed to download model: offline");
    processEvents();
    // The learner gets the fixed help text as the tooltip, not the message the download failed
    // with, and the row offers the download again.
    EXPECT_EQ(view.toolTip().toStdString(), MLXModelActionViewModel::kFailureHelp);
    shoot(view, "action-download-failed", {"Télécharger (~1,6 Go)"});

    // The same button tries again after a failure; finishDownload() without a message is a
    // success.
    view.installButton()->click();
    engine.finishDownload();
    processEvents();
    EXPECT_TRUE(view.useButton()->isVisible());
    EXPECT_TRUE(view.deleteButton()->isVisible());
    EXPECT_EQ(view.deleteButton()->toolTip(), QStringLiteral("Supprimer le modèle (1,6 Go)"));
    shoot(view, "action-use-delete", {"Utiliser"});
    view.useButton()->click();
    EXPECT_EQ(activations, 1);

    // The click above was only counted by the callback, so the test sets the activating and active
    // states by hand.
    model.setActivating(true);
    processEvents();
    EXPECT_TRUE(view.spinner()->isVisible());
    EXPECT_FALSE(view.deleteButton()->isVisible());
    // The row shows a spinner and has no text to look for; the image is still checked for ink.
    shoot(view, "action-activating", {});
    model.setActivating(false);
    model.setActive(true);
    processEvents();
    shoot(view, "action-in-use", {"Utilisé"});

    model.setActive(false);
    processEvents();
    // The click opens a box and returns, so the test can read the box while it is open; nothing is
    // deleted yet.
    view.deleteButton()->click();
    processEvents();
    ASSERT_NE(view.confirmation(), nullptr);
    QMessageBox& box = *view.confirmation();
    EXPECT_EQ(box.text(), QStringLiteral("Supprimer KB-Whisper (suédois) ?"));
    EXPECT_EQ(box.informativeText(), QStringLiteral("Libère 1,6 Go. Vous pourrez le retélécharger."));
    shoot(box, "action-delete-confirmation", {"Supprimer KB-Whisper (suédois) ?", "Supprimer", "Annuler"});
    // The button is found by its role, so the loop does not depend on the order of the buttons.
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    processEvents();
    // Confirming has started the deletion once; the download button is expected back only after
    // the fake reports the end.
    EXPECT_EQ(engine.deletionCount(), 1);
    engine.finishDeletion();
    processEvents();
    EXPECT_TRUE(view.installButton()->isVisible());
}

TEST_F(SpeechSettingsViews, DisplayTabForwardsItsControls) {
    auto& tab = displayTab();
    tab.show();
    processEvents();
    // Translation is on at the start, so one click turns it off. The on-pause choice depends on it
    // and must be disabled with it.
    tab.translationToggle()->click();
    EXPECT_EQ(defaults.boolValue("showTranslation"), false);
    EXPECT_FALSE(tab.onPauseToggle()->isEnabled());
    // Index 1 of the picker stands for 3 lines, not 1: the stored value is the number of lines.
    tab.maxLinesPicker()->activated(1);
    EXPECT_EQ(defaults.intValue("cueMaxLines"), 3);
    EXPECT_TRUE(tab.subtitlesFooter()->text().startsWith(QStringLiteral("Une ligne est gardée")));
    // The slider moves in whole steps and the stored opacity is a fraction: position 4 is kept as
    // 0.2.
    tab.opacitySlider()->setValue(4);
    EXPECT_DOUBLE_EQ(*defaults.doubleValue("windowOpacity"), 0.2);
    tab.difficultyToggle()->click();
    // The colours are a preference of the learner's profile, while the settings above are kept in
    // the defaults.
    EXPECT_FALSE(repository->userProfile().displayPreferences.showDifficultyColors);
    tab.modePicker()->activated(0);
    EXPECT_EQ(performance->selectedMode(), PerformanceMode::lowLatency);
}

TEST_F(SpeechSettingsViews, DisplayTabScreenshots) {
    shootTab(displayTab(), "display-two-lines",
             {"Sous-titres", "Longueur des lignes", "Afficher la traduction en english", "Couleurs", "Facile (A1-A2)",
              "Fond des sous-titres", "Vitesse des sous-titres",
              "Les mots en cours de détection s'affichent en gris à la suite de la phrase."});
    displayTab().viewModel().choosePerformanceMode(PerformanceMode::balanced);
    // The change of mode leaves work on the queue; it is run here so that the details show the new
    // mode.
    queue.runPending();
    displayTab().viewModel().setMaxLines(3);
    displayTab().viewModel().setShowTechnicalDetails(true);
    processEvents();
    shootTab(displayTab(), "display-three-lines-details",
             {"Une ligne est gardée pour les mots en cours de détection, en gris.", "Intervalle audio : 300 ms",
              "Mode en cours : Équilibré (sur secteur)"});
}

TEST_F(SpeechSettingsViews, BannerFormsAndButtons) {
    // The banners' actions hold references to these two, so they are declared before the banners
    // and outlive them.
    std::vector<ASRModel> installs;
    int dismissals = 0;
    // Both forms are made over the same fake file, so they differ only in whether the model is
    // required, and a download started on that file reaches either banner.
    const auto make = [&](bool required) {
        return std::make_unique<ModelSuggestionBannerViewModel>(
            ASRModel::kotobaWhisper, Language::japanese, required, file(ASRModel::kotobaWhisper),
            ModelSuggestionBannerViewModel::Actions{[&](ASRModel m) { installs.push_back(m); }, [&] { ++dismissals; }},
            [](Language) { return std::string("Japonais"); });
    };
    std::unique_ptr<ui::ModelSuggestionBannerView> suggested(ui::ModelSuggestionBannerView::make(make(false)));
    shoot(*suggested, "banner-suggested", {"Pour le japonais, Kotoba est plus précis.", "Installer · ~3 Go"});
    EXPECT_TRUE(suggested->dismissButton()->isVisible());
    suggested->dismissButton()->click();
    suggested->installButton()->click();
    EXPECT_EQ(dismissals, 1);
    // Exactly one install is recorded, for the model the banner names.
    EXPECT_EQ(installs, std::vector<ASRModel>{ASRModel::kotobaWhisper});

    std::unique_ptr<ui::ModelSuggestionBannerView> required(ui::ModelSuggestionBannerView::make(make(true)));
    shoot(*required, "banner-required", {"Aucun modèle installé ne comprend le japonais.", "Installer · ~3 Go"});
    // With no usable model for the language the banner cannot be put away, so it has no visible
    // dismiss button.
    EXPECT_FALSE(required->dismissButton()->isVisible());

    // The install action only records the model, so the download is started on the fake directly.
    file(ASRModel::kotobaWhisper).download({});
    file(ASRModel::kotobaWhisper).setProgress(0.427);
    processEvents();
    EXPECT_FALSE(required->installButton()->isVisible());
    shoot(*required, "banner-downloading", {"Installation de Kotoba… 42 %"});
}

}  // namespace
}  // namespace tessarine::uitest
