/*
 * Turns a few member flags and the audio manager's latest readings into one State value that
 * observers receive whole. User actions and manager callbacks change the flags, then rebuild()
 * derives the texts, tiles and capsules from them and publishes. Configuring runs as a chain:
 * driver installation if needed, automatic routing, then a status check that reads the flags back
 * from the manager. Callbacks that capture this test a weak alive token first, since they may run
 * after the object is gone.
 */
#include "onboarding/AudioSetupStepViewModel.h"

#include "player/AudioOutputPopoverViewModel.h"

#include <algorithm>

namespace tessarine {

// The groups are computed once here, as neither displayName nor engines is kept. The first
// rebuild() fills the state before anyone can observe it; later ones follow the manager's changes.
AudioSetupStepViewModel::AudioSetupStepViewModel(TessarineAudioManager& manager, MainQueue& mainQueue,
                                                 DisplayName displayName, const ASREngineAvailability& engines,
                                                 ModelOnDisk speechModelOnDisk, TranslationCheck translation)
    : manager_(manager),
      mainQueue_(mainQueue),
      speechModelOnDisk_(std::move(speechModelOnDisk)),
      translation_(std::move(translation)),
      groups_(werGroups(displayName, engines)) {
    rebuild();
    managerSubscription_ = manager_.observeChanges([this] { rebuild(); });
}

// Resetting the token before the members are destroyed makes callbacks still pending return
// without touching this.
AudioSetupStepViewModel::~AudioSetupStepViewModel() { alive_.reset(); }

std::vector<AudioSetupStepViewModel::WERGroup> AudioSetupStepViewModel::werGroups(
    const DisplayName& displayName, const ASREngineAvailability& engines) {
    struct Verdict {
        Language language;
        ASRLanguageInfo info;
    };
    std::vector<Verdict> verdicts;
    for (Language language : allLanguages())
        if (auto info = ASRLanguageInfo::make(language, ASRModel::parakeetV3, engines))
            verdicts.push_back({language, *info});

    // The number in both titles comes from the constant, so the texts follow a change of
    // threshold.
    const std::string threshold = formatRate(ASRLanguageInfo::recommendedThreshold, 0);
    const struct {
        ASRLanguageTier tier;
        std::string title;
    } tiers[] = {
        {ASRLanguageTier::recommended, "WER ≤ " + threshold + " (recommandé) :"},
        {ASRLanguageTier::aboveThreshold, "WER > " + threshold + " :"},
        {ASRLanguageTier::unsupported, "Non supportées par Parakeet v3 (modèle à essayer) :"},
    };
    // A missing score and a score without a representative rate both give no rate.
    auto rateOf = [](const ASRLanguageInfo& info) {
        return info.score ? info.score->representativeRate() : std::nullopt;
    };
    std::vector<WERGroup> groups;
    for (const auto& [tier, title] : tiers) {
        // These pointers stay valid because verdicts is complete by now and no longer grows.
        std::vector<const Verdict*> members;
        for (const auto& v : verdicts)
            if (v.info.tier == tier) members.push_back(&v);
        if (members.empty()) continue;
        // Equal rates keep the order of allLanguages(). Rates of 7, none and 3 come out as none,
        // 3, 7.
        std::stable_sort(members.begin(), members.end(), [&](const Verdict* a, const Verdict* b) {
            return rateOf(a->info).value_or(0) < rateOf(b->info).value_or(0);
        });
        WERGroup group{tier, std::string(tierIcon(tier)), title, tierColor(tier), {}, {}};
        for (const Verdict* v : members) {
            group.languages.push_back(v->language);
            std::string entry = displayName(v->language);
            // A language without a rate shows its alternatives in brackets instead.
            if (auto rate = rateOf(v->info))
                entry += " " + formatRate(*rate, 2);
            else
                entry += " (" + v->info.alternativesText() + ")";
            if (!group.entriesText.empty()) group.entriesText += ", ";
            group.entriesText += entry;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// Builds a fresh State from the members each time, so a new flag must be copied here to reach
// observers.
void AudioSetupStepViewModel::rebuild() {
    State s;
    s.isDriverInstalled = isDriverInstalled_;
    s.isDriverConfigured = isDriverConfigured_;
    s.isConfiguring = isConfiguring_;
    s.showError = showError_;
    s.errorMessage = errorMessage_;
    s.showSuccess = showSuccess_;
    s.successMessage = successMessage_;
    s.isReady = isDriverInstalled_ && isDriverConfigured_;
    s.statusCapsule = s.isReady ? "Prêt" : "À configurer";
    // A running configuration wins over the driver flag, so the title stays the same through both
    // the installation and the routing.
    s.configureTitle = isConfiguring_       ? "Configuration..."
                       : isDriverInstalled_ ? "Configurer automatiquement"
                                            : "Installer et configurer";
    const auto& selected = manager_.selectedRealOutputDevice();
    for (const AudioDevice& device : manager_.availableOutputDevices()) {
        OutputTile tile;
        tile.device = device;
        tile.name = manager_.availableOutputName(device.id);
        tile.iconName = std::string(audioOutputIconName(tile.name));
        tile.isSelected = selected && selected->id == device.id;
        s.outputs.push_back(std::move(tile));
    }
    if (selected) s.currentOutputLine = "Sortie : " + manager_.availableOutputName(selected->id);
    s.werGroups = groups_;
    // Both checks are optional: calling an empty std::function would throw, so a missing one reads
    // as false or unsupported.
    s.isSpeechModelOnDisk = speechModelOnDisk_ && speechModelOnDisk_();
    s.translation = translation_ ? translation_() : TranslationAvailability::unsupported;
    switch (s.translation) {
        case TranslationAvailability::installed: s.translationCapsule = "Prêt"; break;
        case TranslationAvailability::supported: s.translationCapsule = "À installer"; break;
        case TranslationAvailability::unsupported: s.translationCapsule = "Non disponible"; break;
    }
    const bool showCard = s.isReady;
    state_.setIfChanged(s);
    // The output card refreshes its devices each time it appears.
    if (showCard && !outputCardShown_) refreshOutputs();
    // Remembering the last value limits the refresh to the change from hidden to shown: readiness
    // going false, true, true, false, true posts two refreshes, not three.
    outputCardShown_ = showCard;
}

// Posted rather than called directly, because rebuild() may itself be running inside the manager's
// change notification.
void AudioSetupStepViewModel::refreshOutputs() {
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive] {
        if (!alive) return;
        manager_.currentRealOutput();
    });
}

void AudioSetupStepViewModel::appeared() {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive] {
        if (!alive) return;
        statusCheck();
    });
}

