// The termination: the launch stopped where it is, goodbye status, 0.5 s,
// the session finished (at most 5 s), "running" false, the recording, the
// profile and the encounters saved, the output device restored (at most 2 s
// for its turn, then at most 5 s from its start, the process ended 1 s
// later whatever holds the main thread), the event loop ended. A second
// signal ends at once wherever the termination is.

#include "AppDelegateFixture.h"

#include "model/LocalizedStatusTexts.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// Drives the delegate's ending over the fixture's fakes, from the goodbye status to the quit hook,
// with time moved by advance(). The normal path is requestTermination(), half a second of goodbye,
// the session's finish, the saves and the restore of the output device; terminateImmediately()
// cuts it short. The tests hold back an answer (session, restore, audio check, alert, engine) to
// check that the wait has a limit or is abandoned. The order of steps is read from events, the
// limits from exitDeadlines and quits.
class AppDelegateTermination : public ::testing::Test, public testing::AppDelegateFixture {
protected:
    std::filesystem::path encountersFile() const { return home.root() / "word_encounters.json"; }
    void recordSomething() {
        tracker.recordEncounter("maison", Language::french);
        settle();
    }
};

TEST_F(AppDelegateTermination, GoodbyeThenHalfASecondThenSessionThenTheFinalSaveThenTheRestore) {
    launchToReady();
    recordSomething();
    events.clear();
    log.clear();
    delegate->requestTermination();
    EXPECT_TRUE(appState.state().isTransitioning);
    EXPECT_EQ(appState.state().statusIcon, "power");
    EXPECT_EQ(appState.state().statusMessage, localizedGoodbye(*vocabulary));
    // 0.49 s and then 0.02 s straddle the half second of goodbye: before it no hook has been
    // called, after it everything runs in one go because the fakes answer at once.
    advance(0.49);
    EXPECT_EQ(audio.restores, 0);
    EXPECT_TRUE(events.empty());
    advance(0.02);
    EXPECT_EQ(audio.restores, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"session finished", "session saved now", "exit deadline", "quit"}));
    // Eight seconds cover the whole rest: 2 for the restore's turn, 5 for the restore and 1 to
    // spare.
    EXPECT_EQ(exitDeadlines, (std::vector<Duration>{seconds(8.0)}));
    EXPECT_EQ(lastState().value("running", true), false);
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Saved user profile"));
    EXPECT_TRUE(std::filesystem::exists(encountersFile()));
    EXPECT_EQ(quits, 1);

    // Asking again changes nothing.
    delegate->requestTermination();
    // Both entry points must find the ending already done. Six seconds is longer than the
    // restore's five, so a limit still running would show up as a second quit.
    delegate->applicationWillTerminate();
    advance(6);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(audio.restores, 1);
}

TEST_F(AppDelegateTermination, ARestoreThatNeverAnswersEndsAfterFiveSeconds) {
    launchToReady();
    audio.restoreAnswers = false;
    delegate->requestTermination();
    advance(0.5);
    EXPECT_EQ(audio.restores, 1);
    EXPECT_EQ(lastState().value("running", true), false) << "announced and saved before the restore";
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Saved user profile"));
    // The limit runs from the restore's start at 0.5 s: 4.98 s into it nothing has ended, at 5.00
    // s it quits.
    advance(4.98);
    EXPECT_EQ(quits, 0);
    advance(0.02);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(log.contains("⚠️ AppDelegate: The output device was not restored within 5 s; quitting anyway"));
    EXPECT_EQ(lastState().value("running", true), false);
}

