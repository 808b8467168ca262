// The audio gate of the launch and the audio setup window: opened after
// 0.5 s and a status refresh unless the setup is done or skipped, its status
// refreshed every 3 s while it is open, its continue leading to the main
// start; and the window again for repairs.

#include "AppDelegateFixture.h"

#include "ui/QtTestApplication.h"
#include "ui/audio/SuccessView.h"
#include "ui/audio/TessarineAudioSetupView.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// Makes a delegate with onboarding already marked done, so that a launch goes straight on to the
// audio gate. The flag is written before makeDelegate() so that it is in the store when the
// delegate is built.
class AppDelegateAudioGate : public ::testing::Test, public testing::AppDelegateFixture {
protected:
    AppDelegateAudioGate() {
        defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
        makeDelegate();
    }
    // A count of audio.checks above zero is taken as the sign that the main start has begun, which
    // is why the table test sets the counter back for each case.
    bool mainStarted() const { return audio.checks > 0; }
    // Null when there is no setup window, because findWidget accepts a null root, and also while
    // the content shows a screen other than SuccessView.
    ui::SuccessView* successScreen() {
        auto* content = uitest::findWidget<ui::TessarineAudioSetupView>(delegate->setupWindow());
        return content ? dynamic_cast<ui::SuccessView*>(content->screenView()) : nullptr;
    }
};

TEST_F(AppDelegateAudioGate, SkipsTheWindowWhenTheSetupIsDoneOrSkipped) {
    struct Case {
        const char* key;
        const char* line;
    };
    const Case cases[] = {
        {"hasCompletedAudioDriverSetup", "✅ AppDelegate: Audio setup already completed, starting directly"},
        {"skipAudioSetupOnLaunch", "⏭️ AppDelegate: Audio setup skipped at launch, starting directly"},
    };
    for (const auto& c : cases) {
        // A fresh store for each case: the first run ends by recording
        // hasCompletedAudioDriverSetup, which would let the second pass without its own skip key.
        defaults = MemoryUserDefaults{};
        defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
        defaults.setBool(c.key, true);
        audio.checks = 0;
        setupManager.refreshCount = 0;
        makeDelegate();
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(log.contains(c.line)) << c.key;
        EXPECT_FALSE(mainStarted()) << "runs as a task";
        settle();
        EXPECT_TRUE(mainStarted()) << c.key;
        // Four seconds cover both the half-second delay and one three-second refresh period, so a
        // window opened late or a running timer would show up here.
        advance(4);
        EXPECT_EQ(delegate->setupWindow(), nullptr);
        EXPECT_EQ(setupManager.refreshCount, 0);
        // Recorded after any main start, also one reached by skipping.
        EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), true) << c.key;
    }
}

TEST_F(AppDelegateAudioGate, OpensTheFloatingWindowAfterHalfASecondAndARefreshThenRefreshesEveryThreeSeconds) {
    setupManager.statusOnRefresh = DriverStatus::notInstalled;
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(delegate->hasCompletedAudioDriverSetup());
    advance(0.49);
    EXPECT_EQ(setupManager.refreshCount, 0);
    EXPECT_EQ(delegate->setupWindow(), nullptr);
    advance(0.01);
    ASSERT_NE(delegate->setupWindow(), nullptr);
    EXPECT_GE(setupManager.refreshCount, 1);

    QWidget* window = delegate->setupWindow();
    EXPECT_EQ(window->windowTitle(), "Configuration Audio - Tessarine");
    EXPECT_EQ(window->size(), QSize(600, 500));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(delegate->isStatusTimerRunning());

    settle();  // the content's own first refresh
    const int before = setupManager.refreshCount;
    // The window opened at 0.5 s and settle() moves no time, so the first tick is due 3 s later:
    // nothing after 2.9, one refresh after the further 0.1, and two more in the next 6, hence
    // before + 3.
    advance(2.9);
    EXPECT_EQ(setupManager.refreshCount, before);
    advance(0.1);
    EXPECT_EQ(setupManager.refreshCount, before + 1);
    advance(6.0);
    EXPECT_EQ(setupManager.refreshCount, before + 3);
    EXPECT_FALSE(mainStarted());
}

TEST_F(AppDelegateAudioGate, AGateCancelledByTheDelegateGoingDoesNothing) {
    delegate->applicationDidFinishLaunching();
    // The delegate goes before the 0.5 s have passed; the wait that was pending must then neither
    // refresh the status nor touch the destroyed delegate.
    delegate.reset();
    advance(1.0);
    EXPECT_EQ(setupManager.refreshCount, 0);
}

TEST_F(AppDelegateAudioGate, ClosingTheWindowByHandStopsTheTimerAndStartsNothing) {
    delegate->applicationDidFinishLaunching();
    advance(0.5);
    settle();
    ASSERT_NE(delegate->setupWindow(), nullptr);
    delegate->setupWindow()->close();
    settle();
    EXPECT_EQ(delegate->setupWindow(), nullptr);
    EXPECT_FALSE(delegate->isStatusTimerRunning());
    const int before = setupManager.refreshCount;
    // Three refresh periods: a timer left running would raise the count by three.
    advance(9.0);
    EXPECT_EQ(setupManager.refreshCount, before);
    EXPECT_FALSE(mainStarted());
    // No value at all, not false: closing by hand records nothing, so the next launch would open
    // the gate again.
    EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), std::nullopt);
}

TEST_F(AppDelegateAudioGate, ContinueStartsTheMainExperienceWhichClosesTheWindowAndRecordsTheSetup) {
    setupManager.statusOnRefresh = DriverStatus::configured;
    delegate->applicationDidFinishLaunching();
    advance(0.5);
    settle();
    ASSERT_NE(successScreen(), nullptr);
    successScreen()->choiceRow(SuccessViewModel::StartupChoice::alwaysShow)->click();
    successScreen()->continueButton()->click();
    settle();
    EXPECT_TRUE(mainStarted());
    EXPECT_EQ(delegate->setupWindow(), nullptr);
    EXPECT_FALSE(delegate->isStatusTimerRunning());
    EXPECT_TRUE(delegate->hasCompletedAudioDriverSetup());
    // The screen stored false for "always"; the main start stores true.
    EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), true);
    EXPECT_EQ(defaults.stringValue("startupPanelChoice"), "always");
    EXPECT_EQ(defaults.boolValue("skipAudioSetupOnLaunch"), false);
}

TEST_F(AppDelegateAudioGate, ReopenRequestRefreshesAndShowsTheWindowWithoutTimerWhoseContinueOnlyCloses) {
    setupManager.statusOnRefresh = DriverStatus::configured;
    delegate->applicationDidFinishLaunching();
    advance(0.5);
    QWidget* first = delegate->setupWindow();
    ASSERT_NE(first, nullptr);

    notifications.post("ReopenAudioDriverSetup");
    // Read after the post and before settle(), so the rise measured below comes from work the
    // request left on the queue.
    const int before = setupManager.refreshCount;
    settle();
    EXPECT_GT(setupManager.refreshCount, before);
    ASSERT_NE(delegate->setupWindow(), nullptr);
    EXPECT_NE(delegate->setupWindow(), first) << "the open window is closed, a new one made";
    EXPECT_FALSE(delegate->isStatusTimerRunning());

    settle();
    ASSERT_NE(successScreen(), nullptr);
    successScreen()->continueButton()->click();
    settle();
    EXPECT_EQ(delegate->setupWindow(), nullptr);
    // In this window continue leaves the main start alone, unlike in the one opened by the launch
    // gate.
    EXPECT_FALSE(mainStarted());
}

}  // namespace
}  // namespace tessarine
