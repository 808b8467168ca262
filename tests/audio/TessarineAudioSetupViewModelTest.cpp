/*
 * Drives the audio setup view model with fakes and checks which screen it shows for a driver
 * status, and when the child model behind that screen is kept or replaced. A status arrives either
 * pushed through publishStatus or as the result of a refresh, which takes it from statusOnRefresh.
 * Deferred work waits until a test calls queue.runPending(), so the state can be checked on both
 * sides of that call.
 */
#include "audio/TessarineAudioSetupViewModel.h"

#include "audio/testing/FakeAudioSetupBackend.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::FakeAudioSetupBackend;
using testing::FakeSystemInformation;
using testing::ManualMainQueue;
using Screen = TessarineAudioSetupViewModel::Screen;

class TessarineAudioSetupViewModelTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    FakeAudioSetupBackend manager;
    MemoryUserDefaults defaults;
    FakeSystemInformation system;
    int continues = 0;

    // A status published before this call decides the first screen. The callback captures the
    // fixture, so the model must not outlive it; each test keeps the model in a local for that
    // reason.
    std::unique_ptr<TessarineAudioSetupViewModel> make() {
        return std::make_unique<TessarineAudioSetupViewModel>(
            TessarineAudioSetupViewModel::Services{manager, queue, defaults, system,
                                                   [] { return SystemCapabilities::GPUTier::integratedGPU; }},
            [this] { ++continues; });
    }
};

// Needs no fixture, and so uses another suite name: googletest does not allow TEST and TEST_F to
// share one.
TEST(TessarineAudioSetupViewModel, OneScreenPerStatus) {
    EXPECT_EQ(TessarineAudioSetupViewModel::screenFor(DriverStatus::checking), Screen::checking);
    EXPECT_EQ(TessarineAudioSetupViewModel::screenFor(DriverStatus::notInstalled), Screen::install);
    EXPECT_EQ(TessarineAudioSetupViewModel::screenFor(DriverStatus::installedNotConfigured), Screen::configure);
    EXPECT_EQ(TessarineAudioSetupViewModel::screenFor(DriverStatus::configured), Screen::success);
}

TEST_F(TessarineAudioSetupViewModelTest, ChecksUntilTheFirstRefreshThenShowsTheMatchingScreen) {
    manager.statusOnRefresh = DriverStatus::configured;
    auto model = make();
    model->appear();
    EXPECT_EQ(model->state().screen, Screen::checking);
    // appear() only queues the refresh; the count goes from 0 to 1 when the queue runs.
    EXPECT_EQ(manager.refreshCount, 0);
    queue.runPending();
    EXPECT_EQ(manager.refreshCount, 1);
    EXPECT_EQ(model->state().screen, Screen::success) << "everything in place: success at once";
    ASSERT_NE(model->success(), nullptr);
    EXPECT_EQ(model->install(), nullptr);
    EXPECT_EQ(model->configure(), nullptr);

    queue.runPending();  // the success screen's analysis
    EXPECT_FALSE(model->success()->state().isLoadingInfo);
    model->success()->continueToApp();
    EXPECT_EQ(continues, 1);
}

TEST_F(TessarineAudioSetupViewModelTest, TheFirstRefreshIsDroppedWhenTheContentGoesFirst) {
    auto model = make();
    model->appear();
    // The refresh is still queued here, so its task runs after the model is gone and must do
    // nothing.
    model.reset();
    queue.runPending();
    EXPECT_EQ(manager.refreshCount, 0);
}

TEST_F(TessarineAudioSetupViewModelTest, TheSameStatusKeepsTheScreenAndAnotherOneStartsItAfresh) {
    manager.publishStatus(DriverStatus::notInstalled);
    auto model = make();
    // Kept to compare identity: an equal pointer later means the same child survived with its
    // state. It is not used once the status moves on.
    InstallDriverViewModel* install = model->install();
    ASSERT_NE(install, nullptr);
    install->install();
    queue.runPending();

    // The owner's one-second refresh republishes the same status.
    manager.statusOnRefresh = DriverStatus::notInstalled;
    manager.refreshStatus({});
    EXPECT_EQ(model->install(), install);
    EXPECT_TRUE(model->install()->state().isInstalling);

    // A successful installation after which the device is not seen yet keeps
    // the install screen, its button enabled again.
    manager.finishReinstall();
    EXPECT_EQ(model->install(), install);
    EXPECT_TRUE(model->install()->state().isInstallButtonEnabled());

    // The status moves on, and back: a fresh install screen.
    manager.publishStatus(DriverStatus::installedNotConfigured);
    EXPECT_EQ(model->state().screen, Screen::configure);
    EXPECT_EQ(model->install(), nullptr);
    // Moves the flag off its default, so that finding it false later proves a new child was built.
    model->configure()->showManualSetup();
    manager.publishStatus(DriverStatus::notInstalled);
    ASSERT_NE(model->install(), nullptr);
    // Compares state rather than pointers, because a new object may reuse the old address.
    EXPECT_EQ(model->install()->state(), InstallDriverViewModel::State{});
    manager.publishStatus(DriverStatus::installedNotConfigured);
    EXPECT_FALSE(model->configure()->state().showManualSetup) << "the configuration screen starts afresh too";
    queue.runPending();
}

TEST_F(TessarineAudioSetupViewModelTest, AnInstallWhoseRefreshReplacesItsScreenEndsQuietly) {
    manager.publishStatus(DriverStatus::notInstalled);
    auto model = make();
    model->install()->install();
    queue.runPending();
    // The manager refreshes at the end of its installation: the install
    // screen is replaced from inside its own task.
    manager.finishReinstall(std::nullopt, DriverStatus::installedNotConfigured);
    EXPECT_EQ(model->state().screen, Screen::configure);
    ASSERT_NE(model->configure(), nullptr);
    // The rows are already there before the queue runs again.
    EXPECT_EQ(model->configure()->state().rows.size(), 3u);
    // Runs whatever is left after the install child was replaced; touching that child here would
    // be a use after free.
    queue.runPending();
}

TEST_F(TessarineAudioSetupViewModelTest, AStatusMovingBackwardsShowsTheEarlierScreen) {
    manager.publishStatus(DriverStatus::configured);
    auto model = make();
    EXPECT_EQ(model->state().screen, Screen::success);
    // The learner removed the multi-output device.
    manager.publishStatus(DriverStatus::installedNotConfigured);
    // The screen follows the current status, not the furthest step reached, and changes without
    // running the queue.
    EXPECT_EQ(model->state().screen, Screen::configure);
    EXPECT_EQ(model->success(), nullptr);
}

}  // namespace
}  // namespace tessarine
