// The diagnostic's checks and fixes over the audio manager on an in-memory
// device graph, a fake driver, a speech engine the test sets and the manual
// main queue: each outcome of each check, the update rule across runs, each
// fix's path and error text, the summary, and one piece of work at a time.

#include "diagnostics/DiagnosticViewModel.h"

#include "support/DiagnosticRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tessarine {
namespace {

using testsupport::DiagnosticRig;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Pins the French wording and the tint of the five listed statuses as one table. A change of
// wording or colour in the program has to be made here too. A tint mismatch prints the label, so
// the failing row can be told apart.
TEST(DiagnosticStatus, LabelsAndColours) {
    const std::tuple<DiagnosticStatus, const char*, StatusTint> cases[] = {
        {DiagnosticStatus::pending, "En attente", StatusTint::gray},
        {DiagnosticStatus::checking, "Vérification...", StatusTint::blue},
        {DiagnosticStatus::success, "OK", StatusTint::green},
        {DiagnosticStatus::warning, "Attention", StatusTint::orange},
        {DiagnosticStatus::failed, "Échec", StatusTint::red},
    };
    for (const auto& [status, text, colour] : cases) {
        EXPECT_EQ(label(status), text);
        EXPECT_EQ(tint(status), colour) << text;
    }
}

// A model that has only been built has checked nothing: it shows its titles and subtitles and
// offers no details, fix or manual action until a check writes them.
TEST(DiagnosticViewModel, StartsWithFourPendingSteps) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    const auto& s = model->state();
    const std::pair<const char*, const char*> titles[] = {
        {"Driver Tessarine Audio", "Vérification de l'installation du driver"},
        {"Configuration audio", "Vérification des périphériques audio"},
        {"Reconnaissance vocale (ASR)", "Vérification du moteur de transcription"},
        {"Test final", "Vérification du fonctionnement global"},
    };
    // Steps are numbered from 1 and the table from 0, so step(3) is compared with titles[2], the
    // speech recognition row.
    for (int n = 1; n <= 4; ++n) {
        const auto& step = s.step(n);
        EXPECT_EQ(step.title, titles[n - 1].first);
        EXPECT_EQ(step.subtitle, titles[n - 1].second);
        EXPECT_EQ(step.status, DiagnosticStatus::pending);
        // One expectation covers the five optional parts: if a single one is set, the OR is true
        // and the step fails.
        EXPECT_FALSE(step.details || step.instructions || step.canAutoFix || step.autoFixLabel || step.manualAction);
    }
    EXPECT_FALSE(s.isRunning || s.hasRunOnce || s.isBusy());
}

// ---- Step 1 -----------------------------------------------------------------

