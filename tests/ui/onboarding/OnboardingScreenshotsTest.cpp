// The first-launch assistant drawn over its doubles: each step in French
// and in English, every card of the dictionary step, the audio step before
// and after its configuration and with each of its alerts, and a step with
// an empty strings table; rendered to <build>/screenshots/onboarding/*.png.
// The clicks go through the widgets.

#include "ui/QtTestApplication.h"
#include "ui/foundation/Widgets.h"
#include "ui/onboarding/AudioSetupStepView.h"
#include "ui/onboarding/DictionaryDownloadStepView.h"
#include "ui/onboarding/LanguageStepView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/ReadyStepView.h"
#include "ui/testing/Screenshot.h"

#include "support/OnboardingRig.h"

#include <QComboBox>
#include <QDir>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;
using testsupport::OnboardingRig;

// The rig holds the doubles and the assistant, and the view is the real one built on that
// assistant. A test calls open(), moves with forward() or the step's own buttons, and takes a
// picture of each state. Each move ends in settle(), so that the step shown is up to date before
// it is checked.
class OnboardingScreenshots : public ::testing::Test {
protected:
    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/onboarding";
    std::unique_ptr<OnboardingRig> rig;
    std::unique_ptr<OnboardingView> view;

    void open(std::filesystem::path strings = OnboardingRig::shippedStrings()) {
        // The application must exist before any widget, and the rig's assistant before the view
        // that takes it.
        uitest::application();
        rig = std::make_unique<OnboardingRig>(UserProfile::defaultProfile(), std::move(strings));
        rig->open();
        view = std::make_unique<OnboardingView>(*rig->assistant);
        view->show();
        settle();
    }
    // Work run by the rig can leave Qt events behind, and those events can queue more work, so the
    // two take turns twice.
    void settle() {
        rig->settle();
        uitest::processEvents();
        rig->settle();
        uitest::processEvents();
    }
    void TearDown() override {
        // The view is built on the rig's assistant, so it goes first, and the rig is drained
        // before it goes too. The rig is null when a test never got as far as open().
        view.reset();
        if (rig) {
            rig->settleLong();
            uitest::processEvents();
        }
        rig.reset();
    }
    void forward() {
        // A failed assertion here leaves only this helper, not the test, so tests check the step
        // they landed on before using it.
        ASSERT_TRUE(view->forwardButton()->isVisible());
        view->forwardButton()->click();
        settle();
    }
    // Gives null when the current step is of another type, which is how the tests tell where they
    // are. Ask again after each move, as the step shown has then changed.
    template <typename Step>
    Step* step() const {
        return dynamic_cast<Step*>(view->stepView());
    }

    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        QDir().mkpath(directory);
        const QImage image = shots::render(widget);
        // The picture is saved before the ink and layout checks, so a failing run still leaves it
        // to look at.
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        EXPECT_GT(shots::inkRatio(image), 0.002) << name.toStdString() << " is blank";
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }
    void shootView(const QString& name, const QStringList& keyTexts) {
        EXPECT_EQ(view->size(), QSize(OnboardingView::kWidth, OnboardingView::kHeight));
        shoot(*view, name, keyTexts);
    }
    void shootAlert(const QString& name, const QStringList& keyTexts) {
        auto boxes = view->findChildren<QMessageBox*>();
        // An alert left over from an earlier state would make two boxes, so each one is dismissed
        // and settled before the next is raised.
        ASSERT_EQ(boxes.size(), 1) << name.toStdString();
        shoot(*boxes.front(), name, keyTexts);
    }
    void chooseAppLanguage(Language language) {
        auto* picker = step<LanguageStepView>()->appLanguagePicker();
        const int index = picker->findData(static_cast<int>(language));
        ASSERT_GE(index, 0);
        picker->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit picker->activated(index);
        settle();
    }
};

