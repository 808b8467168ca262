// The assistant's audio step over the audio manager on an in-memory device
// graph: the status, the configure action's three outcomes, the output
// tiles, and the error-rate groups.

#include "onboarding/AudioSetupStepViewModel.h"

#include "support/OnboardingRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessarine {
namespace {

using testsupport::OnboardingRig;

// Drives the audio step's view model against the rig's audio manager, with in-memory doubles below
// it and a queue the test advances by hand. A test prepares the rig first (driver, tools, forced
// failures), then builds the step, acts on it, and settles the queue before it reads results that
// come back asynchronously. The rig is shared by all steps built within one test, so what the
// manager has learned outlives a step. The error-rate groups are tested without the fixture, as
// they come from a static function.
class AudioStep : public ::testing::Test {
protected:
    OnboardingRig rig;
    std::unique_ptr<AudioSetupStepViewModel> step;

    // A second call destroys the step made by the first, so a reference returned earlier must not
    // be used after it. The manager in the rig stays as it was.
    AudioSetupStepViewModel& show() {
        step = std::make_unique<AudioSetupStepViewModel>(rig.audioManager, rig.queue,
                                                         [](Language l) { return std::string(englishName(l)); });
        step->appeared();
        rig.settle();
        // The status comes with the manager's refresh, a tenth of a second on.
        rig.queue.advance(seconds(0.1));
        return *step;
    }
    void TearDown() override {
        // The step goes first, while the manager and queue it was given still exist; work still
        // queued then runs without it.
        step.reset();
        rig.settleLong();
    }
};

TEST_F(AudioStep, SpeechAndTranslationStatusesReadWhatIsOnTheMachine) {
    struct Case {
        bool modelOnDisk;
        TranslationAvailability translation;
        const char* capsule;
    };
    // Both probes vary from case to case, and the capsule follows the translation alone: supported
    // but not yet installed reads "À installer".
    for (const Case& c : {Case{false, TranslationAvailability::unsupported, "Non disponible"},
                          Case{true, TranslationAvailability::supported, "À installer"},
                          Case{true, TranslationAvailability::installed, "Prêt"}}) {
        SCOPED_TRACE(c.capsule);
        AudioSetupStepViewModel model(
            rig.audioManager, rig.queue, [](Language l) { return std::string(englishName(l)); },
            ASREngineAvailability::everyEngine(), [&] { return c.modelOnDisk; }, [&] { return c.translation; });
        // Read straight after construction, with neither appeared() nor a settle, so these two
        // statuses must not depend on the queue.
        EXPECT_EQ(model.state().isSpeechModelOnDisk, c.modelOnDisk);
        EXPECT_EQ(model.state().translation, c.translation);
        EXPECT_EQ(model.state().translationCapsule, c.capsule);
    }
    // Nothing to ask: neither is claimed.
    auto& s = show();
    EXPECT_FALSE(s.state().isSpeechModelOnDisk);
    EXPECT_NE(s.state().translationCapsule, "Prêt");
}

// "Installer et configurer" does both: the driver as the audio setup
// window installs it, then the routing.
TEST_F(AudioStep, AMissingDriverIsInstalledThenConfigured) {
    // No installDriver() call comes before this, so the step finds the driver missing and offers
    // to install it.
    auto& s = show();
    EXPECT_FALSE(s.state().isDriverInstalled);
    EXPECT_FALSE(s.state().isDriverConfigured);
    EXPECT_EQ(s.state().statusCapsule, "À configurer");
    EXPECT_EQ(s.state().configureTitle, "Installer et configurer");
    s.configure();
    // The title changes inside configure() itself, before the queue runs.
    EXPECT_EQ(s.state().configureTitle, "Configuration...");
    s.configure();  // ignored while one runs
    rig.settleLong();
    // The counts prove that the second configure() did nothing: one load, one fragment written and
    // one device created for two calls.
    EXPECT_EQ(rig.driver.loads(), 1);
    EXPECT_EQ(rig.driver.writtenFragments().size(), 1u);
    EXPECT_EQ(rig.log.linesStartingWith("✅ Created Multi-Output device").size(), 1u)
        << ::testing::PrintToString(rig.log.lines());
    EXPECT_FALSE(s.state().isConfiguring);
    EXPECT_FALSE(s.state().showError) << s.state().errorMessage;
    EXPECT_TRUE(s.state().showSuccess);
    EXPECT_EQ(s.state().successMessage, AudioSetupStepViewModel::successText);
    EXPECT_TRUE(s.state().isDriverInstalled);
    EXPECT_TRUE(s.state().isReady);
    EXPECT_EQ(s.state().statusCapsule, "Prêt");
}

// An installation that fails stops there, with its own cause.
TEST_F(AudioStep, AFailedInstallationEndsInItsErrorAndConfiguresNothing) {
    rig.driver.setWriteFailure("Permission non accordée");
    auto& s = show();
    std::vector<std::string> titles;
    // Records the title at each notification. The first one recorded must already be
    // "Configuration...", so subscribing must not itself deliver the current state.
    auto sub = s.observe([&](const auto& state) { titles.push_back(state.configureTitle); });
    s.configure();
    rig.settleLong();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "Configuration...");
    // Several notifications may carry the same title. Only adjacent repeats are merged, so A, A, B
    // becomes A, B, while A, B, A would stay as it is and fail the comparison.
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Configuration...", "Installer et configurer"}));
    EXPECT_FALSE(s.state().isConfiguring);
    EXPECT_TRUE(s.state().showError);
    EXPECT_EQ(s.state().errorMessage, "Échec de l'installation du driver: Permission non accordée");
    EXPECT_TRUE(rig.log.linesStartingWith("✅ Created Multi-Output device").empty());
    EXPECT_FALSE(s.state().isReady);
    s.dismissError();
    EXPECT_FALSE(s.state().showError);
}