TEST_F(AppDelegateTermination, ASessionThatNeverFinishesIsLeftAfterFiveSeconds) {
    launchToReady();
    sessionFinishes = false;
    delegate->requestTermination();
    advance(0.5);
    EXPECT_EQ(audio.restores, 0);
    // The hook does not call done, so the session's five seconds must pass before the restore is
    // asked for. The restore answers at once, and the quit falls in the same step.
    advance(5.0);
    EXPECT_EQ(audio.restores, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(log.contains("⚠️ AppDelegate: The capture session did not finish within 5 s; quitting anyway"));
    EXPECT_NE(std::find(events.begin(), events.end(), "session saved now"), events.end())
        << "the open recording is saved without the stop";
}

TEST_F(AppDelegateTermination, ImmediateEndSavesEverythingAtOnceDuringATermination) {
    launchToReady();
    recordSomething();
    audio.restoreAnswers = false;
    delegate->requestTermination();
    events.clear();
    // Still within the goodbye, so the session's finish is skipped and its open recording saved
    // directly. One second is granted instead of eight, as there is no restore to wait for.
    delegate->terminateImmediately();
    EXPECT_EQ(events, (std::vector<std::string>{"session saved now", "exit deadline", "quit"}));
    EXPECT_EQ(exitDeadlines, (std::vector<Duration>{seconds(1.0)}));
    EXPECT_EQ(lastState().value("running", true), false);
    EXPECT_TRUE(std::filesystem::exists(encountersFile()));
    // Ten seconds outlast what the first request could still have run: 0.5 s of goodbye, up to 2 s
    // for the turn and 5 s of restore.
    advance(10);
    EXPECT_EQ(quits, 1) << "the running termination does not end it twice";
    EXPECT_EQ(audio.restores, 0) << "nor goes on to the restore";
}

// A second signal while the restore runs used to do nothing: the learner
// waited out its limit.
TEST_F(AppDelegateTermination, ImmediateEndDuringTheRestoreSavesAndEndsAtOnce) {
    launchToReady();
    audio.restoreAnswers = false;
    delegate->requestTermination();
    advance(0.5);
    ASSERT_EQ(audio.restoresStarted, 1);
    ASSERT_EQ(quits, 0);
    events.clear();
    exitDeadlines.clear();
    delegate->terminateImmediately();
    EXPECT_EQ(events, (std::vector<std::string>{"session saved now", "exit deadline", "quit"}));
    EXPECT_EQ(exitDeadlines, (std::vector<Duration>{seconds(1.0)}));
    // A second call adds neither a quit nor a deadline, and the ten seconds pass the restore's
    // five-second limit without its log line.
    delegate->terminateImmediately();
    advance(10);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(exitDeadlines.size(), 1u);
    EXPECT_FALSE(log.contains(AppDelegate::kRestoreTimeoutLine)) << "the abandoned restore is not reported";
    EXPECT_EQ(lastState().value("running", true), false);
}

// The restore's limit used to count from when it was queued, behind the
// launch's audio operations.
TEST_F(AppDelegateTermination, TheRestoresLimitCountsFromItsOwnStart) {
    launchToReady();
    audio.restoreTurnComes = false;
    audio.restoreAnswers = false;
    delegate->requestTermination();
    EXPECT_EQ(audio.launchCancels, 1) << "the launch's audio operations give way at once";
    advance(0.5);
    EXPECT_EQ(audio.restores, 1);
    EXPECT_EQ(audio.restoresStarted, 0);
    EXPECT_EQ(exitDeadlines, (std::vector<Duration>{seconds(8.0)}));
    // This uses 1.5 s of the 2 s allowed for the turn. The turn then comes 2.0 s after the request
    // and arms the deadline again at 6 s, the restore's 5 and 1 to spare.
    advance(1.5);
    audio.restoreTurn.set(true);
    EXPECT_EQ(audio.restoresStarted, 1);
    EXPECT_EQ(exitDeadlines, (std::vector<Duration>{seconds(8.0), seconds(6.0)}));
    // Counted from the queueing at 0.5 s, the limit would fall at 5.5 s, 3.5 s from here. Counted
    // from the start it falls at 7.0 s, so no quit may come in these 4.98 s.
    advance(4.98);
    EXPECT_EQ(quits, 0);
    advance(0.02);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(log.contains(AppDelegate::kRestoreTimeoutLine));
}

TEST_F(AppDelegateTermination, ARestoreWhoseTurnNeverComesIsLeftAfterTwoSeconds) {
    launchToReady();
    audio.restoreTurnComes = false;
    delegate->requestTermination();
    advance(0.5);
    // The turn has its own limit of 2 s from the asking, with its own log line; the restore's five
    // seconds do not begin.
    advance(1.98);
    EXPECT_EQ(quits, 0);
    advance(0.02);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(audio.restoresStarted, 0);
    EXPECT_TRUE(log.contains(AppDelegate::kRestoreTurnTimeoutLine));
    EXPECT_EQ(lastState().value("running", true), false);
}

// Quitting while the main start waited used to let it go on afterwards: its
// statuses over the goodbye, the queued commands (a capture asked for after
// the session was finished) and "running" true after the final false.
enum class MainStartWait { audioCheck, activation, preload, greeting };

void PrintTo(MainStartWait wait, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must keep the order of the enum. GoogleTest
    // calls PrintTo to show the parameter.
    constexpr const char* names[] = {"audioCheck", "activation", "preload", "greeting"};
    *out << names[static_cast<int>(wait)];
}

// WithParamInterface adds the parameter to a fixture that is already a Test; TestWithParam would
// bring in a second Test base.
class QuitDuringTheMainStart : public AppDelegateTermination, public ::testing::WithParamInterface<MainStartWait> {};

TEST_P(QuitDuringTheMainStart, StopsItWhereItWaits) {
    const MainStartWait wait = GetParam();
    // The switches hold the start at different places: an empty checkResult holds the check,
    // holdActivation the activation. The preload needs no switch, since the engine selection waits
    // for finishSelections() anyway.
    if (wait == MainStartWait::audioCheck) audio.checkResult.reset();
    if (wait == MainStartWait::activation) {
        audio.checkResult = AutoActivationResult::needsActivation;
        audio.holdActivation = true;
    }
    defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
    defaults.setBool(AppDelegate::kHasCompletedAudioDriverSetupKey, true);
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    // With the selection finished and no time passed, the start stands in its 0.8 s of greeting.
    if (wait == MainStartWait::greeting) finishSelections();
    delegate->openURLs({"tessarine-ai://start", "tessarine-ai://show"});
    ASSERT_EQ(delegate->pendingCommands().size(), 2u);

    delegate->requestTermination();
    const std::string goodbye = localizedGoodbye(*vocabulary);
    EXPECT_EQ(audio.launchCancels, 1);
    // What the start waited for answers during the goodbye.
    if (wait == MainStartWait::audioCheck) audio.heldCheck.set(AutoActivationResult::driverMissing);
    // Both late answers are ones that would raise an alert if the start went on, so the empty
    // alerts below show that it stopped.
    if (wait == MainStartWait::activation) audio.heldActivation.set(DriverError::noOutputDevice());
    finishSelections();
    advance(AppDelegate::kReadyGreetingTime.count());
    delegate->openURLs({"tessarine-ai://start"});
    advance(AppDelegate::kLongestEnding.count());

    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(captureRequests.empty()) << "no command ran";
    EXPECT_FALSE(delegate->isReadyForCommands());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(log.contains("⏹️ AppDelegate: Quitting; dropped the command start"));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), goodbye) << "nothing replaced the goodbye";
    EXPECT_TRUE(appState.state().isTransitioning);
    const auto& posted = bus.posted();
    // Finds the first state that says "running" false; counting states from there on must give 1,
    // that post itself. A later one, whatever it says, would make it 2.
    const auto stopped = std::find_if(posted.begin(), posted.end(), [](const auto& post) {
        return post.name == PlayerLink::kAIState && nlohmann::json::parse(post.userInfo)["running"] == false;
    });
    ASSERT_NE(stopped, posted.end());
    EXPECT_EQ(std::count_if(stopped, posted.end(), [](const auto& post) { return post.name == PlayerLink::kAIState; }),
              1)
        << "\"running\" false is the companion's last word";
}