TEST(DiagnosticViewModel, DriverCheckDecidesByTheFragmentFirstThenTheDevice) {
    // The two flags are the inputs: whether the driver's fragment is on disk and whether the
    // virtual device is in the graph. fixLabel also stands for canAutoFix. Empty instructions mean
    // "not compared", not "none expected".
    struct Case {
        bool file, device;
        DiagnosticStatus status;
        const char* details;
        std::optional<std::string> fixLabel;
        std::optional<std::string> manual;
        Strings instructions;
    };
    // The four combinations of the two flags. A missing fragment gives the same failure with or
    // without the device, so a device left in the graph does not hide a driver that is no longer
    // installed. The device decides only between success and warning once the fragment is there.
    const Case cases[] = {
        {true,
         true,
         DiagnosticStatus::success,
         "Le driver Tessarine Audio est installé et reconnu par le système.",
         std::nullopt,
         "Réinstaller le driver",
         {}},
        {true,
         false,
         DiagnosticStatus::warning,
         "Le driver est installé mais n'est pas reconnu. Un redémarrage du service audio est nécessaire.",
         "Redémarrer le service audio",
         std::nullopt,
         {"Le driver est physiquement présent mais le serveur son ne le détecte pas",
          "Cliquez sur 'Redémarrer le service audio' pour forcer la détection",
          "Si le problème persiste, redémarrez votre ordinateur"}},
        {false,
         true,
         DiagnosticStatus::failed,
         "Le driver Tessarine Audio n'est pas installé.",
         "Installer le driver",
         std::nullopt,
         {"Le driver audio Tessarine va être installé depuis l'application",
          "Aucun mot de passe n'est demandé : le driver s'installe pour votre session",
          "Le service audio sera redémarré automatiquement"}},
        {false,
         false,
         DiagnosticStatus::failed,
         "Le driver Tessarine Audio n'est pas installé.",
         "Installer le driver",
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        DiagnosticRig rig;
        if (c.file) rig.files.insert(rig.driver.fragmentPath(SoundServerKind::pulseAudio));
        if (c.device) rig.addVirtualDevice();
        auto model = rig.makeModel();
        // The outcome is read straight after the call, with no settle: on this rig a driver check
        // requested directly is complete when the call returns. A full run or a fix does need the
        // main queue to move.
        model->checkDriver();
        const auto& step = model->state().driverStep;
        SCOPED_TRACE(::testing::Message() << "file " << c.file << ", device " << c.device);
        EXPECT_EQ(step.status, c.status);
        EXPECT_EQ(step.details, c.details);
        EXPECT_EQ(step.autoFixLabel, c.fixLabel);
        // The flag and the label must agree: a label without the flag, or the flag without a
        // label, fails the row.
        EXPECT_EQ(step.canAutoFix, c.fixLabel.has_value());
        EXPECT_EQ(step.manualAction ? std::optional(step.manualAction->label) : std::nullopt, c.manual);
        // The success row and the last row list no instructions and are skipped here. The last row
        // shares its outcome with the one above it, where the text is already compared.
        if (!c.instructions.empty()) {
            EXPECT_EQ(step.instructions, c.instructions);
        }
    }
}

TEST(DiagnosticViewModel, DriverFileIsTheRunningServersFragmentOrEitherWhenNoneRuns) {
    DiagnosticRig rig;
    // The device stays present through the three checks, so the fragment alone decides between
    // success and failure.
    rig.addVirtualDevice();
    rig.files.insert(rig.driver.fragmentPath(SoundServerKind::pipeWire));
    auto model = rig.makeModel();
    model->checkDriver();  // PulseAudio answers: its own fragment is missing
    EXPECT_EQ(model->state().driverStep.status, DiagnosticStatus::failed);
    // The same model is checked again after the server changes. A server kind remembered from the
    // first check would look for the PulseAudio fragment again and still fail.
    rig.driver.setRunningServer(SoundServerKind::pipeWire);
    model->checkDriver();
    EXPECT_EQ(model->state().driverStep.status, DiagnosticStatus::success);
    // With no server to name the right fragment, one of the two kinds is enough. Here it is the
    // PipeWire one, the only one on disk.
    rig.driver.setRunningServer(std::nullopt);
    model->checkDriver();
    EXPECT_EQ(model->state().driverStep.status, DiagnosticStatus::success);
}

TEST(DiagnosticViewModel, InstallingTheDriverChecksAgainOrShowsTheErrorWithItsPrefix) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    model->checkDriver();
    ASSERT_EQ(model->state().driverStep.status, DiagnosticStatus::failed);

    // The write is made to fail with a known text, which must reach the user behind the fix's own
    // prefix.
    rig.driver.setWriteFailure("disque plein");
    bool finished = false;
    std::vector<std::pair<DiagnosticStatus, std::optional<int>>> seen;
    // Records the status and the step being fixed together at each notification, so that the
    // short-lived state between the start of the fix and its end can be examined after settle.
    auto watch = model->observe([&](const auto& s) { seen.emplace_back(s.driverStep.status, s.fixingStep); });
    model->fix(1, [&] { finished = true; });
    rig.settle();
    ASSERT_GE(seen.size(), 2u);
    // By the second notification both parts must be set: the step shows checking and step 1 is
    // marked as being fixed. What the first one holds is left open.
    EXPECT_EQ(seen[1], std::make_pair(DiagnosticStatus::checking, std::optional<int>(1)));
    ASSERT_TRUE(finished);
    const auto& failed = model->state().driverStep;
    EXPECT_EQ(failed.status, DiagnosticStatus::failed);
    ASSERT_TRUE(failed.details);
    EXPECT_THAT(*failed.details, ::testing::StartsWith("Erreur lors de l'installation du driver: "));
    EXPECT_THAT(*failed.details, ::testing::HasSubstr("disque plein"));
    EXPECT_EQ(failed.autoFixLabel, "Installer le driver");  // untouched by the error
    // A failed fix releases the model as a successful one does. Were the mark kept, the model
    // would stay busy and refuse the next fix below.
    EXPECT_FALSE(model->state().fixingStep);

    // Success needs both the fragment and the device, as the table of driver outcomes shows, and
    // this test adds neither itself. The installation must therefore have brought both before the
    // check that follows it.
    rig.driver.setWriteFailure(std::nullopt);
    model->installDriverFix();
    rig.settle();
    EXPECT_EQ(model->state().driverStep.status, DiagnosticStatus::success);
    ASSERT_TRUE(model->state().driverStep.manualAction);

    // The manual reinstallation runs the same work with its own prefix.
    rig.driver.setWriteFailure("lecture seule");
    // The action comes from the success outcome just reached. It runs through the same failing
    // write, but the message says "réinstallation", which tells the user which of the two commands
    // failed.
    model->state().driverStep.manualAction->action();
    rig.settle();
    ASSERT_TRUE(model->state().driverStep.details);
    EXPECT_THAT(*model->state().driverStep.details,
                ::testing::StartsWith("Erreur lors de la réinstallation du driver: "));
}

