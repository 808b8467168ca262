#include "app/AudioSetupHost.h"

#include "audio/testing/FakeAudioSetupBackend.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/ManualMainQueue.h"
#include "ui/QtTestApplication.h"
#include "ui/audio/SuccessView.h"
#include "ui/audio/TessarineAudioSetupView.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

class AudioSetupHostTest : public ::testing::Test {
protected:
    testing::ManualMainQueue queue;
    testing::FakeAudioSetupBackend manager{DriverStatus::checking};
    MemoryUserDefaults defaults;
    testing::FakeSystemInformation system;
    NotificationCenter notifications;
    testing::CapturingLog log;
    int mainStarts = 0;
    std::unique_ptr<AudioSetupHost> host = make();

    std::unique_ptr<AudioSetupHost> make() {
        uitest::application();
        return std::make_unique<AudioSetupHost>(
            AudioSetupHost::Dependencies{{manager, queue, defaults, system, {}}, notifications, log},
            [this] { ++mainStarts; });
    }
    void settle() {
        queue.runPending();
        uitest::processEvents();
    }
    void advance(double s) {
        queue.advance(seconds(s));
        uitest::processEvents();
    }
    ui::SuccessView* successScreen() {
        auto* content = host->setupWindow()->findChild<ui::TessarineAudioSetupView*>();
        return content ? dynamic_cast<ui::SuccessView*>(content->screenView()) : nullptr;
    }
    void TearDown() override {
        host.reset();
        settle();
    }
};

TEST_F(AudioSetupHostTest, GateSkipsTheWindowWhenTheSetupIsDoneOrSkipped) {
    struct Case {
        const char* key;
        const char* line;
    };
    const Case cases[] = {
        {"hasCompletedAudioDriverSetup", "✅ AudioSetupHost: Audio setup already completed, starting directly"},
        {"skipAudioSetupOnLaunch", "⏭️ AudioSetupHost: Audio setup skipped at launch, starting directly"},
    };
    for (const auto& c : cases) {
        defaults = MemoryUserDefaults{};
        defaults.setBool(c.key, true);
        host = make();
        mainStarts = 0;
        host->applicationDidFinishLaunching();
        host->proceedAfterOnboarding();
        EXPECT_TRUE(log.contains(c.line)) << c.key;
        EXPECT_EQ(mainStarts, 0) << "runs as a task";
        settle();
        EXPECT_EQ(mainStarts, 1) << c.key;
        advance(2);
        EXPECT_EQ(host->setupWindow(), nullptr);
        EXPECT_EQ(manager.refreshCount, 0);
    }
}

TEST_F(AudioSetupHostTest, GateOpensTheFloatingWindowAfterHalfASecondAndARefreshThenRefreshesEverySecond) {
    manager.statusOnRefresh = DriverStatus::notInstalled;
    host->applicationDidFinishLaunching();
    EXPECT_FALSE(host->hasCompletedAudioDriverSetup());
    host->proceedAfterOnboarding();
    advance(0.49);
    EXPECT_EQ(manager.refreshCount, 0);
    EXPECT_EQ(host->setupWindow(), nullptr);
    advance(0.01);
    ASSERT_NE(host->setupWindow(), nullptr);
    EXPECT_GE(manager.refreshCount, 1);

    QWidget* window = host->setupWindow();
    EXPECT_EQ(window->windowTitle(), "Configuration Audio - Tessarine");
    EXPECT_EQ(window->size(), QSize(600, 500));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(host->isStatusTimerRunning());

    settle();  // the content's own first refresh
    const int before = manager.refreshCount;
    advance(3.0);
    EXPECT_EQ(manager.refreshCount, before + 3);
    EXPECT_EQ(mainStarts, 0);
}

TEST_F(AudioSetupHostTest, AGateCancelledByTheHostGoingDoesNothing) {
    host->proceedAfterOnboarding();
    host.reset();
    advance(1.0);
    EXPECT_EQ(manager.refreshCount, 0);
}

TEST_F(AudioSetupHostTest, ClosingTheWindowByHandStopsTheTimerAndStartsNothing) {
    host->proceedAfterOnboarding();
    advance(0.5);
    settle();
    ASSERT_NE(host->setupWindow(), nullptr);
    host->setupWindow()->close();
    settle();
    EXPECT_EQ(host->setupWindow(), nullptr);
    EXPECT_FALSE(host->isStatusTimerRunning());
    const int before = manager.refreshCount;
    advance(3.0);
    EXPECT_EQ(manager.refreshCount, before);
    EXPECT_EQ(mainStarts, 0);
}

TEST_F(AudioSetupHostTest, ContinueStartsTheMainExperienceWhichClosesTheWindowAndRecordsTheSetup) {
    manager.statusOnRefresh = DriverStatus::configured;
    host->proceedAfterOnboarding();
    advance(0.5);
    settle();
    ASSERT_NE(successScreen(), nullptr);
    successScreen()->choiceRow(SuccessViewModel::StartupChoice::alwaysShow)->click();
    successScreen()->continueButton()->click();
    settle();
    EXPECT_EQ(mainStarts, 1);
    EXPECT_EQ(host->setupWindow(), nullptr);
    EXPECT_FALSE(host->isStatusTimerRunning());
    EXPECT_TRUE(host->hasCompletedAudioDriverSetup());
    // The screen stored false for "always"; the main start stores true.
    EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), true);
    EXPECT_EQ(defaults.stringValue("startupPanelChoice"), "always");
    EXPECT_EQ(defaults.boolValue("skipAudioSetupOnLaunch"), false);
}

TEST_F(AudioSetupHostTest, ReopenRequestRefreshesAndShowsTheWindowWithoutTimerWhoseContinueOnlyCloses) {
    manager.statusOnRefresh = DriverStatus::configured;
    host->proceedAfterOnboarding();
    advance(0.5);
    QWidget* first = host->setupWindow();
    ASSERT_NE(first, nullptr);

    notifications.post("ReopenAudioDriverSetup");
    const int before = manager.refreshCount;
    settle();
    EXPECT_GT(manager.refreshCount, before);
    ASSERT_NE(host->setupWindow(), nullptr);
    EXPECT_NE(host->setupWindow(), first) << "the open window is closed, a new one made";
    EXPECT_FALSE(host->isStatusTimerRunning());

    settle();
    ASSERT_NE(successScreen(), nullptr);
    successScreen()->continueButton()->click();
    settle();
    EXPECT_EQ(host->setupWindow(), nullptr);
    EXPECT_EQ(mainStarts, 0);
}

}  // namespace
}  // namespace tessarine