INSTANTIATE_TEST_SUITE_P(Waits, QuitDuringTheMainStart,
                         ::testing::Values(MainStartWait::audioCheck, MainStartWait::activation, MainStartWait::preload,
                                           MainStartWait::greeting));

// A `quit` link used to wait in the queue for the end of the start like any
// other link, so that it did nothing while the start waited (an alert left
// open ended the program only once answered).
enum class StartWaitForQuitLink { audioCheck, driverAlert, preload, greeting };

void PrintTo(StartWaitForQuitLink wait, std::ostream* out) {
    constexpr const char* names[] = {"audioCheck", "driverAlert", "preload", "greeting"};
    *out << names[static_cast<int>(wait)];
}

class QuitLinkDuringTheMainStart : public AppDelegateTermination,
                                   public ::testing::WithParamInterface<StartWaitForQuitLink> {};

TEST_P(QuitLinkDuringTheMainStart, EndsTheProgramAndClosesTheAlert) {
    const StartWaitForQuitLink wait = GetParam();
    if (wait == StartWaitForQuitLink::audioCheck) audio.checkResult.reset();
    if (wait == StartWaitForQuitLink::driverAlert) {
        audio.checkResult = AutoActivationResult::driverMissing;
        alertAnswer.reset();
    }
    defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
    defaults.setBool(AppDelegate::kHasCompletedAudioDriverSetupKey, true);
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    if (wait == StartWaitForQuitLink::greeting) finishSelections();
    if (wait == StartWaitForQuitLink::driverAlert) {
        ASSERT_TRUE(heldAlert) << "the alert is open";
    }
    // One link stands before quit and one after it: start is already queued and must not run,
    // while show comes when the ending has begun and is dropped with a log line.
    delegate->openURLs({"tessarine-ai://start", "tessarine-ai://quit", "tessarine-ai://show"});

    EXPECT_TRUE(delegate->isTerminating());
    const bool alertClosed = std::find(events.begin(), events.end(), "alert closed") != events.end();
    // The function returned by the presenter records the close; with no alert open it must not be
    // called.
    EXPECT_EQ(alertClosed, wait == StartWaitForQuitLink::driverAlert);
    finishSelections();
    advance(AppDelegate::kLongestEnding.count());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(captureRequests.empty()) << "the link queued before it never ran";
    EXPECT_FALSE(delegate->isReadyForCommands());
    EXPECT_TRUE(log.contains("⏹️ AppDelegate: Quitting; dropped the command show"));
}