TEST_F(AudioStep, ManualSetupWithNoSoundToolInstalledSaysSo) {
    auto& s = show();
    s.openManualSetup();
    EXPECT_TRUE(rig.processes.launches().empty());
    EXPECT_TRUE(s.state().showError);
    EXPECT_EQ(s.state().errorMessage, AudioSetupBackend::kNoSoundToolMessage);
    s.dismissError();
    // The same step is used for both calls, so the tool has to be looked up at the time of the
    // call and not remembered from the first failure.
    rig.processes.install("pavucontrol");
    s.openManualSetup();
    EXPECT_FALSE(s.state().showError);
    EXPECT_EQ(rig.processes.launches().size(), 1u);
}

TEST_F(AudioStep, TheStatusShowsOnceTheManagersRefreshHasReadTheServer) {
    rig.installDriver();
    // Built by hand because show() would already advance the queue past the refresh, and the state
    // before it is what matters here.
    step = std::make_unique<AudioSetupStepViewModel>(rig.audioManager, rig.queue,
                                                     [](Language l) { return std::string(englishName(l)); });
    step->appeared();
    rig.settle();
    // The driver is installed in the rig, yet settle() alone does not reach the delayed refresh,
    // so the step still shows its initial "not installed".
    EXPECT_FALSE(step->state().isDriverInstalled);
    EXPECT_EQ(step->state().configureTitle, "Installer et configurer");
    rig.queue.advance(seconds(0.1));
    EXPECT_TRUE(step->state().isDriverInstalled);
    EXPECT_FALSE(step->state().isDriverConfigured);
    EXPECT_EQ(step->state().configureTitle, "Configurer automatiquement");
}

TEST_F(AudioStep, ASuccessfulConfigurationShowsTheOutputsWithTheCurrentOneHighlighted) {
    rig.installDriver();
    auto& s = show();
    EXPECT_TRUE(s.state().isDriverInstalled);
    EXPECT_EQ(s.state().configureTitle, "Configurer automatiquement");
    s.configure();
    EXPECT_TRUE(s.state().isConfiguring);
    s.configure();  // ignored while one runs
    rig.settleLong();
    EXPECT_EQ(rig.log.linesStartingWith("✅ Created Multi-Output device").size(), 1u)
        << ::testing::PrintToString(rig.log.lines());
    EXPECT_TRUE(s.state().showSuccess);
    EXPECT_EQ(s.state().successMessage, AudioSetupStepViewModel::successText);
    EXPECT_TRUE(s.state().isReady);
    EXPECT_EQ(s.state().statusCapsule, "Prêt");
    ASSERT_EQ(s.state().outputs.size(), 2u);
    int selected = 0;
    // Each bool adds 0 or 1, so a sum of 1 means exactly one tile is highlighted; with the next
    // check, that is the first.
    for (const auto& tile : s.state().outputs) selected += tile.isSelected;
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(s.state().outputs[0].isSelected);
    EXPECT_EQ(s.state().outputs[0].iconName, "laptopcomputer.and.arrow.down");
    EXPECT_EQ(s.state().currentOutputLine, "Sortie : Built-in Audio Analog Stereo");

    s.chooseOutput(AudioDevice{rig.headphones});
    rig.settleLong();
    EXPECT_TRUE(s.state().outputs[1].isSelected);
    EXPECT_FALSE(s.state().outputs[0].isSelected);
    EXPECT_EQ(s.state().currentOutputLine, "Sortie : USB Headphones");

    // Shown again later, it opens ready.
    auto& again = show();
    // Readiness is read back from the manager by a new step, while the success message belonged to
    // the step that ran the configuration.
    EXPECT_TRUE(again.state().isReady);
    EXPECT_FALSE(again.state().showSuccess);
}

