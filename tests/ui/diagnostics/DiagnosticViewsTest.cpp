// The diagnostic window and the troubleshooting tab over their view models
// on the in-memory audio rig: the run starts when the window shows, the
// cards fold and unfold by status, buttons are disabled while work runs, the
// feedback section copies and mails, the tab opens and closes the sheet; and
// every state's screenshot in <build>/screenshots/diagnostics/.

#include "diagnostics/FeedbackReport.h"
#include "support/DiagnosticRig.h"
#include "ui/QtTestApplication.h"
#include "ui/diagnostics/DiagnosticStepView.h"
#include "ui/diagnostics/DiagnosticView.h"
#include "ui/diagnostics/FeedbackSectionView.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/AudioSettingsView.h"
#include "ui/testing/Screenshot.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessarine::uitest {
namespace {

namespace shots = ui::testing;
using testsupport::DiagnosticRig;

// Each test builds its own rig, then the model, then the view, so that they are destroyed in the
// reverse order. processEvents lets the widgets catch up, while rig.settle runs the work itself;
// calling just the first shows the states in between.
class DiagnosticViews : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        // Lets pending updates and layouts finish first, so the picture shows the state the test
        // has just reached.
        processEvents();
        const QImage image = shots::render(widget);
        QDir().mkpath(directory);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        EXPECT_GT(shots::inkRatio(image), 0.002) << name.toStdString() << " is blank";
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }
    // Reads a step's status off the screen: the first label whose text is one of the five badge
    // texts. Returns an empty string if there is none, which matches no expected badge and so
    // fails the comparison.
    static QString badge(ui::DiagnosticView& view, int n) {
        for (auto* label : view.stepView(n)->findChildren<QLabel*>())
            for (const char* text : {"En attente", "Vérification...", "OK", "Attention", "Échec"})
                if (label->text() == QString::fromUtf8(text)) return label->text();
        return {};
    }

    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/diagnostics";
};

TEST_F(DiagnosticViews, TheWindowChecksAtOnceThenOffersTheFeedback) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    ui::DiagnosticView view(*model);
    view.show();
    // The run has started by being shown, but the rig's work has not been settled, so the four
    // steps are caught while still checking.
    processEvents();
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(badge(view, n), QStringLiteral("Vérification...")) << n;
    EXPECT_FALSE(view.runButton()->isEnabled());
    EXPECT_EQ(view.runButton()->text(), QStringLiteral("Lancer le diagnostic"));
    // There is no feedback section during the first run; it comes with the results.
    EXPECT_EQ(view.feedbackSection(), nullptr);
    shoot(view, "window-checking", {"Diagnostic Tessarine", "Étape 1: Driver Tessarine Audio", "Fermer"});

    rig.settle();
    processEvents();
    // The rig starts with nothing installed, so the driver step fails outright while step 3 merely
    // asks for attention.
    EXPECT_EQ(badge(view, 1), QStringLiteral("Échec"));
    EXPECT_EQ(badge(view, 3), QStringLiteral("Attention"));
    EXPECT_TRUE(view.runButton()->isEnabled());
    EXPECT_EQ(view.runButton()->text(), QStringLiteral("Relancer le diagnostic"));
    ASSERT_NE(view.feedbackSection(), nullptr);
    // Steps that need attention open by themselves; the chevron keeps pointing down.
    EXPECT_TRUE(view.stepView(1)->isDetailShown());
    // Two separate things: the detail is shown because of the status, while the expanded flag
    // records the user's own unfolding and is still off.
    EXPECT_FALSE(view.stepView(1)->isExpanded());
    EXPECT_EQ(view.stepView(1)->fixButton()->text(), QStringLiteral("Installer le driver"));
    EXPECT_TRUE(view.stepView(2)->manualButton()->isVisibleTo(&view));
    shoot(view, "window-failures", {"Installer le driver", "Ouvrir le Contrôle du volume", "Comment résoudre :"});

    // While the fix runs, nothing else can start.
    view.stepView(1)->fixButton()->click();
    processEvents();
    EXPECT_TRUE(view.stepView(1)->fixButton()->isBusy());
    EXPECT_FALSE(view.stepView(1)->fixButton()->isEnabled());
    EXPECT_FALSE(view.runButton()->isEnabled());
    EXPECT_FALSE(view.stepView(2)->manualButton()->isEnabled());
    // Completes both the fix and the check that follows it, which is why the badge has changed
    // without the run button being clicked.
    rig.settle();
    processEvents();
    EXPECT_EQ(badge(view, 1), QStringLiteral("OK"));
    EXPECT_FALSE(view.stepView(1)->isDetailShown());  // folded again once passed
    EXPECT_TRUE(view.runButton()->isEnabled());
}

