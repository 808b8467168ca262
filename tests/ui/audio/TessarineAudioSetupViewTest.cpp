// Smoke tests of the audio setup views: each draws its view model and
// forwards its buttons to it.

#include "AudioSetupFixture.h"

#include "ui/audio/ConfigureDriverView.h"
#include "ui/audio/InstallDriverView.h"
#include "ui/audio/ManualSetupView.h"
#include "ui/audio/SetupWidgets.h"
#include "ui/audio/SuccessView.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace tessarine::uitest {
namespace {

class TessarineAudioSetupViewTest : public AudioSetupFixture {};

// Builds the view by hand, without open(), to see it before it is shown: the checking screen is up
// and no refresh has been asked for yet.
TEST_F(TessarineAudioSetupViewTest, ShowsTheScreenOfTheStatusInAFixedFrame) {
    manager.statusOnRefresh = DriverStatus::notInstalled;
    view = std::make_unique<ui::TessarineAudioSetupView>(
        TessarineAudioSetupViewModel::Services{manager, queue, defaults, system, {}}, [] {});
    EXPECT_EQ(view->size(), QSize(600, 500));
    EXPECT_NE(screen<ui::CheckingView>(), nullptr);
    EXPECT_EQ(manager.refreshCount, 0);
    view->show();  // coming on screen asks for one refresh
    settle();
    EXPECT_EQ(manager.refreshCount, 1);
    EXPECT_NE(screen<ui::InstallDriverView>(), nullptr);

    // Showing the window a second time must not refresh again, so the count stays at 1.
    view->hide();
    view->show();
    settle();
    EXPECT_EQ(manager.refreshCount, 1);

    // Statuses published by the manager switch the screen without any refresh. Each one is settled
    // before the next, so both replacements really take place.
    manager.publishStatus(DriverStatus::installedNotConfigured);
    settle();
    EXPECT_NE(screen<ui::ConfigureDriverView>(), nullptr);
    manager.publishStatus(DriverStatus::configured);
    settle();
    EXPECT_NE(screen<ui::SuccessView>(), nullptr);
    // Searches the whole view, not just the current screen, so an install screen that was merely
    // hidden would still be found.
    EXPECT_EQ(childrenOfType<ui::InstallDriverView>(view.get()).size(), 0) << "replaced views are deleted";
}

TEST_F(TessarineAudioSetupViewTest, InstallButtonRunsBusyAndAFailureShowsTheAlert) {
    open(DriverStatus::notInstalled);
    auto* install = screen<ui::InstallDriverView>();
    install->installButton()->click();
    settle();
    EXPECT_EQ(manager.reinstallCount, 1);
    EXPECT_FALSE(install->installButton()->isEnabled());
    EXPECT_TRUE(install->installButton()->isBusy());
    EXPECT_TRUE(install->checkButton()->isEnabled());
    // Checking again stays possible during an installation. The count becomes 2, one refresh from
    // opening and one from this click. The refresh finds the same status, so the install screen
    // stays and the pointer to it is still good.
    install->checkButton()->click();
    settle();
    EXPECT_EQ(manager.refreshCount, 2);

    manager.finishReinstall(DriverInstallationError::driverNotInBundle());
    settle();
    EXPECT_TRUE(install->installButton()->isEnabled());
    // An assertion, because the lines below go through the alert's box.
    ASSERT_TRUE(install->errorAlert().isShown());
    EXPECT_EQ(install->errorAlert().box()->informativeText(),
              "Le driver Tessarine Audio n'est pas inclus dans l'application");
    install->errorAlert().box()->buttons().front()->click();
    settle();
    // Dismissing has to reach the view model too; otherwise its state would still ask for an alert
    // the user has closed.
    EXPECT_FALSE(install->viewModel().state().showError);
}

TEST_F(TessarineAudioSetupViewTest, AScreenReplacedWhileItsAlertIsOpenTakesTheAlertAlong) {
    open(DriverStatus::notInstalled);
    screen<ui::InstallDriverView>()->installButton()->click();
    settle();
    manager.finishReinstall(DriverInstallationError::scriptCreationFailed());
    settle();
    // Establishes that the alert is open, without which the empty list after the switch would
    // prove nothing.
    ASSERT_EQ(view->findChildren<QMessageBox*>().size(), 1);

    // The alert is never dismissed: the new status removes the screen, and its box has to go with
    // it.
    manager.publishStatus(DriverStatus::installedNotConfigured);
    settle();
    EXPECT_TRUE(view->findChildren<QMessageBox*>().isEmpty());
}

TEST_F(TessarineAudioSetupViewTest, ConfigureScreenDrawsTheRowsAndSwapsInTheManualGuide) {
    open(DriverStatus::installedNotConfigured);
    auto* configure = screen<ui::ConfigureDriverView>();
    ASSERT_EQ(configure->rowViews().size(), 3u);
    // Row 1 follows the routing device, absent at first and therefore a warning; row 2 names the
    // current output. The rows are fetched again after each change instead of being kept.
    EXPECT_EQ(configure->rowViews()[1]->row().status, StatusRow::Status::warning);
    manager.routingDevicePresent = true;
    manager.publishCurrentOutputDevice("Casque");
    settle();
    EXPECT_EQ(configure->rowViews()[1]->row().status, StatusRow::Status::success);
    EXPECT_EQ(configure->rowViews()[2]->row().detail, "Casque");

    configure->configureButton()->click();
    settle();
    EXPECT_FALSE(configure->configureButton()->isEnabled());
    // The manual guide is blocked as well while the automatic configuration runs, and comes back
    // once it has finished.
    EXPECT_FALSE(configure->manualButton()->isEnabled());
    manager.finishAutoConfigure();
    settle();
    EXPECT_TRUE(configure->manualButton()->isEnabled());

    configure->manualButton()->click();
    settle();
    ui::ManualSetupView* guide = configure->manualSetupView();
    ASSERT_NE(guide, nullptr);
    // Asks for visibility relative to the configure screen, which tells whether the guide itself
    // is hidden regardless of the windows around it.
    EXPECT_TRUE(guide->isVisibleTo(configure));
    EXPECT_FALSE(configure->configureButton()->isVisibleTo(configure));

    // The steps' buttons open the sound tools.
    auto steps = childrenOfType<ui::StepView>(guide);
    // Asserted before indexing. Steps 0 and 3 carry a button; the two between them have none and
    // return null.
    ASSERT_EQ(steps.size(), 4);
    ASSERT_NE(steps[0]->actionButton(), nullptr);
    EXPECT_EQ(steps[1]->actionButton(), nullptr);
    EXPECT_EQ(steps[2]->actionButton(), nullptr);
    steps[0]->actionButton()->click();
    steps[3]->actionButton()->click();
    EXPECT_EQ(manager.openAudioMidiSetupCount, 1);
    EXPECT_EQ(manager.openSoundSettingsCount, 1);

    guide->backButton()->click();
    settle();
    // Going back removes the guide instead of hiding it, so the guide and step pointers taken
    // above must not be used from here on.
    EXPECT_EQ(configure->manualSetupView(), nullptr);
    EXPECT_TRUE(configure->configureButton()->isVisibleTo(configure));
}

TEST_F(TessarineAudioSetupViewTest, SuccessScreenSelectsARowAndContinueSavesThenHandsOver) {
    open(DriverStatus::configured);
    auto* success = screen<ui::SuccessView>();
    ASSERT_NE(success, nullptr);
    using Choice = SuccessViewModel::StartupChoice;
    EXPECT_TRUE(success->choiceRow(Choice::askEachTime)->isSelected());
    success->choiceRow(Choice::neverShow)->click();
    settle();
    EXPECT_TRUE(success->choiceRow(Choice::neverShow)->isSelected());
    EXPECT_FALSE(success->choiceRow(Choice::askEachTime)->isSelected());
    // Selecting a row changes the screen alone. Nothing is stored until the continue button is
    // clicked.
    EXPECT_FALSE(defaults.contains("startupPanelChoice"));

    success->continueButton()->click();
    // Checked without settling: the click saves the choice and calls the continue callback before
    // it returns.
    EXPECT_EQ(continues, 1);
    EXPECT_EQ(defaults.stringValue("startupPanelChoice"), "never");
    // Choosing never to show the panel also sets the flag that skips it at launch, besides the
    // choice itself and the mark that the setup was completed.
    EXPECT_EQ(defaults.boolValue("skipAudioSetupOnLaunch"), true);
    EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), true);
}

}  // namespace
}  // namespace tessarine::uitest