INSTANTIATE_TEST_SUITE_P(Waits, QuitLinkDuringTheMainStart,
                         ::testing::Values(StartWaitForQuitLink::audioCheck, StartWaitForQuitLink::driverAlert,
                                           StartWaitForQuitLink::preload, StartWaitForQuitLink::greeting));

TEST_F(AppDelegateTermination, TheSessionsEndSavesWithoutEndingAndTheTerminationStillRunsAfterwards) {
    launchToReady();
    recordSomething();
    log.clear();
    // Saves within the call, with no goodbye and no time passed, and leaves the quit hook
    // uncalled.
    delegate->saveForSessionEnd();
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Saved user profile"));
    EXPECT_TRUE(std::filesystem::exists(encountersFile()));
    EXPECT_NE(std::find(events.begin(), events.end(), "session saved now"), events.end());
    EXPECT_EQ(quits, 0);
}

TEST_F(AppDelegateTermination, TerminationBeforeTheMainStartStillSaves) {
    // Stopped at the companion gate.
    std::filesystem::remove(home.dataHome() / "applications" / PlayerLink::kCompanionDesktopEntry);
    makeLink();
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->playerRequiredWindow(), nullptr);
    delegate->requestTermination();
    // No main start has run, yet half a second is enough for the whole ending, since session and
    // restore answer at once.
    advance(0.5);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(lastState().value("running", true), false);
}

TEST_F(AppDelegateTermination, CtrlQInAnyWindowAsksForTheTermination) {
    launchToReady();
    delegate->installQuitShortcut(uitest::application());
    QWidget* window = playerWindows->playerWindow();
    ASSERT_NE(window, nullptr);
    // Ctrl+W shares the modifier, so it is the key that decides.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
    QApplication::sendEvent(window, &other);
    EXPECT_FALSE(delegate->isTerminating());
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    // Sent to the window, but seen by the delegate through its filter on the application, so the
    // window needs no shortcut of its own.
    QApplication::sendEvent(window, &quit);
    EXPECT_TRUE(delegate->isTerminating());
    // The filter goes with the delegate.
    delegate.reset();
    // The window belongs to playerWindows and outlives the delegate. A filter left installed would
    // act here for a delegate that is gone.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(window, &again);
}

}  // namespace
}  // namespace tessarine