// One assistant serves both passes. The French pass ends by walking back to the language step,
// switching to English there and returning to the welcome step, so the English pass starts where
// the French one did but keeps what was done in it, such as the dictionaries being ready.
TEST_F(OnboardingScreenshots, EveryStepInFrenchThenInEnglish) {
    open();
    // With the driver in place the audio step shows "Configurer automatiquement"; without it the
    // text is "Installer et configurer", as the audio test below expects.
    rig->installDriver();
    for (const char* language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        const bool french = QString::fromUtf8(language) == "fr";
        const QString suffix = QStringLiteral("-") + language;
        EXPECT_EQ(view->filledDots(), (std::vector<bool>{true, false, false, false, false}));
        EXPECT_FALSE(view->backButton()->isVisible());
        shootView("01-welcome" + suffix,
                  {french ? "Bienvenue dans Tessarine" : "Welcome to Tessarine", french ? "Continuer" : "Continue"});
        forward();
        ASSERT_NE(step<LanguageStepView>(), nullptr);
        if (french) {
            chooseAppLanguage(Language::english);  // redraws in English at once
            EXPECT_EQ(view->forwardButton()->text().toStdString().find("Continue"), 0u);
            EXPECT_EQ(rig->repository->userProfile().appLanguage, Language::english);
            chooseAppLanguage(Language::french);
        }
        EXPECT_EQ(step<LanguageStepView>()->appLanguagePicker()->currentText(),
                  french ? QStringLiteral("🇫🇷 French") : QStringLiteral("🇬🇧 English"));
        EXPECT_TRUE(
            step<LanguageStepView>()->targetLanguagePicker()->currentText().startsWith("🇬🇧 English — 🟢"));
        shootView("02-languages" + suffix, {french ? "Langue de l'application" : "App language"});
        forward();
        auto* dictionaries = step<DictionaryDownloadStepView>();
        ASSERT_NE(dictionaries, nullptr);
        EXPECT_TRUE(view->backButton()->isVisible());
        if (french) {
            // No way forward until a choice is made. Skipping stays on this step and brings the
            // button back, which the forward() after this block relies on.
            EXPECT_FALSE(view->forwardButton()->isVisible());
            shootView("03-dictionaries" + suffix, {"Télécharger les dictionnaires", "Passer pour l'instant"});
            dictionaries->skipButton()->click();
            settle();
        } else {
            // Ready once, ready for the life of the assistant.
            EXPECT_TRUE(dictionaries->readyCard()->isVisible());
            shootView("03-dictionaries" + suffix, {"Dictionaries ready", "Continue"});
        }
        forward();
        ASSERT_NE(step<AudioSetupStepView>(), nullptr);
        // The status comes with the audio manager's refresh, a tenth of a second on.
        rig->queue.advance(seconds(0.1));
        settle();
        shootView("04-audio-setup" + suffix, {"Configuration Complète", "Capture Audio", "Configurer automatiquement"});
        forward();
        ASSERT_NE(step<ReadyStepView>(), nullptr);
        EXPECT_EQ(view->filledDots(), (std::vector<bool>{true, true, true, true, true}));
        shootView("05-ready" + suffix,
                  {french ? "Commencer" : "Get started", "Au prochain démarrage", "Afficher la configuration audio"});
        // The content widget is rendered outside its scroll area's window, so rows below the fold
        // are in the picture too.
        shoot(*step<ReadyStepView>()->scroll()->content(), "05-ready-full" + suffix,
              {"Au prochain démarrage", "Permet de vérifier le routage audio à chaque lancement"});
        step<ReadyStepView>()->audioSetupSwitch()->click();
        EXPECT_EQ(rig->defaults.boolValue("skipAudioSetupOnLaunch"), true);
        // The first click stores true for skipping; the second puts it back to false, so that the
        // next pass starts from the same setting.
        step<ReadyStepView>()->audioSetupSwitch()->click();
        EXPECT_EQ(rig->defaults.boolValue("skipAudioSetupOnLaunch"), false);
        if (french) {
            // Three steps back from the ready step: audio, dictionaries, languages. One more after
            // the switch reaches the welcome step.
            for (int i = 0; i < 3; ++i) {
                view->backButton()->click();
                settle();
            }
            chooseAppLanguage(Language::english);
            view->backButton()->click();
            settle();
        }
    }
    // The English pass ends on the ready step, so this click finishes the assistant, and
    // completion is reported once in spite of the two passes.
    forward();
    EXPECT_EQ(rig->completions, 1);
    EXPECT_TRUE(rig->repository->userProfile().hasCompletedOnboarding);
}

