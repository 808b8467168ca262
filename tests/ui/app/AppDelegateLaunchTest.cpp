// The launch sequence: the one-time setting change, the companion and
// first-launch gates, and the main start with its status texts, the audio
// check and its two alerts, the engine preload and the greeting.

#include "AppDelegateFixture.h"

#include "model/LocalizedStatusTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using Statuses = std::vector<std::optional<std::string>>;

// Runs a delegate through its launch over the fixture's fakes and checks what the learner would
// see at each stop. A launch passes the companion gate, the assistant and the audio setup, then
// the main start: audio check, engine selection, greeting. The tests choose the fakes' answers
// first, then move the start on with settle(), finishSelections() and advance(). Results are read
// back from the recorded events, statuses, alerts, log lines and stored defaults. The last test
// works without the fixture and clicks through the real message box.
class AppDelegateLaunch : public ::testing::Test, public testing::AppDelegateFixture {
protected:
    // Builds a delegate with the current switches unless the test already made one, so
    // withOnboarding and the like must be set before. Time does not move here: whatever waits on
    // the clock still needs advance().
    void launch() {
        if (!delegate) makeDelegate();
        delegate->applicationDidFinishLaunching();
        settle();
    }
    // Launches with every gate passed and runs the main start to its end.
    void launchPastTheGates() {
        // Both keys must be stored before launch(), which goes by them to decide whether a gate
        // opens. When the alerts are answered at once, the start then stands at the engine
        // selection; finishSelections() and advance(0.8) bring it to ready.
        defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
        defaults.setBool(AppDelegate::kHasCompletedAudioDriverSetupKey, true);
        launch();
    }
    std::string greeting() const { return localizedReadyGreeting(*vocabulary); }
};

// The stored flag, not the value, tells whether the change was made: it is set even when nothing
// is stored or the value stays. So 22 becomes 8, 12 stays 12, and a missing value stays missing
// rather than being written as 8.
TEST_F(AppDelegateLaunch, WordsPerLineTwentyTwoBecomesEightOnceAndOtherValuesStay) {
    struct Case {
        std::optional<std::int64_t> stored;
        std::optional<std::int64_t> expected;
    };
    for (const Case& c : {Case{22, 8}, Case{12, 12}, Case{std::nullopt, std::nullopt}, Case{8, 8}}) {
        // Emptied for each case, because the flag left by the round before would keep 22 from
        // being changed.
        defaults = MemoryUserDefaults{};
        if (c.stored) defaults.setInt("wordsPerLine", *c.stored);
        // Called directly because launch() would keep the delegate of the round before. No
        // settle() follows, so the change must be done by the time the launch call returns.
        makeDelegate();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(defaults.intValue("wordsPerLine"), c.expected);
        EXPECT_EQ(defaults.boolValue("wordsPerLineDefaultMigratedTo8"), true);
    }
    // Later launches do not look again, even at 22.
    defaults.setInt("wordsPerLine", 22);
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(defaults.intValue("wordsPerLine"), 22);
}

TEST_F(AppDelegateLaunch, LaunchStartsTheLinkTheUpdaterAndTheTrayItemInThatOrder) {
    launch();
    EXPECT_GE(posts(PlayerLink::kPlayerRequestState), 1u) << "the link was started";
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "updater");
    EXPECT_EQ(events[1], "menu");
    EXPECT_NE(delegate->menuBarItem(), nullptr);
}