TEST_F(AudioStep, ManualActivationShowsWhatIsLeftToDoInTheSoundSettings) {
    rig.installDriver();
    rig.processes.install("pavucontrol");
    // Setting the default output now fails. The step treats this as a success with instructions:
    // no error is shown, but it is not ready either.
    rig.audio.setSetDefaultStatus(-1);
    auto& s = show();
    s.configure();
    rig.settleLong();
    EXPECT_TRUE(s.state().showSuccess);
    EXPECT_FALSE(s.state().showError);
    EXPECT_EQ(s.state().successMessage, DriverError::manualActivationRequired().recoverySuggestion());
    EXPECT_NE(s.state().successMessage.find("\"Tessarine Multi-Output\""), std::string::npos);
    EXPECT_FALSE(s.state().isReady);

    // Compared with a count taken just before, so launches made during the configuration do not
    // matter.
    const auto before = rig.processes.launches().size();
    s.openManualSetup();
    EXPECT_EQ(rig.processes.launches().size(), before + 1);
    EXPECT_EQ(rig.processes.launches().back().front(), "pavucontrol");
}

TEST(AudioSetupStepViewModel, WERGroupsSortStablyLeaveOutUnknownAndListAlternatives) {
    const auto groups = AudioSetupStepViewModel::werGroups([](Language l) { return std::string(englishName(l)); });
    ASSERT_FALSE(groups.empty());
    std::vector<ASRLanguageTier> tiers;
    for (const auto& g : groups) tiers.push_back(g.tier);
    for (auto t : tiers) EXPECT_NE(t, ASRLanguageTier::unknown);
    // Tiers must rise in enum order; groups.front() and groups.back() below rely on it.
    EXPECT_TRUE(std::is_sorted(tiers.begin(), tiers.end()));
    for (const auto& g : groups) {
        SCOPED_TRACE(g.title);
        EXPECT_EQ(g.icon, tierIcon(g.tier));
        EXPECT_EQ(g.color, tierColor(g.tier));
        // Starts below any real rate, so the first language passes even at 0 and is not taken for
        // a tie.
        double previous = -1;
        std::size_t lastIndex = 0;
        for (Language l : g.languages) {
            const auto info = *ASRLanguageInfo::make(l, ASRModel::parakeetV3);
            EXPECT_EQ(info.tier, g.tier);
            // A language with no score, or a score with no rate, counts as 0. Such languages tie
            // with one another and must then follow the enum order.
            const double rate = info.score ? info.score->representativeRate().value_or(0) : 0;
            const auto index = static_cast<std::size_t>(l);
            EXPECT_GE(rate, previous);
            // For example, two languages at 0 with indexes 4 and 9 pass in that order; 9 before 4
            // fails.
            if (rate == previous) {
                EXPECT_GT(index, lastIndex) << "equal rates keep the language order";
            }
            previous = rate;
            lastIndex = index;
        }
    }
    const auto& recommended = groups.front();
    EXPECT_EQ(recommended.title, "WER ≤ 15\u00A0% (recommandé) :");
    const auto firstRate =
        ASRLanguageInfo::make(recommended.languages.front(), ASRModel::parakeetV3)->score.value().representativeRate();
    ASSERT_TRUE(firstRate);
    // Takes the first entry, up to the first comma and space. With a single entry find() returns
    // npos and substr() gives the whole text.
    EXPECT_EQ(recommended.entriesText.substr(0, recommended.entriesText.find(", ")),
              std::string(englishName(recommended.languages.front())) + " " + formatRate(*firstRate, 2));
    if (groups.back().tier == ASRLanguageTier::unsupported) {
        const auto& g = groups.back();
        EXPECT_EQ(g.title, "Non supportées par Parakeet v3 (modèle à essayer) :");
        const auto info = *ASRLanguageInfo::make(g.languages.front(), ASRModel::parakeetV3);
        // rfind() with position 0 can match only at the start, so this is a prefix test: the name,
        // then its alternatives in brackets.
        EXPECT_EQ(g.entriesText.rfind(
                      std::string(englishName(g.languages.front())) + " (" + info.alternativesText() + ")", 0),
                  0u)
            << g.entriesText;
    } else {
        ADD_FAILURE() << "the transducer model has unsupported languages";
    }
}

}  // namespace
}  // namespace tessarine