TEST(DiagnosticViewModel, TheReinstallActionDoesNothingOnceTheWindowIsGone) {
    DiagnosticRig rig;
    rig.installDriver();
    auto model = rig.makeModel();
    model->checkDriver();
    // The action is copied out because the state that holds it goes away with the model. The copy
    // then plays the part of a button pressed after the window has closed: it must find the model
    // gone and do nothing.
    const auto action = model->state().driverStep.manualAction->action;
    model.reset();
    action();
    rig.settle();
    // The rig's own installDriver does not count as a written fragment, so an empty list shows
    // that the reinstallation did not start.
    EXPECT_TRUE(rig.driver.writtenFragments().empty());
}

// ---- Step 2 -----------------------------------------------------------------

TEST(DiagnosticViewModel, AudioCheckTakesTheFirstMatchingRow) {
    // The order matters: the set-up below uses >= allRouted to pick the last four values, which
    // start from a complete routing. A new value that needs that routing has to come after
    // allRouted, and one that does not has to come before it.
    enum class Setup { noVirtualDevice, noMultiOutput, allRouted, inputElsewhere, inputUnreadable, outputElsewhere };
    struct Case {
        Setup setup;
        DiagnosticStatus status;
        const char* details;
        std::optional<std::string> fixLabel;
    };
    // Rows follow the order in which the check decides: the virtual device, then the multi-output,
    // then the two defaults. An absent virtual device is the only case without success that offers
    // no automatic fix.
    const Case cases[] = {
        {Setup::noVirtualDevice, DiagnosticStatus::failed, "Tessarine Audio n'apparaît pas dans le Contrôle du volume.",
         std::nullopt},
        {Setup::noMultiOutput, DiagnosticStatus::warning, "Le périphérique à sortie multiple Tessarine n'existe pas.",
         "Créer le Multi-Output"},
        {Setup::allRouted, DiagnosticStatus::success,
         "Configuration audio correcte. Tessarine Audio est configuré comme entrée et le Multi-Output comme sortie.",
         std::nullopt},
        {Setup::inputElsewhere, DiagnosticStatus::warning, "Tessarine Audio n'est pas défini comme entrée par défaut.",
         "Configurer l'entrée"},
        {Setup::inputUnreadable, DiagnosticStatus::warning, "Tessarine Audio n'est pas défini comme entrée par défaut.",
         "Configurer l'entrée"},
        {Setup::outputElsewhere, DiagnosticStatus::warning,
         "Le Multi-Output existe mais n'est pas défini comme sortie par défaut.", "Activer le routage"},
    };
    for (const auto& c : cases) {
        DiagnosticRig rig;
        if (c.setup != Setup::noVirtualDevice) rig.addVirtualDevice();
        if (c.setup == Setup::noVirtualDevice) {
            // A multi-output without the virtual device does not count.
            rig.system.setDefault(AudioScope::output, rig.addMultiOutput());
        }
        // Builds the complete routing first; the lines after it then spoil one thing per case. For
        // inputElsewhere the multi-output is the default output and the virtual device the default
        // input, and then the input alone moves to the microphone.
        if (c.setup >= Setup::allRouted) {
            const auto multi = rig.addMultiOutput();
            // For outputElsewhere the multi-output exists but the default output stays where the
            // rig had it, which separates "exists" from "is in use".
            if (c.setup != Setup::outputElsewhere) rig.system.setDefault(AudioScope::output, multi);
            rig.system.setDefault(AudioScope::input, rig.virtualInput);
        }
        if (c.setup == Setup::inputElsewhere) rig.system.setDefault(AudioScope::input, rig.microphone);
        // The default input is still the virtual device here, but it can't be read. The check must
        // treat an unknown input like a wrong one and offer to set it, rather than report success.
        if (c.setup == Setup::inputUnreadable) rig.system.setDefaultReadable(AudioScope::input, false);
        auto model = rig.makeModel();
        model->checkAudioMidi();
        const auto& step = model->state().audioMidiStep;
        // The trace prints the position in the enum, from 0: a failure marked 4 is
        // inputUnreadable.
        SCOPED_TRACE(static_cast<int>(c.setup));
        EXPECT_EQ(step.status, c.status);
        EXPECT_EQ(step.details, c.details);
        EXPECT_EQ(step.autoFixLabel, c.fixLabel);
        EXPECT_EQ(step.canAutoFix, c.fixLabel.has_value());
    }
}