TEST_F(AppDelegateLaunch, WithoutTheCompanionOnlyTheGateWindowShowsUntilItIsFoundThenTheAssistantOpens) {
    // The fixture's constructor installed the entry and built a link. The entry is removed and the
    // link rebuilt before launch(), because the delegate takes *link when it is made.
    std::filesystem::remove(home.dataHome() / "applications" / PlayerLink::kCompanionDesktopEntry);
    withOnboarding = true;
    makeLink();
    launch();
    QWidget* gate = delegate->playerRequiredWindow();
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->windowTitle(), "Tessarine AI");
    EXPECT_EQ(gate->size(), QSize(460, 420));
    EXPECT_TRUE(gate->isVisible());
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    // Six seconds without the entry must neither close the gate nor start anything behind it: no
    // audio check and no status refresh.
    advance(6);
    EXPECT_NE(delegate->playerRequiredWindow(), nullptr) << "still waiting";
    EXPECT_EQ(audio.checks, 0);
    EXPECT_EQ(setupManager.refreshCount, 0);

    // A command during the gate waits.
    delegate->openURLs({"tessarine-ai://stop"});
    installCompanion();
    // The gate looks again by itself, so two seconds after the entry appears it has closed and the
    // assistant is open, with no new launch.
    advance(2);
    EXPECT_EQ(delegate->playerRequiredWindow(), nullptr);
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    EXPECT_EQ(delegate->onboardingWindow()->windowTitle(), "Welcome to Tessarine");
    EXPECT_EQ(delegate->onboardingWindow()->size(), QSize(600, 650));
    EXPECT_TRUE(captureRequests.empty());
    EXPECT_EQ(delegate->pendingCommands().size(), 1u);
}

TEST_F(AppDelegateLaunch, TheAssistantRecordsItsCompletionAndLeadsToTheAudioGate) {
    withOnboarding = true;
    launch();
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    EXPECT_EQ(defaults.boolValue("hasCompletedOnboarding"), std::nullopt);
    ASSERT_TRUE(onboardingComplete);
    // Plays the view's part by calling the callback that the hook kept. The delegate then records
    // the key and closes the window.
    onboardingComplete();
    settle();
    EXPECT_EQ(defaults.boolValue("hasCompletedOnboarding"), true);
    EXPECT_TRUE(delegate->hasCompletedOnboarding());
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    advance(0.5);
    EXPECT_NE(delegate->setupWindow(), nullptr) << "the audio gate followed";
}

// With no makeOnboardingView hook there is nothing to show, so the launch goes on. The key stays
// unset, so a later launch that has the assistant can still show it.
TEST_F(AppDelegateLaunch, WithoutTheAssistantItsGateIsPassedWithoutRecordingIt) {
    defaults.setBool(AppDelegate::kHasCompletedAudioDriverSetupKey, true);
    launch();
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    EXPECT_EQ(audio.checks, 1) << "straight to the main start";
    EXPECT_EQ(defaults.boolValue("hasCompletedOnboarding"), std::nullopt);
}

