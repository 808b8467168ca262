// The display tab over a real vocabulary store and a real performance
// service on scripted power and processor sources: the settings and profile
// fields each control writes, the footers, and the technical figures of the
// mode in force.

#include "settings/DisplaySettingsViewModel.h"

#include "support/LearnerStoreFixture.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakePowerSource.h"

#include <memory>

namespace tessarine {
namespace {

using testing::FakeCpuLoadSource;
using testing::FakePowerSource;

class DisplaySettingsViewModelTest : public LearnerStoreFixture {
protected:
    // Both objects are built on first use, the service first because the view model's constructor
    // takes *performance_. Later calls return the same pair, so what a test writes to defaults or
    // power before its first model() or state() call is already there when they are constructed.
    DisplaySettingsViewModel& model() {
        if (!performance_)
            performance_ = std::make_unique<PerformanceService>(defaults, notifications, queue, log, power, cpu);
        if (!model_)
            model_ = std::make_unique<DisplaySettingsViewModel>(*repository, *performance_, defaults,
                                                                [](Language l) { return std::string(englishName(l)); });
        return *model_;
    }
    // Calls model() for its side effect: performance_ is then not null, and the test acts on the
    // very service the view model was built on.
    PerformanceService& performance() {
        model();
        return *performance_;
    }
    const DisplaySettingsViewModel::State& state() { return model().state(); }

