/*
 * Drives the driver configuration screen's model through a fake backend and a manual queue, and
 * checks the state the screen would show. Configuring sets the busy flag at once but only posts
 * the work, so a test runs the queue to start the backend call and then finishes that call with
 * success or an error. The outcome decides between no alert, a success alert and an error alert.
 * Other tests cover the status rows, the manual guide that replaces the screen, and a model
 * destroyed while its task is still pending.
 */
#include "audio/ConfigureDriverViewModel.h"

#include "audio/testing/FakeAudioSetupBackend.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::FakeAudioSetupBackend;
using testing::ManualMainQueue;
using Status = StatusRow::Status;

// The model is built on the queue and the manager, so it is declared after them. It is held by
// pointer so that a test can destroy it early while both live on.
class ConfigureDriverViewModelTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    FakeAudioSetupBackend manager{DriverStatus::installedNotConfigured};
    std::unique_ptr<ConfigureDriverViewModel> model = std::make_unique<ConfigureDriverViewModel>(manager, queue);

    // The order is fixed: `configure` only posts a task, running the queue makes the backend call,
    // and only then is there a call to finish with the error.
    void configureAndFail(DriverError error) {
        model->configure();
        queue.runPending();
        manager.finishAutoConfigure(error);
    }
};

TEST(ConfigureDriverViewModel, RowsFollowTheManagersDetectionTests) {
    struct Case {
        bool present;
        bool routed;
        std::string output;
        StatusRow second;
        StatusRow third;
    };
    // The second row depends on the device's presence alone and the third row's status on the
    // routing alone, which is why the last case pairs an absent device with working routing. The
    // third row's detail is the output name, and an empty name becomes no detail at all.
    const Case cases[] = {
        {false,
         false,
         "",
         {"Multi-Output Device", Status::warning, "Pas encore configuré"},
         {"Audio routé correctement", Status::warning, std::nullopt}},
        {true,
         false,
         "Haut-parleurs intégrés",
         {"Multi-Output Device", Status::success, "Configuré"},
         {"Audio routé correctement", Status::warning, "Haut-parleurs intégrés"}},
        {true,
         true,
         "Tessarine Multi-Output",
         {"Multi-Output Device", Status::success, "Configuré"},
         {"Audio routé correctement", Status::success, "Tessarine Multi-Output"}},
        {false,
         true,
         "Tessarine Audio",
         {"Multi-Output Device", Status::warning, "Pas encore configuré"},
         {"Audio routé correctement", Status::success, "Tessarine Audio"}},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps one case's flags and published name out of the next.
        FakeAudioSetupBackend manager{DriverStatus::installedNotConfigured};
        manager.routingDevicePresent = c.present;
        manager.routedAsDefaultOutput = c.routed;
        manager.publishCurrentOutputDevice(c.output);
        const auto rows = ConfigureDriverViewModel::readRows(manager);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], (StatusRow{"Driver Tessarine Audio installé", Status::success, std::nullopt}));
        EXPECT_EQ(rows[1], c.second) << c.output;
        EXPECT_EQ(rows[2], c.third) << c.output;
    }
}

TEST_F(ConfigureDriverViewModelTest, RowsAreReadAgainAtEveryPublicationOfTheManager) {
    EXPECT_EQ(model->state().rows[1].status, Status::warning);
    manager.routingDevicePresent = true;
    EXPECT_EQ(model->state().rows[1].status, Status::warning) << "plain reads: nothing tells the screen yet";
    // One publication refreshes all rows: the second picks up the flag set earlier, the third the
    // new name.
    manager.publishCurrentOutputDevice("Casque USB");
    EXPECT_EQ(model->state().rows[1].status, Status::success);
    EXPECT_EQ(model->state().rows[2].detail, "Casque USB");
}

TEST_F(ConfigureDriverViewModelTest, SuccessfulConfigurationClearsTheBusyFlagAndShowsNoAlert) {
    model->configure();
    EXPECT_TRUE(model->state().isConfiguring);
    EXPECT_FALSE(model->state().areButtonsEnabled());
    EXPECT_EQ(model->state().configureButtonTitle(), "Configuration en cours...");
    EXPECT_EQ(manager.autoConfigureCount, 0) << "the button only starts a task";
    queue.runPending();
    EXPECT_EQ(manager.autoConfigureCount, 1);

    // The busy flag turns this second request away, so the count stays at 1 even after the queue
    // has run again.
    model->configure();  // disabled meanwhile
    queue.runPending();
    EXPECT_EQ(manager.autoConfigureCount, 1);

    // Called without an error, this ends the configuration as a success.
    manager.finishAutoConfigure();
    EXPECT_FALSE(model->state().isConfiguring);
    EXPECT_FALSE(model->state().showError);
    EXPECT_FALSE(model->state().showSuccess);
}