TEST(DiagnosticViewModel, AudioCheckWithoutTheVirtualDeviceSendsToTheVolumeControl) {
    DiagnosticRig rig;
    // The volume control is made available as a program, so that the manual action has something
    // to launch.
    rig.processes.install("pavucontrol");
    auto model = rig.makeModel();
    model->checkAudioMidi();
    const auto& step = model->state().audioMidiStep;
    EXPECT_EQ(step.instructions, (Strings{"Ouvrez le Contrôle du volume (pavucontrol), onglet Périphériques de sortie",
                                          "Vérifiez que Tessarine Audio apparaît dans la liste des périphériques",
                                          "Si non, le driver n'est pas correctement installé"}));
    ASSERT_TRUE(step.manualAction);
    EXPECT_EQ(step.manualAction->label, "Ouvrir le Contrôle du volume");
    EXPECT_EQ(step.manualAction->icon, "speaker.wave.3");
    step.manualAction->action();
    // The count is asserted before the list is indexed, so an action that launches nothing ends
    // the test here instead of reading past the end.
    ASSERT_EQ(rig.processes.launches().size(), 1u);
    EXPECT_EQ(rig.processes.launches()[0].front(), "pavucontrol");
}

TEST(DiagnosticViewModel, AStepKeepsWhatEarlierOutcomesWroteThatTheLaterOneDoesNotName) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    // The first run has no virtual device. Its outcome leaves details, instructions and the volume
    // control action in the step, which is what the second run starts from.
    model->runAll();
    rig.settle();
    ASSERT_EQ(model->state().audioMidiStep.status, DiagnosticStatus::failed);  // row 1

    rig.addVirtualDevice();
    std::vector<DiagnosticStep> seen;
    // The observer is not told the current state on registration: the step stands at failed at
    // this point, yet the first entry seen below is already checking.
    auto watch = model->observe([&](const auto& s) { seen.push_back(s.audioMidiStep); });
    model->runAll();
    // The second run starts from the previous outcomes, every status checking.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().status, DiagnosticStatus::checking);
    EXPECT_EQ(seen.front().details, "Tessarine Audio n'apparaît pas dans le Contrôle du volume.");
    // Read before the main queue moves: starting a run marks the four steps as checking at once,
    // and their outcomes arrive during settle.
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(model->state().step(n).status, DiagnosticStatus::checking) << n;
    rig.settle();

    const auto& step = model->state().audioMidiStep;  // row 2
    EXPECT_EQ(step.status, DiagnosticStatus::warning);
    EXPECT_EQ(step.autoFixLabel, "Créer le Multi-Output");
    // This action was written by the first run. The second outcome names a label and instructions,
    // which replace the old ones, but no manual action, so the earlier one stays. Clearing the
    // step at the start of a run would lose it.
    ASSERT_TRUE(step.manualAction);
    EXPECT_EQ(step.manualAction->label, "Ouvrir le Contrôle du volume");
    EXPECT_EQ(step.instructions->front(), "Un périphérique à sortie multiple doit être créé");
}