TEST_F(AppDelegateLaunch, MainStartStatusTextsFollowEachOtherToTheGreetingAndThenNone) {
    struct Case {
        const char* name;
        AutoActivationResult result;
        std::optional<DriverError> activationError;
        Statuses between;  // after "Configuration audio en cours..."
        std::vector<AudioAlert> alerts;
        std::vector<std::string> logLines;
        int activations;
    };
    // The between lists hold what differs from row to row. For "activated" the full list is three
    // opening texts, the row's two, then preload, greeting and none: eight entries. For "driver
    // missing" it is six. The engine loading text follows a routing that works, so the failing
    // rows lack it.
    const Case cases[] = {
        {"routed",
         AutoActivationResult::alreadyRouted,
         std::nullopt,
         {"Chargement du moteur de reconnaissance..."},
         {},
         {"✅ Audio routing already active"},
         0},
        {"activated",
         AutoActivationResult::needsActivation,
         std::nullopt,
         {"Activation du routage audio...", "Chargement du moteur de reconnaissance..."},
         {},
         {},
         1},
        {"activation failed",
         AutoActivationResult::needsActivation,
         DriverError::noOutputDevice(),
         {"Activation du routage audio..."},
         {AppDelegate::routingFailedAlert()},
         {"⚠️ Auto-activation failed: " + DriverError::noOutputDevice().description()},
         1},
        {"driver missing",
         AutoActivationResult::driverMissing,
         std::nullopt,
         {},
         {AppDelegate::driverMissingAlert()},
         {"❌ Tessarine Audio driver not installed"},
         0},
        // A check that failed is neither a routing to activate nor a missing
        // driver: logged only, no alert, the start goes on.
        {"check failed",
         AutoActivationResult::error("no PulseAudio or PipeWire sound server answers"),
         std::nullopt,
         {},
         {},
         {"❌ Audio setup error: no PulseAudio or PipeWire sound server answers"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so stored keys, recorded lists and the activation count are
        // reset here. The delegate is replaced too, as launch() would reuse the old one.
        defaults = MemoryUserDefaults{};
        statuses.clear();
        alerts.clear();
        log.clear();
        audio.checkResult = c.result;
        audio.activationError = c.activationError;
        audio.activations = 0;
        makeDelegate();
        launchPastTheGates();
        EXPECT_EQ(speech.selections.size(), 1u);
        finishSelections();
        // The greeting is held for 0.8 s: at 0.79 s commands must still wait, at 0.81 s the start
        // is over.
        advance(0.79);
        EXPECT_EQ(appState.state().statusMessage, greeting());
        EXPECT_FALSE(delegate->isReadyForCommands());
        advance(0.02);
        EXPECT_TRUE(delegate->isReadyForCommands());
        EXPECT_FALSE(appState.state().isTransitioning);

        Statuses expected = {std::nullopt, "Démarrage en cours...", "Préparation de Tessarine...",
                             "Configuration audio en cours..."};
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.insert(expected.end(), {"Préchargement du modèle Parakeet V3...", greeting(), std::nullopt});
        // The subscription saw the initial value only if it changed; compare from the start text.
        Statuses seen = statuses;
        // Clearing statuses makes the observer record the next state whatever it says, so the list
        // can open with a none; it is dropped on both sides.
        if (!seen.empty() && seen.front() == std::nullopt) seen.erase(seen.begin());
        expected.erase(expected.begin());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(alerts, c.alerts);
        for (const auto& line : c.logLines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(audio.activations, c.activations);
        EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), true);
    }
}

TEST_F(AppDelegateLaunch, TheDriverAlertIsAwaitedThenPreloadAndGreetingFollowAndOpenTroubleshootingReopensTheSetup) {
    audio.checkResult = AutoActivationResult::driverMissing;
    // Without the default answer the presenter keeps the callback in heldAlert, which leaves the
    // alert open.
    alertAnswer.reset();
    setupManager.statusOnRefresh = DriverStatus::notInstalled;
    launchPastTheGates();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Driver audio non détecté");
    EXPECT_EQ(
        alerts[0].informativeText,
        "Le driver Tessarine Audio n'est pas installé. Veuillez aller dans Réglages > Dépannage pour l'installer.");
    advance(5);
    EXPECT_TRUE(speech.selections.empty()) << "the start waits for the alert";
    ASSERT_TRUE(heldAlert);
    heldAlert(true);  // "Ouvrir Dépannage"
    settle();
    // The setup key is already true, so this window comes from the answer, not from the launch
    // gate. The status timer stays off with it.
    ASSERT_NE(delegate->setupWindow(), nullptr) << "the repair window";
    EXPECT_FALSE(delegate->isStatusTimerRunning());
    EXPECT_EQ(speech.selections.size(), 1u);
    finishSelections();
    advance(0.8);
    EXPECT_TRUE(delegate->isReadyForCommands());
    EXPECT_EQ(delegate->setupWindow()->windowTitle(), "Configuration Audio - Tessarine");
}

TEST_F(AppDelegateLaunch, LaterDismissesTheRoutingAlertWithoutReopeningAnything) {
    audio.checkResult = AutoActivationResult::needsActivation;
    audio.activationError = DriverError::setDefaultFailed();
    alertAnswer = false;
    int reopenRequests = 0;
    auto observer = notifications.addObserver("ReopenAudioDriverSetup", [&](const Notification&) { ++reopenRequests; });
    launchPastTheGates();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Configuration audio requise");
    EXPECT_EQ(alerts[0].informativeText,
              "Tessarine n'a pas pu activer automatiquement le routage audio. Veuillez configurer manuellement dans "
              "Réglages > Dépannage.");
    settle();
    EXPECT_EQ(reopenRequests, 0);
    EXPECT_EQ(delegate->setupWindow(), nullptr);
}

TEST_F(AppDelegateLaunch, ThePreloadNamesTheEngineItLoads) {
    EXPECT_EQ(AppDelegate::preloadStatus(ASRModel::parakeetV3), "Préchargement du modèle Parakeet V3...");
    for (ASRModel model : allCases<ASRModel>()) {
        if (model == ASRModel::parakeetV3) continue;
        EXPECT_EQ(AppDelegate::preloadStatus(model),
                  "Préchargement du modèle " + std::string(modelName(model)) + "...");
    }
    // Chosen before the launch, because the start preloads the selected engine. The selection is
    // left unfinished, which keeps the preload text on display.
    speech.selected = ASRModel::kbWhisperMedium;
    launchPastTheGates();
    EXPECT_EQ(appState.state().statusMessage, AppDelegate::preloadStatus(ASRModel::kbWhisperMedium));
    ASSERT_EQ(speech.selections.size(), 1u);
    EXPECT_EQ(speech.selections[0].model, ASRModel::kbWhisperMedium);
}

TEST_F(AppDelegateLaunch, MainStartReloadsTheVocabularyShowsTheFloatingWindowAndAnnouncesTheStateLast) {
    launchPastTheGates();
    ASSERT_NE(playerWindows->playerWindow(), nullptr);
    EXPECT_TRUE(playerWindows->playerWindow()->isVisible());
    EXPECT_NE(std::find(events.begin(), events.end(), "player content"), events.end());
    // Counted after the window is up and before the engine is ready, so the single post that
    // follows comes from the end of the start.
    const std::size_t before = statePosts();
    finishSelections();
    advance(0.8);
    EXPECT_EQ(statePosts(), before + 1);
    EXPECT_EQ(lastState().value("running", false), true);
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

// The real alert: a warning box with the two buttons in order, modal to the
// application, answering without a nested event loop.
TEST(AppDelegateAlert, TheMessageBoxShowsBothButtonsAndReportsWhichEndedIt) {
    uitest::application();
    for (const bool openTroubleshooting : {true, false}) {
        std::optional<bool> answer;
        // The callback writes to a local of this round, so the box must be ended before the round
        // is over, which the click below does.
        AppDelegate::messageBoxPresenter()(AppDelegate::driverMissingAlert(), [&](bool open) { answer = open; });
        uitest::processEvents();
        QMessageBox* box = nullptr;
        // Visibility is part of the search because the box of the round before may still be
        // listed.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(window); candidate && candidate->isVisible())
                box = candidate;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(answer.has_value()) << "returns before the learner answers";
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box->text(), "Driver audio non détecté");
        EXPECT_EQ(box->informativeText().toStdString(), AppDelegate::driverMissingAlert().informativeText);
        const auto buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        QAbstractButton* open = nullptr;
        QAbstractButton* later = nullptr;
        for (QAbstractButton* button : buttons) {
            if (button->text() == "Ouvrir Dépannage") open = button;
            if (button->text() == "Plus tard") later = button;
        }
        ASSERT_NE(open, nullptr);
        ASSERT_NE(later, nullptr);
        (openTroubleshooting ? open : later)->click();
        uitest::processEvents();
        // An unanswered box fails in both rounds, since an empty optional differs from false as
        // well as from true.
        EXPECT_EQ(answer, openTroubleshooting);
    }
}

}  // namespace
}  // namespace tessarine
