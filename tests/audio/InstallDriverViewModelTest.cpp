/*
 * Drives the install screen's model by hand: a press only posts a task, queue.runPending() runs
 * it, and manager.finishReinstall() gives the result that the fake backend holds back. Between
 * those three steps the tests read the model's state, so they see what the learner sees before,
 * during and after an installation. The check button goes through the same queue but is answered
 * by a status refresh. The calls have to come in that order, as a reinstall can finish only once
 * its task has started it.
 */
#include "audio/InstallDriverViewModel.h"

#include "audio/testing/FakeAudioSetupBackend.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::FakeAudioSetupBackend;
using testing::ManualMainQueue;

// The model is built from the queue and the manager, so it is declared last: it is created after
// them and destroyed before them. It sits in a unique_ptr so that a test can destroy it early.
class InstallDriverViewModelTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    FakeAudioSetupBackend manager{DriverStatus::notInstalled};
    std::unique_ptr<InstallDriverViewModel> model = std::make_unique<InstallDriverViewModel>(manager, queue);
};

TEST_F(InstallDriverViewModelTest, InstallRunsAsAMainQueueTaskAndDisablesOnlyTheInstallButton) {
    model->install();
    EXPECT_TRUE(model->state().isInstalling);
    EXPECT_FALSE(model->state().isInstallButtonEnabled());
    EXPECT_EQ(model->state().installButtonTitle(), "Installation en cours...");
    EXPECT_EQ(manager.reinstallCount, 0) << "the button only starts a task";

    // Running the task reaches the backend, but the reinstall stays open until finishReinstall(),
    // which is why the state below still says installing.
    queue.runPending();
    EXPECT_EQ(manager.reinstallCount, 1);

    // The check button stays usable meanwhile.
    model->check();
    queue.runPending();
    EXPECT_EQ(manager.refreshCount, 1);
    EXPECT_TRUE(model->state().isInstalling);

    // A second press while it runs does nothing.
    model->install();
    queue.runPending();
    EXPECT_EQ(manager.reinstallCount, 1);

    manager.finishReinstall();
    // The whole state is compared with a fresh one, not just isInstalling, so a success may leave
    // no alert behind.
    EXPECT_EQ(model->state(), InstallDriverViewModel::State{});
    EXPECT_EQ(model->state().installButtonTitle(), "Installer le driver");
}

TEST_F(InstallDriverViewModelTest, FailureShowsTheDescriptionInTheAlertAndEnablesTheButtonAgain) {
    std::vector<InstallDriverViewModel::State> seen;
    // Subscribed before install(), so `seen` gets one state for the start and one for the failure,
    // two in all. A model that published the message, the alert and the button one after the other
    // would give more.
    auto subscription = model->observe([&](const auto& s) { seen.push_back(s); });
    model->install();
    queue.runPending();
    manager.finishReinstall(DriverInstallationError::installationFailed("pactl: connexion refusée"));

    const auto& s = model->state();
    EXPECT_TRUE(s.showError);
    EXPECT_EQ(s.errorMessage, "Échec de l'installation du driver: pactl: connexion refusée");
    EXPECT_FALSE(s.isInstalling);
    EXPECT_EQ(manager.refreshCount, 0) << "the screen asks for no refresh of its own";
    // Message, alert and button change together, in one publication.
    ASSERT_EQ(seen.size(), 2u);

    model->dismissError();
    EXPECT_FALSE(model->state().showError);
}

// The check always answers: a driver found moves the window on (its status
// changes), a driver still missing is said in an alert.
TEST_F(InstallDriverViewModelTest, CheckRefreshesAndSaysWhenTheDriverIsStillMissing) {
    // The fake starts as notInstalled and the first refresh leaves it so, which raises
    // showNotFound. That alert is separate from showError, which tells of a failed installation.
    model->check();
    EXPECT_EQ(manager.refreshCount, 0);
    queue.runPending();
    EXPECT_EQ(manager.refreshCount, 1);
    EXPECT_TRUE(model->state().showNotFound);
    EXPECT_FALSE(model->state().showError);
    model->dismissNotFound();
    EXPECT_EQ(model->state(), InstallDriverViewModel::State{});

    // From here the refresh finds the driver, so the same check ends with no alert at all.
    manager.statusOnRefresh = DriverStatus::installedNotConfigured;
    model->check();
    queue.runPending();
    EXPECT_EQ(manager.refreshCount, 2);
    EXPECT_EQ(model->state(), InstallDriverViewModel::State{});
}

TEST_F(InstallDriverViewModelTest, AnInstallThatEndsAfterTheScreenWentIsNotCancelledAndShowsNothing) {
    model->install();
    // The model dies while its task is still queued. The task must therefore reach the backend
    // without the model, and the completion must cope with its absence.
    model.reset();
    queue.runPending();
    EXPECT_EQ(manager.reinstallCount, 1) << "the task outlives its screen";
    manager.finishReinstall(DriverInstallationError::driverNotInBundle());  // must not touch freed state
}

TEST(InstallDriverViewModel, StepTwoQuotesTheInstallButtonTitle) {
    // Index 1 is the second step. It quotes the idle title of the button, so a new button label
    // needs a new step text too.
    EXPECT_EQ(InstallDriverViewModel::steps()[1], "Cliquez sur \"Installer le driver\" ci-dessous");
}

}  // namespace
}  // namespace tessarine