    FakePowerSource power;
    FakeCpuLoadSource cpu;
    // Declared after the sources and before model_ because members are destroyed in reverse order:
    // the view model goes first, then the service it was built on, then the sources.
    std::unique_ptr<PerformanceService> performance_;
    std::unique_ptr<DisplaySettingsViewModel> model_;
};

TEST_F(DisplaySettingsViewModelTest, ReadsTheOverlaysDefaults) {
    const auto& s = state();
    EXPECT_EQ(s.lineWidth, "wide");
    EXPECT_EQ(s.maxLines, 2);
    EXPECT_DOUBLE_EQ(s.windowOpacity, 0.45);
    EXPECT_TRUE(s.showTranslation);
    // The last word comes from the name callback passed in model(), which returns englishName, so
    // an English word ends the French sentence.
    EXPECT_EQ(s.translationLabel, "Afficher la traduction en english");
    EXPECT_EQ(s.subtitlesFooter, "Les mots en cours de détection s'affichent en gris à la suite de la phrase.");
}

TEST_F(DisplaySettingsViewModelTest, TranslationToggleWritesBothPlacesAndGatesTheOnPauseToggle) {
    // Written before the first state() call, so the view model is constructed on this setting
    // while the profile has not been touched.
    defaults.setBool("showTranslation", false);
    EXPECT_FALSE(state().showTranslation) << "the stored setting alone turns it off";
    EXPECT_FALSE(state().onPauseEnabled);

    // The setter itself has to refuse the change while onPauseEnabled is false; showing the toggle
    // as disabled would not be enough to keep the profile flag at false.
    model().setTranslationOnlyOnPause(true);
    EXPECT_FALSE(repository->userProfile().displayPreferences.showTranslationOnlyOnPause) << "disabled";

    model().setShowTranslation(true);
    EXPECT_EQ(defaults.boolValue("showTranslation"), true);
    EXPECT_TRUE(repository->userProfile().displayPreferences.showTranslation);
    EXPECT_TRUE(state().onPauseEnabled);
    model().setTranslationOnlyOnPause(true);
    EXPECT_TRUE(state().translationOnlyOnPause);

    // Turning the translation off closes the gate without erasing the choice made behind it. A
    // reader of translationOnlyOnPause therefore has to look at showTranslation as well, since the
    // flag can be true while no translation is shown.
    model().setShowTranslation(false);
    EXPECT_EQ(defaults.boolValue("showTranslation"), false);
    EXPECT_FALSE(repository->userProfile().displayPreferences.showTranslation);
    EXPECT_FALSE(state().onPauseEnabled);
    EXPECT_TRUE(state().translationOnlyOnPause) << "its value stays";
}

TEST_F(DisplaySettingsViewModelTest, EveryProfileToggleIsSavedAtOnce) {
    model().setShowDifficultyColors(false);
    model().setIdiomHighlighting(false);
    model().setShowTranslation(false);
    // The test does not call queue.runPending() between the setters and this read, so no setter
    // may count on the test to run a deferred save.
    const UserProfile stored = storedProfile();
    EXPECT_FALSE(stored.displayPreferences.showDifficultyColors);
    EXPECT_FALSE(stored.displayPreferences.idiomHighlighting);
    EXPECT_FALSE(stored.displayPreferences.showTranslation);
    EXPECT_FALSE(state().showDifficultyColors);
    EXPECT_FALSE(state().idiomHighlighting);
}

TEST_F(DisplaySettingsViewModelTest, LinesWidthAndOpacityAreStoredSettings) {
    model().setMaxLines(3);
    EXPECT_EQ(defaults.intValue("cueMaxLines"), 3);
    EXPECT_EQ(state().subtitlesFooter,
              "Une ligne est gardée pour les mots en cours de détection, en gris. La fenêtre s'agrandit si besoin.");
    model().setMaxLines(7);
    EXPECT_EQ(defaults.intValue("cueMaxLines"), 3) << "only 2 or 3";

    model().setLineWidth("standard");
    EXPECT_EQ(defaults.stringValue("cueLineWidth"), "standard");
    EXPECT_EQ(state().lineWidth, "standard");
    // An unknown width is dropped and the previous one stays, with no return to the default
    // "wide".
    model().setLineWidth("huge");
    EXPECT_EQ(defaults.stringValue("cueLineWidth"), "standard");

    // Opacity is adjusted rather than refused: 0.62 is snapped to 0.6, and 1.4 is brought down to
    // the upper bound 1.0.
    model().setWindowOpacity(0.62);
    EXPECT_DOUBLE_EQ(*defaults.doubleValue("windowOpacity"), 0.6);
    model().setWindowOpacity(1.4);
    EXPECT_DOUBLE_EQ(*defaults.doubleValue("windowOpacity"), 1.0);

    defaults.setInt("cueMaxLines", 2);  // written elsewhere: followed
    // The state takes up the outside write with no appear() call, unlike selectedMode in the last
    // test, which waits for one.
    EXPECT_EQ(state().maxLines, 2);
}

TEST_F(DisplaySettingsViewModelTest, TechnicalLinesFollowTheModeInForceAndThePowerSource) {
    struct Case {
        // The mode actually in force, after automatic has been resolved; automatic itself has no
        // row in the table.
        PerformanceMode effective;
        bool ac;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {PerformanceMode::lowLatency,
         true,
         {"Sous-titres à ~0,6 s, occupation ~15 %", "Intervalle audio : 200 ms", "Intervalle de transcription : 300 ms",
          "Mode en cours : Faible latence (sur secteur)"}},
        {PerformanceMode::balanced,
         false,
         {"Sous-titres à ~0,8 s, occupation ~11 %", "Intervalle audio : 300 ms", "Intervalle de transcription : 500 ms",
          "Mode en cours : Équilibré (sur batterie)"}},
        {PerformanceMode::lowCPU,
         true,
         {"Sous-titres à ~1,1 s, occupation ~8 %", "Intervalle audio : 500 ms", "Intervalle de transcription : 1000 ms",
          "Mode en cours : Économie CPU (sur secteur)"}},
    };
    // technicalLines is static and depends on its two arguments alone, so the table is checked
    // before any service or view model exists. The order of the four lines counts too, as the
    // vectors are compared whole.
    for (const Case& c : cases) EXPECT_EQ(DisplaySettingsViewModel::technicalLines(c.effective, c.ac), c.lines);

    // Live, from the service: automatic on battery resolves to the low-CPU mode.
    power.setState(PowerState::battery);
    // After each change of the fake power source the test calls updatePowerSource() and then runs
    // the queue before it reads the lines. Reading earlier could still show the mode line of the
    // previous source.
    model().choosePerformanceMode(PerformanceMode::automatic);
    performance().updatePowerSource();
    queue.runPending();
    EXPECT_EQ(state().technicalLines.back(), "Mode en cours : Économie CPU (sur batterie)");
    power.setState(PowerState::acPower);
    performance().updatePowerSource();
    queue.runPending();
    // On mains the test does not fix which mode automatic resolves to. It checks that the line
    // names the power source and that a resolved mode stands there instead of the word
    // "Automatique".
    const std::string last = state().technicalLines.back();
    EXPECT_TRUE(last.ends_with(" (sur secteur)")) << last;
    EXPECT_EQ(last.find("Automatique"), std::string::npos) << last;
}

TEST_F(DisplaySettingsViewModelTest, ThePickerSetsTheServicesChoiceAndReadsItAgainOnAppearance) {
    EXPECT_EQ(state().selectedMode, PerformanceMode::automatic);
    EXPECT_EQ(state().modeFooter, "Rapide sur secteur, plus économe sur batterie.");
    model().choosePerformanceMode(PerformanceMode::lowLatency);
    EXPECT_EQ(performance().selectedMode(), PerformanceMode::lowLatency);
    EXPECT_EQ(defaults.stringValue("performanceMode"), "lowLatency");
    // The footer describes the choice, so it is right as soon as the choice is made. The technical
    // lines describe the mode in force and are read only after the queue has run.
    EXPECT_EQ(state().modeFooter, "Les sous-titres arrivent au plus vite. L'ordinateur travaille davantage.");
    queue.runPending();
    EXPECT_EQ(state().technicalLines.back(), "Mode en cours : Faible latence (sur secteur)");

    // This goes round the view model, whose selectedMode is a copy taken from the service. Only
    // appear() refreshes that copy and the footer that depends on it, so the picker keeps
    // lowLatency until then.
    performance().setSelectedMode(PerformanceMode::lowCPU);  // elsewhere
    EXPECT_EQ(state().selectedMode, PerformanceMode::lowLatency) << "until the tab shows again";
    model().appear();
    EXPECT_EQ(state().selectedMode, PerformanceMode::lowCPU);
    EXPECT_EQ(state().modeFooter, "Moins de calcul, pour la batterie ; les sous-titres arrivent un peu plus tard.");
}

}  // namespace
}  // namespace tessarine
