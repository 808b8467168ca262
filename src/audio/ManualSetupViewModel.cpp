/*
 * Builds the four-step manual guide and runs its buttons. Steps 1 and 4 carry actions that ask the
 * manager to open a sound tool and raise an alert when it reports failure; the other two are text
 * only. The reinstall goes through the main queue and the manager, then reports into a State it
 * holds weakly, so a late answer is dropped once the screen is gone. The back button calls the
 * owner's callback.
 */
#include "audio/ManualSetupViewModel.h"

namespace tessarine {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Each action is moved into its own step, so the caller's functions are used up. An empty function
// leaves its step without a button even though the label is set, as hasActionButton() needs both.
std::vector<StepViewModel> ManualSetupViewModel::makeSteps(std::function<void()> openAudioMidiSetup,
                                                           std::function<void()> openSoundSettings) {
    // The multi-output device is a combined output of the sound server,
    // made with pactl; the virtual device's output side is the sink
    // "tessarine_audio". Its sink name carries the prefix by which the
    // manager recognises a multi-output device (a description with a space
    // would need quoting in the shell).
    std::vector<StepViewModel> steps;
    steps.push_back({
        1,
        "Ouvrir le Contrôle du volume",
        {
            "Ouvrez la vue des applications (touche Super)",
            "Tapez " + quoted("Contrôle du volume"),
            "Ou installez-le avec " + quoted("sudo apt install pavucontrol"),
        },
        std::move(openAudioMidiSetup),
        "Ouvrir le Contrôle du volume",
    });
    // The sink description, Tessarine-Multi-Output, is the name step 4 tells the learner to look
    // for, so the two texts must change together. VOS_HAUT_PARLEURS is a placeholder for the name
    // found with the listing command just before it.
    steps.push_back({
        2,
        "Créer un Multi-Output Device",
        {
            "Ouvrez un terminal (Ctrl + Alt + T)",
            "Tapez " + quoted("pactl list short sinks") + " et repérez le nom de vos haut-parleurs",
            "Tapez " + quoted("pactl load-module module-combine-sink sink_name=com.tessarine.multioutput.manual "
                              "sink_properties=device.description=Tessarine-Multi-Output "
                              "slaves=VOS_HAUT_PARLEURS,tessarine_audio"),
        },
        nullptr,
        std::nullopt,
    });
    // The two lines that begin with two spaces are shown indented and without a bullet, as
    // isIndented() decides; trimming them would change the layout. The text also refers to step 2
    // by number, so reordering the steps means editing it.
    steps.push_back({
        3,
        "Configurer le Multi-Output Device",
        {
            "Dans cette commande, après " + quoted("slaves=") + ", indiquez :",
            "  ✓ Vos haut-parleurs (le nom repéré à l'étape 2)",
            "  ✓ Tessarine Audio (tessarine_audio)",
            "Ces deux périphériques doivent être indiqués ensemble, séparés par une virgule",
        },
        nullptr,
        std::nullopt,
    });
    steps.push_back({
        4,
        "Définir comme sortie par défaut",
        {
            "Dans le Contrôle du volume, onglet " + quoted("Périphériques de sortie"),
            "Cliquez sur l'icône ✓ de " + quoted("Tessarine-Multi-Output") + " pour en faire la sortie par défaut",
            "Vérifiez dans Paramètres > Son que la sortie est bien " + quoted("Tessarine-Multi-Output"),
        },
        std::move(openSoundSettings),
        "Ouvrir Paramètres > Son",
    });
    return steps;
}

// The step actions capture this, so they may run only while the view model lives, and a copied
// step does not extend its life. steps_ is initialised before state_, which is harmless because
// makeSteps() stores the actions without calling them.
ManualSetupViewModel::ManualSetupViewModel(AudioSetupBackend& manager, MainQueue& mainQueue,
                                           std::function<void()> onBack)
    : manager_(manager),
      mainQueue_(mainQueue),
      onBack_(std::move(onBack)),
      steps_(makeSteps(
          [this] {
              if (!manager_.openAudioMidiSetup()) state_->modify([](State& s) { s.showNoSoundTool = true; });
          },
          [this] {
              if (!manager_.openSoundSettings()) state_->modify([](State& s) { s.showNoSoundTool = true; });
          })) {}

void ManualSetupViewModel::startReinstall() {
    mainThread_.check();
    if (state().isReinstalling) return;
    // Marks the reinstall as running before the task is queued, so repeated clicks start just one.
    // The manager is then captured by reference and must outlive the task, whereas the state may
    // vanish before the answer.
    state_->modify([](State& s) { s.isReinstalling = true; });
    std::weak_ptr<Observable<State>> weak = state_;
    AudioSetupBackend& manager = manager_;
    mainQueue_.post([&manager, weak] {
        manager.reinstallDriver([weak](std::optional<DriverInstallationError> error) {
            auto state = weak.lock();
            if (!state) return;
            state->modify([&](State& s) {
                // Unlike the install screen, success has an alert of its own here, since the guide
                // stays open and would otherwise show no result. The outcome and the end of the
                // busy state are written in one modification.
                if (error) {
                    s.reinstallErrorMessage = error->description();
                    s.showReinstallError = true;
                } else {
                    s.showReinstallSuccess = true;
                }
                s.isReinstalling = false;
            });
        });
    });
}

void ManualSetupViewModel::back() {
    mainThread_.check();
    // The owner may discard this view model from inside the call.
    auto onBack = onBack_;
    // An empty callback is allowed and makes the button do nothing. No member may be touched after
    // the call, as the object may already be destroyed.
    if (onBack) onBack();
}

void ManualSetupViewModel::dismissReinstallError() {
    mainThread_.check();
    if (!state().showReinstallError) return;
    // Hides the alert and leaves the message in place; the next failure overwrites it.
    state_->modify([](State& s) { s.showReinstallError = false; });
}

void ManualSetupViewModel::dismissNoSoundTool() {
    if (!state().showNoSoundTool) return;
    state_->modify([](State& s) { s.showNoSoundTool = false; });
}

void ManualSetupViewModel::dismissReinstallSuccess() {
    mainThread_.check();
    if (!state().showReinstallSuccess) return;
    state_->modify([](State& s) { s.showReinstallSuccess = false; });
}

}  // namespace tessarine
