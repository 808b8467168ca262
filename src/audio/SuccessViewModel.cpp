/*
 * Gathers facts about the machine, keeps the selected start-up choice and writes it to the
 * settings. appear() posts one task to the main queue, which reads the system and the stored
 * choice and puts both in the observable state in one change. select() then alters the choice in
 * memory alone; it reaches the settings through saveStartupChoice(), which continueToApp() runs
 * before it calls the owner. The static functions convert choices to stored or shown text and
 * back, and need no instance.
 */
#include "audio/SuccessViewModel.h"

#include "platform/Unicode.h"

namespace tessarine {

// These strings are the stored form of a choice. Changing one makes choices saved earlier
// unreadable: startupChoice() finds no match and storedChoice() falls back to asking.
std::string_view SuccessViewModel::rawValue(StartupChoice choice) {
    switch (choice) {
        case StartupChoice::askEachTime: return "ask";
        case StartupChoice::neverShow: return "never";
        case StartupChoice::alwaysShow: return "always";
    }
    return "ask";
}

std::optional<SuccessViewModel::StartupChoice> SuccessViewModel::startupChoice(std::string_view raw) {
    // Compares with rawValue() so that reading and writing share one table. A choice left out of
    // allStartupChoices could be saved but not read back.
    for (StartupChoice choice : allStartupChoices) {
        if (rawValue(choice) == raw) return choice;
    }
    return std::nullopt;
}

std::string_view SuccessViewModel::choiceTitle(StartupChoice choice) {
    switch (choice) {
        case StartupChoice::askEachTime: return "Me demander à chaque démarrage";
        case StartupChoice::neverShow: return "Ne plus afficher";
        case StartupChoice::alwaysShow: return "Toujours afficher";
    }
    return {};
}

std::string_view SuccessViewModel::choiceCaption(StartupChoice choice) {
    switch (choice) {
        case StartupChoice::askEachTime: return "Un rappel apparaîtra pour vérifier la configuration";
        case StartupChoice::neverShow: return "L'app démarrera directement sans cette fenêtre";
        case StartupChoice::alwaysShow: return "Cette fenêtre s'affichera à chaque lancement";
    }
    return {};
}

SuccessViewModel::ASRRecommendation SuccessViewModel::recommendation() {
    // Linux machines have no built-in system recogniser to fall back on, and
    // the transducer runs on any processor: one recommendation for every one.
    return {"Parakeet V3", std::string(linuxRecommendationReason), {}, true};
}

SuccessViewModel::SystemInfo SuccessViewModel::analyze(SystemInformation& system, SystemCapabilities::GPUTier gpuTier) {
    SystemInfo info;
    info.gpuTier = gpuTier;
    info.cpuCores = system.processorCount();
    // The shift divides by 2^30 and drops the remainder: 16,500,000,000 bytes show as 15, not
    // 15.4.
    info.ramGB = static_cast<std::int64_t>(system.physicalMemory() >> 30);
    std::string brand = system.processorBrand().value_or("");
    if (brand.empty()) brand = "Unknown";
    const OperatingSystemVersion version = system.operatingSystemVersion();
    info.osVersion = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
    info.recommendedASR = recommendation();

    std::string name = brand;
    static constexpr std::string_view apple = "Apple ";
    // Erases each occurrence, so "Apple M2" becomes "M2". The search resumes at the same index
    // because the rest of the text has moved there.
    for (std::size_t at = name.find(apple); at != std::string::npos; at = name.find(apple, at)) {
        name.erase(at, apple.size());
    }
    info.cpuName = std::move(name);
    info.gpuName.clear();
    return info;
}

SuccessViewModel::StartupChoice SuccessViewModel::storedChoice(const UserDefaults& defaults) {
    const std::string raw = defaults.stringValue(std::string(startupPanelChoiceKey)).value_or("ask");
    // A missing key was already read as "ask"; this second fallback covers stored text that
    // matches no choice.
    return startupChoice(raw).value_or(StartupChoice::askEachTime);
}

std::optional<std::string> SuccessViewModel::alternativesText(const ASRRecommendation& recommendation) {
    if (recommendation.alternatives.empty()) return std::nullopt;
    std::string text = "Alternatives : ";
    for (std::size_t i = 0; i < recommendation.alternatives.size(); ++i) {
        if (i > 0) text += ", ";
        text += recommendation.alternatives[i];
    }
    return text;
}

SuccessViewModel::SuccessViewModel(UserDefaults& defaults, MainQueue& mainQueue, SystemInformation& system,
                                   DetectGPUTier detectGPUTier, std::function<void()> onContinue)
    : defaults_(defaults),
      mainQueue_(mainQueue),
      system_(system),
      detectGPUTier_(std::move(detectGPUTier)),
      onContinue_(std::move(onContinue)) {}

void SuccessViewModel::appear() {
    mainThread_.check();
    // state_ belongs to the view model, so this weak pointer tells the later task whether the view
    // model still exists. The lock must come before any use of the captured this.
    std::weak_ptr<Observable<State>> weak = state_;
    mainQueue_.post([this, weak] {
        auto state = weak.lock();
        if (!state) return;  // the screen has gone
        const auto tier = detectGPUTier_ ? detectGPUTier_() : SystemCapabilities::GPUTier::integratedGPU;
        SystemInfo info = analyze(system_, tier);
        const StartupChoice choice = storedChoice(defaults_);
        state->modify([&](State& s) {
            s.systemInfo = std::move(info);
            s.showStartupChoice = choice;
            s.isLoadingInfo = false;
        });
    });
}

void SuccessViewModel::select(StartupChoice choice) {
    mainThread_.check();
    // The State fields are given by position, in their declared order, so a reordering of the
    // struct has to be followed here.
    state_->setIfChanged(State{state().systemInfo, state().isLoadingInfo, choice});
}

void SuccessViewModel::saveStartupChoice() {
    mainThread_.check();
    const StartupChoice choice = state().showStartupChoice;
    // Both flags follow "never" alone. The other two choices write false, which also clears a true
    // left by an earlier "never".
    const bool never = choice == StartupChoice::neverShow;
    defaults_.setString(std::string(startupPanelChoiceKey), std::string(rawValue(choice)));
    defaults_.setBool(std::string(skipAudioSetupOnLaunchKey), never);
    defaults_.setBool(std::string(hasCompletedAudioDriverSetupKey), never);
}

void SuccessViewModel::continueToApp() {
    mainThread_.check();
    saveStartupChoice();
    // The owner may close the window and discard this view model.
    auto onContinue = onContinue_;
    // The local copy keeps the function alive if the owner destroys this object during the call.
    // No member may be used after it.
    if (onContinue) onContinue();
}

}  // namespace tessarine
