/*
 * Runs the diagnostic's checks and fixes as coroutines on the main thread, each writing its
 * outcome into one observable State. The runs and fixes go through launch(), which refuses them
 * while busy, then through track(), which owns the coroutine until it ends; the two device checks
 * go straight to track(). The helpers below turn callback calls into awaitable values, so a fix
 * reads as one sequence: show checking, ask, wait, check again. The summary judges the three
 * earlier statuses, so it has to come after them.
 */
#include "diagnostics/DiagnosticViewModel.h"

#include "audio/AudioDevice.h"
#include "audio/TessarineAudioManager.h"
#include "diagnostics/FeedbackReport.h"
#include "platform/VirtualAudioDriver.h"

#include <stdexcept>

namespace tessarine {

namespace {

using Steps = std::vector<std::string>;

// A manager operation with a completion, as an awaitable value.
Async<std::optional<DriverInstallationError>> reinstall(TessarineAudioManager& manager) {
    // The callback holds its own copy of the signal rather than a reference into this coroutine's
    // frame, because the frame may be destroyed while the manager still keeps the callback. The
    // other helpers follow the same pattern. The wait ends only when the callback comes; until
    // then the step stays checking.
    Signal<std::optional<DriverInstallationError>> done;
    manager.reinstallDriver([done](std::optional<DriverInstallationError> error) mutable { done.set(error); });
    co_return co_await done.wait();
}

Async<std::optional<DriverError>> enableRouting(TessarineAudioManager& manager, AudioDeviceID output) {
    Signal<std::optional<DriverError>> done;
    // The fix leaves a running capture as it is (no stop first).
    manager.enableRouting(output, false, [done](std::optional<DriverError> error) mutable { done.set(error); });
    co_return co_await done.wait();
}

// The manager's readings, made on its worker, as awaitable values.
Async<DriverReading> readDriver(TessarineAudioManager& manager) {
    Signal<DriverReading> done;
    manager.readDriver([done](DriverReading reading) mutable { done.set(reading); });
    co_return co_await done.wait();
}

Async<RoutingReading> readRouting(TessarineAudioManager& manager) {
    Signal<RoutingReading> done;
    manager.readRouting([done](RoutingReading reading) mutable { done.set(reading); });
    co_return co_await done.wait();
}

Async<bool> routingInPlace(TessarineAudioManager& manager) {
    Signal<bool> done;
    manager.readRoutingInPlace([done](bool inPlace) mutable { done.set(inPlace); });
    co_return co_await done.wait();
}

Async<std::optional<AudioDeviceID>> fallbackOutput(TessarineAudioManager& manager) {
    Signal<std::optional<AudioDeviceID>> done;
    manager.readFallbackOutputDevice([done](std::optional<AudioDeviceID> output) mutable { done.set(output); });
    co_return co_await done.wait();
}

Async<void> setDefaultInputToVirtualDevice(TessarineAudioManager& manager) {
    // The completion carries no result, so the bool only marks that it came and its value is
    // dropped.
    Signal<bool> done;
    manager.setDefaultInputToVirtualDevice([done]() mutable { done.set(true); });
    co_await done.wait();
}

Async<void> select(SpeechEngineStatus& speech, ASRModel model) {
    Signal<bool> done;
    speech.selectEngine(model, [done]() mutable { done.set(true); });
    co_await done.wait();
}

}  // namespace

const DiagnosticStep& DiagnosticViewModel::State::step(int number) const {
    switch (number) {
        case 1: return driverStep;
        case 2: return audioMidiStep;
        case 3: return asrStep;
        case 4: return testStep;
    }
    // A number outside 1 to 4, such as 0 or 5, throws, whereas fix() ignores it.
    throw std::out_of_range("diagnostic step " + std::to_string(number));
}

DiagnosticViewModel::DiagnosticViewModel(DiagnosticDependencies dependencies) : deps_(std::move(dependencies)) {}

// Ends the token before any member is destroyed, so that queued cleanups and the stored reinstall
// action find it dead and leave the model alone.
DiagnosticViewModel::~DiagnosticViewModel() { alive_.reset(); }

void DiagnosticViewModel::launch(Async<void> body, std::optional<int> fixing, std::function<void()> finished) {
    mainThread_.check();
    // The caller has already created the body; when refused, it is destroyed without start()
    // having been called on it, and `finished` is dropped with it.
    if (state().isBusy()) return;
    // Set before the body starts, so a second action is refused from here on. A full run passes no
    // step and marks itself busy through isRunning in its own first lines.
    if (fixing) state_.modify([&](State& s) { s.fixingStep = fixing; });
    track(std::move(body), [this, fixing, finished = std::move(finished)] {
        // Cleared before `finished` runs, so that callback finds the model idle and may launch the
        // next action.
        if (fixing) state_.modify([](State& s) { s.fixingStep.reset(); });
        if (finished) finished();
    });
}

void DiagnosticViewModel::track(Async<void> body, std::function<void()> finished) {
    mainThread_.check();
    tasks_.push_back(std::move(body));
    // A list iterator stays valid while other entries come and go, so the cleanup can still find
    // this one after several tasks have overlapped.
    const auto entry = std::prev(tasks_.end());
    WeakAlive alive = alive_.weak();
    entry->start([this, alive, entry, finished = std::move(finished)] {
        // The body's frame is still running its last step: it goes later.
        deps_.mainQueue.post([this, alive, entry] {
            // The model may be gone by the time the queue gets here, and `entry` with it, so the
            // token is tested before the list is touched.
            if (alive) tasks_.erase(entry);
        });
        if (finished) finished();
    });
}

void DiagnosticViewModel::runAll(std::function<void()> finished) {
    mainThread_.check();
    launch(runAllAsync(), std::nullopt, std::move(finished));
}

void DiagnosticViewModel::installDriverFix(std::function<void()> finished) {
    mainThread_.check();
    // Installing and reinstalling are the same operation on the manager; only the prefix of the
    // error text differs. Both count as a fix of step 1.
    launch(driverFixAsync("Erreur lors de l'installation du driver: "), 1, std::move(finished));
}

void DiagnosticViewModel::reinstallDriverFix(std::function<void()> finished) {
    mainThread_.check();
    launch(driverFixAsync("Erreur lors de la réinstallation du driver: "), 1, std::move(finished));
}

void DiagnosticViewModel::fixAudioMidi(std::function<void()> finished) {
    mainThread_.check();
    launch(fixAudioMidiAsync(), 2, std::move(finished));
}

void DiagnosticViewModel::fixASR(std::function<void()> finished) {
    mainThread_.check();
    launch(fixASRAsync(), 3, std::move(finished));
}

void DiagnosticViewModel::fix(int stepNumber, std::function<void()> finished) {
    mainThread_.check();
    switch (stepNumber) {
        case 1: installDriverFix(std::move(finished)); break;
        case 2: fixAudioMidi(std::move(finished)); break;
        case 3: fixASR(std::move(finished)); break;
        case 4:
            // The summary is computed at once and never passes through launch(), so the busy test
            // is made here. `finished` then runs before fix() returns.
            if (state().isBusy()) return;
            finalizeSummary();
            if (finished) finished();
            break;
        default: break;
    }
}

Async<void> DiagnosticViewModel::runAllAsync() {
    mainThread_.check();
    state_.modify([](State& s) {
        // Changed together with the four statuses, so no observer sees a running diagnostic that
        // still shows old outcomes.
        s.isRunning = true;
        for (auto* step : {&s.driverStep, &s.audioMidiStep, &s.asrStep, &s.testStep})
            step->status = DiagnosticStatus::checking;
    });
    // One turn of the queue before each check, so that the window draws the
    // checking state first; the server is read on the audio manager's worker.
    co_await sleepFor(deps_.mainQueue, Duration::zero());
    // Awaited directly instead of through checkDriver(), which would only start the check and
    // return; the next step must not begin before this one has its outcome.
    co_await checkDriverAsync();
    co_await sleepFor(deps_.mainQueue, Duration::zero());
    co_await checkAudioMidiAsync();
    co_await sleepFor(deps_.mainQueue, Duration::zero());
    checkASR();
    // Last, since it reads the outcomes of the three steps above. isRunning is still true here, so
    // no other action can slip in between the checks and the summary.
    finalizeSummary();
    state_.modify([](State& s) {
        s.isRunning = false;
        s.hasRunOnce = true;
    });
}

// ---- Step 1: the driver ----------------------------------------------------

bool DiagnosticViewModel::driverFileExists(const std::optional<SoundServerKind>& server) {
    mainThread_.check();
    // The fragment of the server that answers; of either kind when none does.
    if (server) return deps_.pathExists(deps_.virtualAudioDriver.fragmentPath(*server));
    return deps_.pathExists(deps_.virtualAudioDriver.fragmentPath(SoundServerKind::pulseAudio)) ||
           deps_.pathExists(deps_.virtualAudioDriver.fragmentPath(SoundServerKind::pipeWire));
}

void DiagnosticViewModel::checkDriver(std::function<void()> finished) {
    mainThread_.check();
    modifyStep(&State::driverStep, [](DiagnosticStep& step) { step.status = DiagnosticStatus::checking; });
    // Goes to track() and not launch(): a check is not refused while the model is busy, and does
    // not make it busy either.
    track(checkDriverAsync(), std::move(finished));
}

Async<void> DiagnosticViewModel::checkDriverAsync() {
    mainThread_.check();
    const DriverReading reading = co_await readDriver(deps_.audioManager);
    // Waits for the reading because the path depends on which server runs. For a running PipeWire
    // only its own fragment counts; with no server, either fragment is enough.
    const bool file = driverFileExists(reading.runningServer);
    const bool device = reading.virtualDriverInstalled;
    // The manual action is stored in the state and can be called long after this coroutine has
    // ended, so it carries the token. Its click goes through launch() and is ignored while busy.
    WeakAlive alive = alive_.weak();
    modifyStep(&State::driverStep, [&](DiagnosticStep& step) {
        // The file is judged before the device. File and device give success, the file alone a
        // warning, and no file a failure whatever the device reading says.
        if (file && device) {
            step.status = DiagnosticStatus::success;
            step.details = "Le driver Tessarine Audio est installé et reconnu par le système.";
            step.manualAction = ManualAction{"Réinstaller le driver", "arrow.clockwise", [this, alive] {
                                                 if (alive) reinstallDriverFix();
                                             }};
        } else if (file) {
            step.status = DiagnosticStatus::warning;
            step.details =
                "Le driver est installé mais n'est pas reconnu. Un redémarrage du service audio est nécessaire.";
            step.canAutoFix = true;
            // Only the wording differs from the label of the next case: fix(1) leads to
            // driverFixAsync() for both.
            step.autoFixLabel = "Redémarrer le service audio";
            step.instructions = Steps{"Le driver est physiquement présent mais le serveur son ne le détecte pas",
                                      "Cliquez sur 'Redémarrer le service audio' pour forcer la détection",
                                      "Si le problème persiste, redémarrez votre ordinateur"};
        } else {
            step.status = DiagnosticStatus::failed;
            step.details = "Le driver Tessarine Audio n'est pas installé.";
            step.canAutoFix = true;
            step.autoFixLabel = "Installer le driver";
            step.instructions = Steps{"Le driver audio Tessarine va être installé depuis l'application",
                                      "Aucun mot de passe n'est demandé : le driver s'installe pour votre session",
                                      "Le service audio sera redémarré automatiquement"};
        }
    });
}

// The prefix is taken by value because the coroutine uses it after its first wait, when the
// caller's string would be gone.
Async<void> DiagnosticViewModel::driverFixAsync(std::string errorPrefix) {
    mainThread_.check();
    modifyStep(&State::driverStep, [](DiagnosticStep& step) { step.status = DiagnosticStatus::checking; });
    const auto error = co_await reinstall(deps_.audioManager);
    if (error) {
        modifyStep(&State::driverStep, [&](DiagnosticStep& step) {
            step.status = DiagnosticStatus::failed;
            step.details = errorPrefix + error->description();
        });
        // Ends without a new check, which would replace the error text with the general details of
        // its own outcome.
        co_return;
    }
    co_await checkDriverAsync();
}

// ---- Step 2: the default devices ---------------------------------------------

void DiagnosticViewModel::checkAudioMidi(std::function<void()> finished) {
    mainThread_.check();
    modifyStep(&State::audioMidiStep, [](DiagnosticStep& step) { step.status = DiagnosticStatus::checking; });
    track(checkAudioMidiAsync(), std::move(finished));
}

Async<void> DiagnosticViewModel::checkAudioMidiAsync() {
    mainThread_.check();
    auto& manager = deps_.audioManager;
    const RoutingReading reading = co_await readRouting(manager);
    const bool virtualOutput = reading.virtualOutputPresent;
    const bool routingDevice = reading.routingDevicePresent;
    const bool routedOutput = reading.routedAsDefaultOutput;
    const bool virtualInput = reading.defaultInputIsVirtualDevice;
    modifyStep(&State::audioMidiStep, [&](DiagnosticStep& step) {
        // The cases run from the first thing needed to the last: virtual output, routing device,
        // default output, default input. The first one missing decides what is shown. With the
        // output routed but another input as default, the first two tests pass, the success case
        // fails on the input, and the step warns with "Configurer l'entrée".
        if (!virtualOutput) {
            step.status = DiagnosticStatus::failed;
            step.details = "Tessarine Audio n'apparaît pas dans le Contrôle du volume.";
            step.canAutoFix = false;
            step.instructions = Steps{"Ouvrez le Contrôle du volume (pavucontrol), onglet Périphériques de sortie",
                                      "Vérifiez que Tessarine Audio apparaît dans la liste des périphériques",
                                      "Si non, le driver n'est pas correctement installé"};
            step.manualAction = ManualAction{"Ouvrir le Contrôle du volume", "speaker.wave.3", [this, &manager] {
                                                 if (manager.openAudioMidiSetup()) return;
                                                 // The click comes after this modification has ended,
                                                 // so the step is reached afresh and not through
                                                 // `step`. The details change only when no sound tool
                                                 // opens.
                                                 modifyStep(&State::audioMidiStep, [](DiagnosticStep& s) {
                                                     s.details = AudioSetupBackend::kNoSoundToolMessage;
                                                 });
                                             }};
        } else if (!routingDevice) {
            step.status = DiagnosticStatus::warning;
            step.details = "Le périphérique à sortie multiple Tessarine n'existe pas.";
            step.canAutoFix = true;
            step.autoFixLabel = "Créer le Multi-Output";
            step.instructions = Steps{"Un périphérique à sortie multiple doit être créé",
                                      "Ce périphérique combine vos haut-parleurs + Tessarine Audio",
                                      "Cliquez sur 'Créer le Multi-Output' pour le créer automatiquement"};
        } else if (routedOutput && virtualInput) {
            step.status = DiagnosticStatus::success;
            step.details =
                "Configuration audio correcte. Tessarine Audio est configuré comme entrée et le "
                "Multi-Output comme sortie.";
        } else if (routedOutput) {
            step.status = DiagnosticStatus::warning;
            step.details = "Tessarine Audio n'est pas défini comme entrée par défaut.";
            step.canAutoFix = true;
            step.autoFixLabel = "Configurer l'entrée";
            step.instructions = Steps{"Tessarine Audio doit être l'entrée audio par défaut pour la capture",
                                      "Cliquez sur 'Configurer l'entrée' pour le faire automatiquement"};
        } else {
            // The routing device exists but is not the default output. The input is not mentioned,
            // even when it is wrong too; it shows at the next check once the output is right.
            step.status = DiagnosticStatus::warning;
            step.details = "Le Multi-Output existe mais n'est pas défini comme sortie par défaut.";
            step.canAutoFix = true;
            step.autoFixLabel = "Activer le routage";
            step.instructions = Steps{"Le Multi-Output doit être défini comme sortie audio par défaut",
                                      "Allez dans Paramètres > Son > Sortie", "Sélectionnez 'Tessarine Multi-Output'"};
        }
    });
}

Async<void> DiagnosticViewModel::fixAudioMidiAsync() {
    mainThread_.check();
    auto& manager = deps_.audioManager;
    modifyStep(&State::audioMidiStep, [](DiagnosticStep& step) { step.status = DiagnosticStatus::checking; });
    // Routing already in place is left untouched, and only the input is set. One sequence serves
    // each of the three automatic fixes of this step, whichever label the button had.
    if (!co_await routingInPlace(manager)) {
        std::optional<AudioDeviceID> output;
        // The output the user selected comes first, and the manager is asked for a fallback only
        // without one. The id is copied out, so nothing of the selection is held across the waits
        // below.
        if (const auto& selected = manager.selectedRealOutputDevice())
            output = selected->id;
        else
            output = co_await fallbackOutput(manager);
        // With no output at all, routing is skipped without an error; the input is still set, and
        // the closing check reports what is missing.
        if (output) {
            const auto error = co_await enableRouting(manager, *output);
            if (error) {
                modifyStep(&State::audioMidiStep, [&](DiagnosticStep& step) {
                    step.status = DiagnosticStatus::failed;
                    step.details = "Erreur lors de la configuration: " + error->description();
                });
                // Leaves the default input as it was and keeps the error text, which the closing
                // check would overwrite.
                co_return;
            }
        }
    }
    co_await setDefaultInputToVirtualDevice(manager);
    // Leaves the new defaults one second to take effect before they are read back; an earlier
    // reading could still show the old ones.
    co_await sleepFor(deps_.mainQueue, kAudioFixSettleTime);
    co_await checkAudioMidiAsync();
}

// ---- Step 3: the speech engine -----------------------------------------------

void DiagnosticViewModel::checkASR() {
    mainThread_.check();
    auto& speech = deps_.speech;
    const bool ready = speech.isEngineReady();
    // Asked only when the engine is not ready, so a ready engine never shows a message. A missing
    // or empty message is not a failure and leads to the warning below, which offers no fix.
    const auto error = ready ? std::nullopt : speech.errorMessage();
    const std::string engine(displayName(speech.selectedEngineType()));
    modifyStep(&State::asrStep, [&](DiagnosticStep& step) {
        if (ready) {
            step.status = DiagnosticStatus::success;
            step.details = "Reconnaissance vocale: " + engine;
        } else if (error && !error->empty()) {
            step.status = DiagnosticStatus::failed;
            step.details = *error;
            step.canAutoFix = true;
            step.autoFixLabel = "Utiliser Parakeet V3";
        } else {
            step.status = DiagnosticStatus::warning;
            step.details = "Parakeet V3 sera téléchargé automatiquement au premier lancement.";
        }
    });
}

Async<void> DiagnosticViewModel::fixASRAsync() {
    mainThread_.check();
    modifyStep(&State::asrStep, [](DiagnosticStep& step) { step.status = DiagnosticStatus::checking; });
    // Switches to this model whichever engine was selected before, so the fix replaces the user's
    // choice. The check half a second later then reports on the new engine.
    co_await select(deps_.speech, ASRModel::parakeetV3);
    co_await sleepFor(deps_.mainQueue, kSpeechFixSettleTime);
    checkASR();
}

// ---- Step 4: the summary -----------------------------------------------------

void DiagnosticViewModel::finalizeSummary() {
    mainThread_.check();
    const State& s = state();
    // Only success counts: a step that is pending, checking or in warning holds the summary back
    // as a failed one does. Success, warning, success therefore gives a warning. The fixes do not
    // call this themselves, so after one the summary keeps its earlier outcome until it is
    // computed again.
    const bool allPassed = s.driverStep.status == DiagnosticStatus::success &&
                           s.audioMidiStep.status == DiagnosticStatus::success &&
                           s.asrStep.status == DiagnosticStatus::success;
    modifyStep(&State::testStep, [&](DiagnosticStep& step) {
        if (allPassed) {
            step.status = DiagnosticStatus::success;
            step.details = "Toutes les vérifications sont passées ! Tessarine est prêt à fonctionner.";
            // Removes the advice an earlier unsuccessful summary left, which would otherwise stay
            // in the step beside the success text.
            step.instructions.reset();
        } else {
            step.status = DiagnosticStatus::warning;
            step.details = "Certaines étapes nécessitent une correction avant de pouvoir utiliser Tessarine.";
            step.canAutoFix = false;
            step.instructions = Steps{"Corrigez les problèmes signalés dans les étapes précédentes",
                                      "Relancez le diagnostic pour vérifier",
                                      "Si le problème persiste, utilisez le rapport d'erreur ci-dessous"};
        }
    });
}

// ---- Report ------------------------------------------------------------------

std::string DiagnosticViewModel::systemInfo() const {
    mainThread_.check();
    return systemFacts(deps_.systemInformation, deps_.machineFacts, deps_.buildInformation);
}

std::string DiagnosticViewModel::generateReport(const std::string& comment) const {
    mainThread_.check();
    // There is no busy test, so a report made during a run carries the steps as they stand, some
    // possibly still checking.
    const State& s = state();
    return feedbackReport(comment, deps_.mainQueue.clock().wallNow(), deps_.timeZone, systemInfo(),
                          {&s.driverStep, &s.audioMidiStep, &s.asrStep, &s.testStep}, deps_.homeFolder);
}

}  // namespace tessarine
