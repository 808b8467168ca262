// Every screen of the audio setup flow rendered to
// <build>/screenshots/audio-setup/*.png, each checked for being drawn and
// for its key texts being laid out with room to spare.

#include "AudioSetupFixture.h"

#include "ui/audio/ConfigureDriverView.h"
#include "ui/audio/InstallDriverView.h"
#include "ui/audio/ManualSetupView.h"
#include "ui/audio/SuccessView.h"
#include "ui/testing/Screenshot.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>

namespace tessarine::uitest {
namespace {

namespace shots = ui::testing;

// Adds the picture taking to the fixture. The tests drive the scripted manager into a state,
// settle, and shoot; the numbers in the picture names follow the order of the flow.
class AudioSetupScreenshots : public AudioSetupFixture {
protected:
    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/audio-setup";

    // Renders, saves, then checks. The picture is written before the checks on its content, so a
    // blank or badly laid out screen can still be looked at. Failures are expectations, so the
    // remaining shots of the test are still taken.
    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        const QImage image = shots::render(widget);
        QDir().mkpath(directory);
        const QString path = shots::save(image, directory, name);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        // More than 0.2 % of the picture has to be ink, a floor low enough for a screen with
        // little on it.
        EXPECT_GT(shots::inkRatio(image), 0.002) << name.toStdString() << " is blank";
        // Looks at the live widget rather than the picture, so the widget must still be in the
        // state that was rendered.
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }
    // The open alert of the window, as its own picture.
    void shootAlert(const QString& name, const QStringList& keyTexts) {
        auto boxes = view->findChildren<QMessageBox*>();
        // Exactly one box is required, so an earlier alert has to be dismissed and deleted before
        // the next is shot. A failed assertion leaves this helper alone; the calling test goes on.
        ASSERT_EQ(boxes.size(), 1) << name.toStdString();
        ASSERT_TRUE(boxes.front()->isVisible());
        shoot(*boxes.front(), name, keyTexts);
    }
    // The whole height of a scrolling screen.
    void shootFull(ui::ScrollColumn* scroll, const QString& name, const QStringList& keyTexts) {
        ASSERT_NE(scroll, nullptr);
        // Shoots the content widget inside the scroll area, so the parts below the visible edge
        // are drawn and checked too.
        shoot(*scroll->content(), name, keyTexts);
    }
};

TEST_F(AudioSetupScreenshots, Checking) {
    // The refresh reports "checking" again, so the flow stays on this screen even after settling.
    open(DriverStatus::checking);
    shoot(*view, "01-checking", {"Vérification de la configuration..."});
}

TEST_F(AudioSetupScreenshots, Install) {
    open(DriverStatus::notInstalled);
    const QStringList texts{"Tessarine Audio n'est pas installé",
                            "Pour installer le driver :", "Le driver est inclus dans l'application Tessarine",
                            "Installer le driver", "J'ai déjà installé le driver, vérifier"};
    shoot(*view, "02-install", texts);

    // The scripted manager does not finish the installation by itself, so the busy screen holds
    // until finishReinstall is called.
    screen<ui::InstallDriverView>()->installButton()->click();
    settle();
    shoot(*view, "03-install-running", {"Installation en cours...", "J'ai déjà installé le driver, vérifier"});

    // Ends the pending installation with a failure; the alert appears once the queue and Qt's
    // events have run.
    manager.finishReinstall(DriverInstallationError::restartFailed("systemctl --user restart pipewire: échec"));
    settle();
    shootAlert("04-install-error", {"Erreur d'installation", "Échec du redémarrage", "OK"});
}

TEST_F(AudioSetupScreenshots, Configure) {
    // The device and output are set before the view opens, so the first picture already shows the
    // routing as working and names the output.
    manager.routingDevicePresent = true;
    manager.publishCurrentOutputDevice("Audio interne Stéréo analogique");
    open(DriverStatus::installedNotConfigured);
    shoot(*view, "05-configure",
          {"Tessarine Audio détecté !", "Driver Tessarine Audio installé", "Configuré", "Audio routé correctement",
           "Audio interne Stéréo analogique", "Configurer maintenant", "Configuration manuelle"});
    shootFull(screen<ui::ConfigureDriverView>()->scrollArea(), "05-configure-full",
              {"Tessarine va automatiquement :", "Combiner vos haut-parleurs + Tessarine Audio",
               "Vous entendrez toujours l'audio normalement !"});

    screen<ui::ConfigureDriverView>()->configureButton()->click();
    settle();
    shoot(*view, "06-configure-running", {"Configuration en cours...", "Configuration manuelle"});

    // This outcome is passed as an error, yet the screen shows it through its success alert, since
    // the configuration is done and one manual action remains.
    manager.finishAutoConfigure(DriverError::manualActivationRequired());
    settle();
    shootAlert("07-configure-manual-activation", {"✅ Configuration terminée !", "Compris"});
    // Closes the first alert before the second attempt: shootAlert accepts a single box in the
    // window, and a leftover one would make two.
    screen<ui::ConfigureDriverView>()->successAlert().box()->buttons().front()->click();
    settle();

    screen<ui::ConfigureDriverView>()->configureButton()->click();
    settle();
    manager.finishAutoConfigure(DriverError::noOutputDevice());
    settle();
    shootAlert("08-configure-error", {"Erreur de configuration", "Aucun périphérique de sortie audio trouvé"});
}

TEST_F(AudioSetupScreenshots, ManualSetup) {
    open(DriverStatus::installedNotConfigured);
    screen<ui::ConfigureDriverView>()->manualButton()->click();
    settle();
    // The guide exists once the manual button's click has been settled. It lives inside the
    // configure screen, so the setup window's current screen remains ConfigureDriverView.
    ui::ManualSetupView* guide = screen<ui::ConfigureDriverView>()->manualSetupView();
    ASSERT_NE(guide, nullptr);
    shoot(*view, "09-manual-setup",
          {"Configuration Manuelle", "Ouvrir le Contrôle du volume", "Retour à la configuration automatique"});
    shootFull(guide->scrollArea(), "09-manual-setup-full",
              {"Créer un Multi-Output Device", "  ✓ Tessarine Audio (tessarine_audio)", "Important",
               "Une fois configuré :", "Réinstaller le driver Tessarine Audio", "Ouvrir Paramètres > Son"});

    // The reinstallation stays pending until finishReinstall, which leaves time to shoot the
    // running state. Finishing without an argument means success.
    guide->reinstallButton()->click();
    settle();
    shootFull(guide->scrollArea(), "10-manual-setup-reinstalling", {"Réinstallation en cours..."});
    manager.finishReinstall();
    settle();
    shootAlert("11-manual-setup-reinstalled", {"Driver réinstallé", "Le service audio a été redémarré."});
}

TEST_F(AudioSetupScreenshots, Success) {
    // The view is built by hand here because open() settles, which would run the analysis and skip
    // the loading state. Publishing the status first makes the success screen the one that is
    // shown.
    manager.publishStatus(DriverStatus::configured);
    view = std::make_unique<ui::TessarineAudioSetupView>(
        TessarineAudioSetupViewModel::Services{manager, queue, defaults, system,
                                               [] { return SystemCapabilities::GPUTier::integratedGPU; }},
        [this] { ++continues; });
    view->show();
    // Processes Qt's events but leaves the main queue alone, so the system analysis is still
    // waiting in it.
    processEvents();  // the analysis task has not run yet
    shoot(*view, "12-success-loading",
          {"Configuration terminée !", "Analyse de votre système...", "Commencer à utiliser Tessarine"});
    settle();
    shoot(*view, "13-success",
          {"Votre ordinateur", "Processeur", "Intel(R) Core(TM) i7-8565U", "16 Go", "Reconnaissance vocale",
           "Parakeet V3"});
    shootFull(screen<ui::SuccessView>()->scrollArea(), "13-success-full",
              {"Au prochain démarrage", "Me demander à chaque démarrage", "Ne plus afficher", "Toujours afficher",
               "Cette fenêtre s'affichera à chaque lancement", "Commencer à utiliser Tessarine"});
}

TEST_F(AudioSetupScreenshots, SuccessOnAnotherProcessor) {
    // The processor, the system version and the stored choice are set before opening, so the
    // screen finds them when it is built and analysed.
    system.brand = "AMD Ryzen 7 5800U";
    system.version = {6, 1, 0};
    defaults.setString("startupPanelChoice", "never");
    open(DriverStatus::configured);
    shootFull(screen<ui::SuccessView>()->scrollArea(), "14-success-other-full",
              {"AMD Ryzen 7 5800U", "Parakeet V3", "sans compte ni connexion", "6.1"});
}

}  // namespace
}  // namespace tessarine::uitest