TEST_F(DiagnosticViews, AllGreenStaysFoldedAndOpensOnTheChevron) {
    DiagnosticRig rig;
    // Has to come before the view is shown, since showing it starts the checks.
    rig.configureEverything();
    auto model = rig.makeModel();
    ui::DiagnosticView view(*model);
    view.show();
    rig.settle();
    processEvents();
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(badge(view, n), QStringLiteral("OK")) << n;
        EXPECT_FALSE(view.stepView(n)->isDetailShown()) << n;
    }
    shoot(view, "window-all-green", {"OK", "Relancer le diagnostic", "Envoyer un commentaire"});
    // With a step that passed, the user's unfolding is what opens the detail. The manual action
    // then appears as the small button, here offering to reinstall.
    view.stepView(1)->setExpanded(true);
    processEvents();
    EXPECT_TRUE(view.stepView(1)->isDetailShown());
    EXPECT_TRUE(view.stepView(1)->smallManualButton()->isVisibleTo(&view));
    EXPECT_EQ(view.stepView(1)->smallManualButton()->text(), QStringLiteral("Réinstaller le driver"));
}

TEST_F(DiagnosticViews, TheFeedbackSectionCopiesAndMailsTheReport) {
    DiagnosticRig rig;
    rig.configureEverything();
    auto model = rig.makeModel();
    ui::DiagnosticView view(*model);
    view.show();
    rig.settle();
    processEvents();
    auto* section = view.feedbackSection();
    ASSERT_NE(section, nullptr);
    // The section is unfolded first, then the preview inside it, so the picture and the layout
    // check cover the whole form.
    section->headerButton()->click();
    section->previewButton()->click();
    // The accents, apostrophe and ampersand are deliberate material for the mail address below: an
    // unescaped "&" would be read as the start of another field.
    section->commentEditor()->setPlainText(QStringLiteral("Les sous-titres s'arrêtent après 5 min & reprennent."));
    processEvents();
    EXPECT_EQ(view.feedbackModel()->state().userComment, "Les sous-titres s'arrêtent après 5 min & reprennent.");
    // Scroll the section into view for the picture.
    if (auto* scroll = view.findChild<QScrollArea*>()) scroll->ensureWidgetVisible(section->copyButton());
    shoot(view, "window-feedback",
          {"Votre commentaire :", "Données collectées pour le rapport", "Aperçu des données système",
           "Copier le rapport", "Envoyer par email"});

    section->copyButton()->click();
    processEvents();
    // The expected text is generated again from the same comment, so the clipboard must hold the
    // full report and not just what the preview shows.
    EXPECT_EQ(rig.clipboard.text, model->generateReport(view.feedbackModel()->state().userComment));
    EXPECT_EQ(section->copyButton()->text(), QStringLiteral("Copié !"));
    // Moves the rig's clock by two seconds, after which the button has its usual text again; no
    // real time is spent waiting.
    rig.main.advance(seconds(2));
    processEvents();
    EXPECT_EQ(section->copyButton()->text(), QStringLiteral("Copier le rapport"));

    section->mailButton()->click();
    ASSERT_EQ(rig.urls.opened.size(), 1u);
    // The desktop's URL handler reads the address as Qt does, and hands on
    // exactly these bytes.
    const QUrl url(QString::fromStdString(rig.urls.opened[0]));
    EXPECT_TRUE(url.isValid());
    // Parsing and encoding again must give back the same address. A character left unescaped that
    // Qt would encode itself would make the two differ.
    EXPECT_EQ(url.toEncoded().toStdString(), rig.urls.opened[0]);
}