TEST(DiagnosticViewModel, AudioFixRoutesWithoutStoppingTheCaptureThenSetsTheInputAndChecksASecondLater) {
    DiagnosticRig rig;
    rig.installDriver();
    auto model = rig.makeModel();
    model->checkAudioMidi();
    ASSERT_EQ(model->state().audioMidiStep.autoFixLabel, "Créer le Multi-Output");

    std::vector<std::string> deviceChanges;
    auto observer =
        rig.notifications.addObserver(TessarineAudioManager::kDeviceChangedNotification, [&](const Notification& n) {
            deviceChanges.push_back(n.objectString().value_or("<none>"));
            if (n.objectString() == "stop") rig.notifications.post(TessarineAudioManager::kCaptureStoppedNotification);
        });
    model->fixAudioMidi();
    EXPECT_EQ(model->state().audioMidiStep.status, DiagnosticStatus::checking);
    rig.settle();
    EXPECT_EQ(std::count(deviceChanges.begin(), deviceChanges.end(), "stop"), 0) << "the capture is not stopped";
    EXPECT_EQ(std::count(deviceChanges.begin(), deviceChanges.end(), "start"), 0);
    const auto& step = model->state().audioMidiStep;
    // Success needs the multi-output as default output and the virtual device as default input, so
    // one fix has done both parts, although its label speaks only of the multi-output.
    EXPECT_EQ(step.status, DiagnosticStatus::success) << step.details.value_or("");
    EXPECT_TRUE(rig.manager.isRoutedAsDefaultOutput());
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualInput);
}

TEST(DiagnosticViewModel, AudioFixWithRoutingInPlaceOnlySetsTheInput) {
    DiagnosticRig rig;
    rig.installDriver();
    rig.system.setDefault(AudioScope::output, rig.addMultiOutput());
    auto model = rig.makeModel();
    model->checkAudioMidi();
    ASSERT_EQ(model->state().audioMidiStep.autoFixLabel, "Configurer l'entrée");
    // Counted after the set-up has added its own multi-output, so whatever that added is in the
    // baseline and a later rise could come only from the fix.
    const auto created = rig.system.createdDescriptions().size();

    model->fixAudioMidi();
    // The input is set before the wait, the check comes after it. At 0.9 s the new default is
    // already in place while the step still shows checking; the further 0.1 s completes the second
    // and brings the outcome.
    rig.main.advance(seconds(0.9));
    EXPECT_EQ(model->state().audioMidiStep.status, DiagnosticStatus::checking);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualInput);
    rig.main.advance(seconds(0.1));
    EXPECT_EQ(model->state().audioMidiStep.status, DiagnosticStatus::success);
    EXPECT_EQ(rig.system.createdDescriptions().size(), created);
}

TEST(DiagnosticViewModel, AudioFixThatCannotRouteShowsTheErrorWithItsPrefix) {
    DiagnosticRig rig;
    rig.installDriver();
    // Makes the creation of the combined device fail, so the fix ends in its error path instead of
    // in a new check.
    rig.system.setCreateStatus(-3);
    auto model = rig.makeModel();
    model->fixAudioMidi();
    rig.settle();
    const auto& step = model->state().audioMidiStep;
    EXPECT_EQ(step.status, DiagnosticStatus::failed);
    ASSERT_TRUE(step.details);
    EXPECT_THAT(*step.details, ::testing::StartsWith("Erreur lors de la configuration: "));
    // The message must be longer than its prefix: an error with an empty description would leave
    // the user with no cause.
    EXPECT_GT(step.details->size(), std::string("Erreur lors de la configuration: ").size());
}

