// The termination: goodbye status, 0.5 s, the session finished (at most
// 5 s), "running" false, the profile and the encounters saved, the output
// device restored (at most 5 s, the process ended 1 s later whatever holds
// the main thread), the event loop ended.

#include "AppDelegateFixture.h"

#include "model/LocalizedStatusTexts.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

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
    advance(0.49);
    EXPECT_EQ(audio.restores, 0);
    EXPECT_TRUE(events.empty());
    advance(0.02);
    EXPECT_EQ(audio.restores, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"session finished", "exit deadline", "quit"}));
    EXPECT_EQ(exitDeadlines, (std::vector<Duration>{seconds(6.0)}));
    EXPECT_EQ(lastState().value("running", true), false);
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Saved user profile"));
    EXPECT_TRUE(std::filesystem::exists(encountersFile()));
    EXPECT_EQ(quits, 1);

    // Asking again changes nothing.
    delegate->requestTermination();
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
    advance(5.0);
    EXPECT_EQ(audio.restores, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(log.contains("⚠️ AppDelegate: The capture session did not finish within 5 s; quitting anyway"));
}

TEST_F(AppDelegateTermination, ImmediateEndSavesEverythingAtOnceDuringATermination) {
    launchToReady();
    recordSomething();
    audio.restoreAnswers = false;
    delegate->requestTermination();
    events.clear();
    delegate->terminateImmediately();
    EXPECT_EQ(events, (std::vector<std::string>{"session saved now", "quit"}));
    EXPECT_EQ(lastState().value("running", true), false);
    EXPECT_TRUE(std::filesystem::exists(encountersFile()));
    advance(10);
    EXPECT_EQ(quits, 1) << "the running termination does not end it twice";
}

TEST_F(AppDelegateTermination, TheSessionsEndSavesWithoutEndingAndTheTerminationStillRunsAfterwards) {
    launchToReady();
    recordSomething();
    log.clear();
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
    advance(0.5);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(lastState().value("running", true), false);
}

TEST_F(AppDelegateTermination, CtrlQInAnyWindowAsksForTheTermination) {
    launchToReady();
    delegate->installQuitShortcut(uitest::application());
    QWidget* window = playerWindows->playerWindow();
    ASSERT_NE(window, nullptr);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
    QApplication::sendEvent(window, &other);
    EXPECT_FALSE(delegate->isTerminating());
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(window, &quit);
    EXPECT_TRUE(delegate->isTerminating());
    // The filter goes with the delegate.
    delegate.reset();
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(window, &again);
}

}  // namespace
}  // namespace tessarine