TEST_F(DiagnosticViews, TheTroubleshootingTabFollowsTheRoutingAndOpensTheDiagnostic) {
    DiagnosticRig rig;
    // Installs the driver but leaves the routing off, which is the state the tab first shows.
    rig.installDriver();
    // Plays the capturing side: it answers a device change to "stop" by reporting that the capture
    // has stopped, which switching the routing off below relies on. The result is kept in a
    // variable so that the observer lasts through the test.
    auto stopAnswer =
        rig.notifications.addObserver(TessarineAudioManager::kDeviceChangedNotification, [&](const Notification& n) {
            if (n.objectString() == "stop") rig.notifications.post(TessarineAudioManager::kCaptureStoppedNotification);
        });
    QWidget window;
    window.resize(600, 560);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout makes the window its owner, and the window
    // deletes it.
    auto* tab = new ui::AudioSettingsTab(rig.dependencies());
    layout->addWidget(tab);
    window.show();
    processEvents();
    rig.settle();
    processEvents();
    auto* view = tab->view();
    EXPECT_TRUE(view->enableButton()->isVisibleTo(view));
    EXPECT_FALSE(view->advancedSection()->isVisibleTo(view));
    shoot(window, "troubleshooting-off",
          {"Tessarine n'entend pas le son de vos vidéos", "Activer l'écoute", "Pas de sous-titres ?",
           "Lancer le diagnostic complet…"});

    view->enableButton()->click();
    // Catches the moment between the click and the end of the work, when the button must not
    // accept a second click.
    processEvents();
    EXPECT_FALSE(view->enableButton()->isEnabled());
    rig.settle();
    processEvents();
    EXPECT_FALSE(view->enableButton()->isVisibleTo(view));
    EXPECT_TRUE(view->advancedSection()->isVisibleTo(view));
    shoot(window, "troubleshooting-on", {"Tessarine entend le son de vos vidéos", "Avancé", "Arrêter l'écoute du son"});

    // Makes the next creation in the fake audio system fail. The routing is already on, so it is
    // first switched off, then on again to run into the failure.
    rig.system.setCreateStatus(-3);
    view->disableButton()->click();
    rig.settle();
    // Makes sure the routing is really off, so that the next click starts a new activation.
    ASSERT_FALSE(tab->viewModel().state().isRoutingEnabled);
    view->enableButton()->click();
    rig.settle();
    processEvents();
    // Asserted because the message is dereferenced for the picture's key texts.
    ASSERT_TRUE(tab->viewModel().state().errorMessage);
    EXPECT_TRUE(view->errorRow()->isVisibleTo(view));
    shoot(window, "troubleshooting-error", {QString::fromStdString(*tab->viewModel().state().errorMessage)});

    // The diagnostic as a sheet, a fresh model each time.
    view->diagnosticButton()->click();
    processEvents();
    ASSERT_NE(view->diagnosticDialog(), nullptr);
    // The tab's view model holds the diagnostic model while the sheet is open. The pointer is good
    // until the sheet closes, when that model is released.
    auto* first = tab->viewModel().diagnostic();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->state().isRunning);  // started when shown
    rig.settle();
    view->diagnosticDialog()->view()->closeButton()->click();
    processEvents();
    EXPECT_EQ(view->diagnosticDialog(), nullptr);
    EXPECT_EQ(tab->viewModel().diagnostic(), nullptr);
    // The first model had finished a run, so hasRunOnce being false shows that the second sheet
    // did not reuse its results.
    view->diagnosticButton()->click();
    processEvents();
    ASSERT_NE(tab->viewModel().diagnostic(), nullptr);
    EXPECT_FALSE(tab->viewModel().diagnostic()->state().hasRunOnce);
    // Closes by the route QDialog takes for the Escape key. It must release the model just as the
    // close button does, here even while the run is still going.
    view->diagnosticDialog()->reject();
    processEvents();
    EXPECT_EQ(tab->viewModel().diagnostic(), nullptr);
}

}  // namespace
}  // namespace tessarine::uitest