TEST(DiagnosticViewModel, AudioFixWithoutAnyRealOutputStillSetsTheInputAndChecks) {
    DiagnosticRig rig;
    rig.installDriver();
    // Removing the speakers and clearing the default output leaves no real device for a
    // multi-output to play through.
    rig.system.removeDevice(rig.speakers);
    rig.system.setDefault(AudioScope::output, std::nullopt);
    auto model = rig.makeModel();
    const auto created = rig.system.createdDescriptions().size();
    model->fixAudioMidi();
    rig.settle();
    EXPECT_EQ(rig.system.createdDescriptions().size(), created);  // no routing tried
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualInput);
    // The missing output is not reported as an error of the fix. The check that follows finds the
    // virtual device but no multi-output, so the step returns to the warning that offers the same
    // fix.
    EXPECT_EQ(model->state().audioMidiStep.status, DiagnosticStatus::warning);
    EXPECT_EQ(model->state().audioMidiStep.autoFixLabel, "Créer le Multi-Output");
}

// ---- Step 3 -----------------------------------------------------------------

TEST(DiagnosticViewModel, SpeechCheckHasThreeOutcomes) {
    struct Case {
        bool ready;
        std::optional<std::string> error;
        ASRModel selected;
        DiagnosticStatus status;
        std::string details;
        bool offersFix;
    };
    // A ready engine gives success with the selected model's name. Otherwise an error is shown
    // word for word, with no prefix, and offers the change of model. With neither, the model is
    // still to be downloaded, which is a warning without a fix because it needs no action.
    const Case cases[] = {
        {true, std::nullopt, ASRModel::kbWhisperMedium, DiagnosticStatus::success,
         "Reconnaissance vocale: " + std::string(displayName(ASRModel::kbWhisperMedium)), false},
        {false, "Failed to download model: réseau indisponible", ASRModel::parakeetV3, DiagnosticStatus::failed,
         "Failed to download model: réseau indisponible", true},
        {false, std::nullopt, ASRModel::parakeetV3, DiagnosticStatus::warning,
         "Parakeet V3 sera téléchargé automatiquement au premier lancement.", false},
    };
    for (const auto& c : cases) {
        DiagnosticRig rig;
        rig.speech.ready = c.ready;
        rig.speech.error = c.error;
        rig.speech.selected = c.selected;
        auto model = rig.makeModel();
        model->checkASR();
        const auto& step = model->state().asrStep;
        EXPECT_EQ(step.status, c.status) << c.details;
        EXPECT_EQ(step.details, c.details);
        EXPECT_EQ(step.canAutoFix, c.offersFix) << c.details;
        EXPECT_EQ(step.autoFixLabel, c.offersFix ? std::optional<std::string>("Utiliser Parakeet V3") : std::nullopt);
    }
}

TEST(DiagnosticViewModel, SpeechFixSelectsParakeetWaitsHalfASecondAndChecks) {
    DiagnosticRig rig;
    // Starts from another model with an error, so both the selection and the success at the end
    // have to come from the fix.
    rig.speech.selected = ASRModel::qwen3ASR;
    rig.speech.error = "Speech recognition not available: Qwen3-ASR";
    auto model = rig.makeModel();
    model->checkASR();
    ASSERT_EQ(model->state().asrStep.status, DiagnosticStatus::failed);

    model->fix(3);
    EXPECT_EQ(model->state().asrStep.status, DiagnosticStatus::checking);
    // The selection is requested within the call itself, before the main queue moves; only its
    // completion and the check are awaited.
    EXPECT_EQ(rig.speech.selections, std::vector<ASRModel>{ASRModel::parakeetV3});
    // The half second counts from the end of the load, not from the request: at loadTime + 0.49 s
    // the step still shows checking, and 0.01 s more reaches loadTime + 0.5 s.
    rig.main.advance(rig.speech.loadTime + seconds(0.49));
    EXPECT_EQ(model->state().asrStep.status, DiagnosticStatus::checking);
    rig.main.advance(seconds(0.01));
    EXPECT_EQ(model->state().asrStep.status, DiagnosticStatus::success);
    EXPECT_EQ(model->state().asrStep.details,
              "Reconnaissance vocale: " + std::string(displayName(ASRModel::parakeetV3)));
}

// ---- Step 4 and the run -----------------------------------------------------