void AudioSetupStepViewModel::statusCheck() {
    // The manager reads the server on its worker; the step shows what the
    // refresh found once it has ended.
    WeakAlive alive = alive_.weak();
    manager_.refreshStatus([this, alive] {
        if (!alive) return;
        isDriverInstalled_ = manager_.isVirtualDriverInstalledAtLastRead();
        // Presence alone is not enough: the routing device must also be the default output.
        isDriverConfigured_ =
            manager_.routingDevicePresentAtLastRefresh() && manager_.routedAsDefaultOutputAtLastRefresh();
        rebuild();
    });
}

void AudioSetupStepViewModel::configure() {
    mainThread_.check();
    if (isConfiguring_) return;
    // Set before any work starts, so a second click stops at the guard above. Each way the chain
    // can end has to clear it, or the button would stay blocked.
    isConfiguring_ = true;
    rebuild();
    // The flag dates from the last status check and is false until one has ended, in which case
    // the installation path is taken.
    if (isDriverInstalled_) {
        runAutoConfigure();
        return;
    }
    // "Installer et configurer": the driver first, as the audio setup
    // window installs it, then the routing.
    WeakAlive alive = alive_.weak();
    manager_.reinstallDriver([this, alive](std::optional<DriverInstallationError> error) {
        if (!alive) return;
        if (error) {
            isConfiguring_ = false;
            errorMessage_ = error->description();
            showError_ = true;
            rebuild();
            return;
        }
        // isConfiguring_ stays true here, as the routing step that follows clears it.
        isDriverInstalled_ = manager_.isVirtualDriverInstalledAtLastRead();
        rebuild();
        runAutoConfigure();
    });
}

void AudioSetupStepViewModel::runAutoConfigure() {
    WeakAlive alive = alive_.weak();
    manager_.autoConfigure([this, alive](std::optional<DriverError> error) {
        if (!alive) return;
        isConfiguring_ = false;
        if (!error) {
            isDriverConfigured_ = true;
            successMessage_ = successText;
            showSuccess_ = true;
            // No rebuild() is needed in this branch: the status check ends with one, which
            // publishes the success message together with the flags just read.
            statusCheck();
            return;
        }
        // Shown through the success message, but isDriverConfigured_ is left as it was, so this
        // outcome does not make the step ready.
        if (error->kind() == DriverError::Case::manualActivationRequired) {
            // What is left to do by hand, in the sound settings.
            successMessage_ = error->recoverySuggestion();
            showSuccess_ = true;
        } else {
            errorMessage_ = error->description();
            showError_ = true;
        }
        rebuild();
    });
}

void AudioSetupStepViewModel::openManualSetup() {
    mainThread_.check();
    if (manager_.openAudioMidiSetup()) return;
    errorMessage_ = AudioSetupBackend::kNoSoundToolMessage;
    showError_ = true;
    rebuild();
}

// Sets no flag of its own: the selected tile follows the manager's selected device at the next
// rebuild().
void AudioSetupStepViewModel::chooseOutput(AudioDevice device) {
    mainThread_.check();
    manager_.changeOutputDevice(device.id, [](std::optional<DriverError>) {});
}

// Only the flag drops; the message text stays in the state until another error replaces it.
void AudioSetupStepViewModel::dismissError() {
    mainThread_.check();
    showError_ = false;
    rebuild();
}

void AudioSetupStepViewModel::dismissSuccess() {
    mainThread_.check();
    showSuccess_ = false;
    rebuild();
}

}  // namespace tessarine