TEST_F(OnboardingScreenshots, EachCardOfTheDictionaryStep) {
    open();
    // Makes the downloads fail, so that the progress card leads to the error card.
    rig->dictionaries.outcomes = {false, false};
    forward();
    forward();
    auto* s = step<DictionaryDownloadStepView>();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->choiceCard()->isVisible());
    s->downloadButton()->click();
    // Settling doesn't move the rig's clock far enough for the download to end, so the card still
    // stands at 0%; the two seconds below bring the failure.
    settle();
    EXPECT_TRUE(s->progressCard()->isVisible());
    shootView("06-dictionaries-progress", {"0%", "fr-file1.json"});
    rig->queue.advance(seconds(2));
    settle();
    EXPECT_TRUE(s->errorCard()->isVisible());
    shootView("07-dictionaries-error",
              {"Les dictionnaires n'ont pas pu être téléchargés.", "Utiliser les dictionnaires intégrés"});
    s->useBundledButton()->click();
    settle();
    EXPECT_TRUE(s->readyCard()->isVisible());
    EXPECT_TRUE(view->forwardButton()->isVisible());
    shootView("08-dictionaries-ready", {"Dictionnaires prêts", "Les traductions des mots sont disponibles."});
}

TEST_F(OnboardingScreenshots, TheAudioStepBeforeAndAfterItsConfigurationAndItsAlerts) {
    open();
    rig->dictionaries.cached = {Language::french};
    forward();
    forward();
    forward();  // ready at once: every table is cached
    auto* s = step<AudioSetupStepView>();
    ASSERT_NE(s, nullptr);
    shootView("09-audio-not-installed", {"Non installé", "Non configuré", "À configurer", "Installer et configurer"});
    shoot(*s->scroll()->content(), "09-audio-not-installed-full",
          {"WER par langue", "Apertium", "Sur votre ordinateur", "(~670 MB)"});
    // Makes the installation fail with this text until it is cleared below, so that the later
    // clicks get past it.
    rig->driver.setWriteFailure("Permission non accordée");
    s->configureButton()->click();
    rig->settleLong();
    settle();
    shootAlert("10-audio-error", {"Échec de l'installation du driver", "OK"});
    rig->driver.setWriteFailure(std::nullopt);
    s->errorAlert().box()->buttons().front()->click();
    settle();
    EXPECT_FALSE(s->errorAlert().isShown());

    rig->installDriver();
    rig->processes.install("pavucontrol");
    // With -1 for setting the default output, the step answers through its success alert, with the
    // text for activating it by hand, and not through the error alert.
    rig->audio.setSetDefaultStatus(-1);
    s->configureButton()->click();
    rig->settleLong();
    settle();
    shootAlert("11-audio-manual-activation", {"Tessarine Multi-Output", "OK"});
    s->successAlert().box()->buttons().front()->click();
    settle();

    // The same click now meets a status of 0 and ends in the real success text.
    rig->audio.setSetDefaultStatus(0);
    ASSERT_TRUE(s->configureButton()->isVisible());  // not ready until the next status check
    s->configureButton()->click();
    rig->settleLong();
    settle();
    shootAlert("12-audio-success", {"Configuration audio terminée !", "OK"});
    s->successAlert().box()->buttons().front()->click();
    settle();
    EXPECT_FALSE(s->configureButton()->isVisible());
    EXPECT_TRUE(s->outputCard()->isVisible());
    const auto tiles = s->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    // Exactly one output is selected; which of the two it is doesn't matter here.
    EXPECT_EQ(static_cast<int>(tiles[0]->tile().isSelected) + static_cast<int>(tiles[1]->tile().isSelected), 1);
    shoot(*s->scroll()->content(), "13-audio-ready", {"Prêt", "Périphérique de sortie", "Sortie : "});
    tiles[1]->click();
    rig->settleLong();
    settle();
    // The tiles are asked for again instead of read from the list above, in case the refresh made
    // new ones, and counted before one is indexed.
    ASSERT_EQ(s->tiles().size(), 2u);
    EXPECT_TRUE(s->tiles()[1]->tile().isSelected);
}

TEST_F(OnboardingScreenshots, WithAnEmptyTableTheKeysShow) {
    testsupport::TempDir empty;
    // The directory holds no strings table, so each lookup falls back to its key. The usual layout
    // checks run on the keys as well, so they must fit too.
    open(empty.path());
    shootView("14-empty-table-welcome", {"onboarding.welcome.title", "onboarding.button.continue"});
    forward();
    shootView("15-empty-table-languages", {"onboarding.language.app.label", "onboarding.button.back"});
}

}  // namespace
}  // namespace tessarine::ui