// This one error is presented as a success: its recovery suggestion becomes the success message,
// and the error alert stays closed.
TEST_F(ConfigureDriverViewModelTest, ManualActivationIsShownAsCompletedWithTheManualSteps) {
    configureAndFail(DriverError::manualActivationRequired());
    EXPECT_TRUE(model->state().showSuccess);
    EXPECT_EQ(model->state().successMessage, DriverError::manualActivationRequired().recoverySuggestion());
    EXPECT_FALSE(model->state().showError);
    EXPECT_TRUE(model->state().areButtonsEnabled());
    EXPECT_EQ(manager.refreshCount, 0) << "the status is not refreshed on this path";
    model->dismissSuccess();
    EXPECT_FALSE(model->state().showSuccess);
}

TEST_F(ConfigureDriverViewModelTest, OtherDriverErrorsShowDescriptionBlankLineAndSuggestion) {
    configureAndFail(DriverError::noOutputDevice());
    EXPECT_TRUE(model->state().showError);
    EXPECT_EQ(model->state().errorMessage,
              "Aucun périphérique de sortie audio trouvé\n\n"
              "Vérifiez que votre ordinateur possède un périphérique de sortie audio fonctionnel");
    EXPECT_FALSE(model->state().showSuccess);
    EXPECT_TRUE(model->state().areButtonsEnabled());

    // The same model can be configured again after a failure. The second run uses an error that
    // carries a code, to show that the text is built from the error received and not left over
    // from the first.
    model->dismissError();
    configureAndFail(DriverError::creationFailed(-3));
    EXPECT_EQ(model->state().errorMessage, DriverError::creationFailed(-3).description() + "\n\n" +
                                               DriverError::creationFailed(-3).recoverySuggestion());
}

// An unexpected error has no suggestion appended, so the message must equal the description
// exactly, without a trailing blank line.
TEST_F(ConfigureDriverViewModelTest, AnyOtherErrorShowsItsDescriptionAlone) {
    configureAndFail(DriverError::unexpected("Could not write /x: No space left on device"));
    EXPECT_TRUE(model->state().showError);
    EXPECT_EQ(model->state().errorMessage, "Could not write /x: No space left on device");
    EXPECT_FALSE(model->state().isConfiguring);
}

TEST_F(ConfigureDriverViewModelTest, ManualSetupStandsInForTheScreenAndBackKeepsItsState) {
    configureAndFail(DriverError::setDefaultFailed());
    model->dismissError();
    // This is a copy, not a reference, so it keeps the state from before the guide opened and can
    // be compared after the return.
    const auto before = model->state();

    model->showManualSetup();
    ASSERT_NE(model->manualSetup(), nullptr);
    EXPECT_TRUE(model->state().showManualSetup);

    // The guide's own state is its own: start a reinstall, then go back.
    model->manualSetup()->startReinstall();
    EXPECT_TRUE(model->manualSetup()->state().isReinstalling);
    // The pointer reads as null straight away, although the guide object must survive until its
    // own `back` call has returned.
    model->manualSetup()->back();
    EXPECT_EQ(model->manualSetup(), nullptr);
    EXPECT_EQ(model->state(), before);
    queue.runPending();  // the guide is released once its call has unwound
    EXPECT_EQ(manager.reinstallCount, 1) << "leaving the guide does not cancel its reinstall";
    // The reinstall ends after its guide was released, so its completion must cope with the guide
    // being gone.
    manager.finishReinstall();

    // Shown again, the guide starts from its initial values.
    model->showManualSetup();
    // The earlier guide was left while reinstalling, so equality with a default state shows that a
    // new guide is created and the old one is not reused.
    EXPECT_EQ(model->manualSetup()->state(), ManualSetupViewModel::State{});
}

TEST_F(ConfigureDriverViewModelTest, ManualSetupCannotBeOpenedWhileConfiguring) {
    // The queue is deliberately not run: the busy flag is set inside `configure` itself, so the
    // guide is refused even before the backend has been called.
    model->configure();
    model->showManualSetup();
    EXPECT_EQ(model->manualSetup(), nullptr);
    EXPECT_FALSE(model->state().showManualSetup);
}

TEST_F(ConfigureDriverViewModelTest, AConfigurationThatEndsAfterTheScreenWentShowsNothing) {
    model->configure();
    // The model goes while its task is still queued, so both the task's start and its completion
    // happen without it. The task can therefore rely on the manager but not on the model being
    // alive.
    model.reset();
    queue.runPending();
    EXPECT_EQ(manager.autoConfigureCount, 1) << "the task outlives its screen";
    manager.finishAutoConfigure(DriverError::noOutputDevice());  // must not touch freed state
}

}  // namespace
}  // namespace tessarine