TEST(DiagnosticViewModel, SummaryPassesOnlyWhenTheThreeChecksPassed) {
    DiagnosticRig rig;
    rig.configureEverything();
    auto model = rig.makeModel();
    // The summary reads the statuses of the other steps, not the system. Everything is configured
    // here, yet the steps are still pending, and pending does not count as passed.
    model->finalizeSummary();  // all still pending
    EXPECT_EQ(model->state().testStep.status, DiagnosticStatus::warning);
    EXPECT_EQ(model->state().testStep.details,
              "Certaines étapes nécessitent une correction avant de pouvoir utiliser Tessarine.");
    EXPECT_EQ(
        model->state().testStep.instructions,
        (Strings{"Corrigez les problèmes signalés dans les étapes précédentes", "Relancez le diagnostic pour vérifier",
                 "Si le problème persiste, utilisez le rapport d'erreur ci-dessous"}));

    bool finished = false;
    model->runAll([&] { finished = true; });
    // The run is marked as started before the call returns, which is what lets a second request be
    // refused straight away.
    EXPECT_TRUE(model->state().isRunning);
    rig.settle();
    EXPECT_TRUE(finished);
    const auto& s = model->state();
    EXPECT_FALSE(s.isRunning);
    EXPECT_TRUE(s.hasRunOnce);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(s.step(n).status, DiagnosticStatus::success) << n;
    EXPECT_EQ(s.testStep.details, "Toutes les vérifications sont passées ! Tessarine est prêt à fonctionner.");
    // The instructions written by the earlier warning must be gone. Unlike the audio step, which
    // keeps what a later outcome does not name, a passed summary has to clear them.
    EXPECT_FALSE(s.testStep.instructions);
}

TEST(DiagnosticViewModel, AFixLeavesTheSummaryUntilTheNextRun) {
    DiagnosticRig rig;
    rig.speech.ready = true;
    auto model = rig.makeModel();
    model->runAll();
    rig.settle();
    ASSERT_EQ(model->state().testStep.status, DiagnosticStatus::warning);
    // A fix checks its own step again and nothing else. The summary keeps the result of the last
    // run even though one of its reasons has just been repaired.
    model->installDriverFix();
    rig.settle();
    EXPECT_EQ(model->state().driverStep.status, DiagnosticStatus::success);
    EXPECT_EQ(model->state().testStep.status, DiagnosticStatus::warning);
}

TEST(DiagnosticViewModel, OneRunOrFixAtATime) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    model->runAll();
    ASSERT_TRUE(model->state().isBusy());
    // Turns false if a refused request calls its completion. A refused run or fix drops the
    // completion, so a caller must not wait for it without knowing that the model was free.
    bool ignored = true;
    model->installDriverFix([&] { ignored = false; });
    model->fixASR([&] { ignored = false; });
    model->runAll([&] { ignored = false; });
    rig.settle();
    EXPECT_TRUE(ignored);
    // Read after the first run has ended: the refused fixes were dropped, not queued to start once
    // the model became free.
    EXPECT_TRUE(rig.driver.writtenFragments().empty());
    EXPECT_TRUE(rig.speech.selections.empty());
    EXPECT_FALSE(model->state().isBusy());

    // The other direction: a fix in progress holds back a run as well as another fix.
    model->fixASR();
    EXPECT_EQ(model->state().fixingStep, 3);
    model->runAll();
    model->installDriverFix();
    // A run that had been accepted would already show as running, since that mark is set within
    // the call. This can therefore be read before settle.
    EXPECT_FALSE(model->state().isRunning);
    rig.settle();
    EXPECT_TRUE(rig.driver.writtenFragments().empty());
    EXPECT_FALSE(model->state().isBusy());
}

TEST(DiagnosticViewModel, DestroyingTheModelMidFixDropsItsWork) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    model->fixASR();
    // The selection has been requested but the load has not ended, so its completion comes when
    // the model no longer exists.
    model.reset();
    rig.settle();  // the selection's completion finds nothing to resume
    // The one selection is the request sent before the model went; nothing takes it back or
    // repeats it.
    EXPECT_EQ(rig.speech.selections.size(), 1u);
}

}  // namespace
}  // namespace tessarine
