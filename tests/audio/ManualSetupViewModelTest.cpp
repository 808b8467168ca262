/*
 * Checks the manual setup guide from both sides: the fixed list of steps with their texts and
 * buttons, and the state that the reinstall button goes through. Step actions and back() take
 * effect at once, while a reinstall is posted to the queue and ends only when the fake manager
 * finishes it. The guide's shell command is also compared with the prefix by which the audio
 * manager recognises its multi-output device, so text and code cannot drift apart.
 */
#include "audio/ManualSetupViewModel.h"

#include "audio/TessarineAudioManager.h"
#include "audio/testing/FakeAudioSetupBackend.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::FakeAudioSetupBackend;
using testing::ManualMainQueue;

class ManualSetupViewModelTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    FakeAudioSetupBackend manager{DriverStatus::installedNotConfigured};
    int backs = 0;
    // Declared after the queue and the manager it is given, and after `backs`, which its callback
    // counts up; members are destroyed in reverse, so the model goes first.
    ManualSetupViewModel model{manager, queue, [this] { ++backs; }};
};

TEST_F(ManualSetupViewModelTest, OnlyTheFirstAndLastStepsHaveAButtonAndTheyOpenTheSoundTools) {
    const auto& steps = model.steps();
    // An ASSERT, because the lines below index up to steps[3] and would read past the end of a
    // shorter list.
    ASSERT_EQ(steps.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(steps[i].number, i + 1);
    EXPECT_TRUE(steps[0].hasActionButton());
    EXPECT_FALSE(steps[1].hasActionButton());
    EXPECT_FALSE(steps[2].hasActionButton());
    EXPECT_TRUE(steps[3].hasActionButton());

    // The counters tell the two buttons apart: the first step opens the audio setup tool and
    // leaves the sound settings alone, the last one opens the settings.
    steps[0].action();
    EXPECT_EQ(manager.openAudioMidiSetupCount, 1);
    EXPECT_EQ(manager.openSoundSettingsCount, 0);
    steps[3].action();
    EXPECT_EQ(manager.openSoundSettingsCount, 1);
}

TEST_F(ManualSetupViewModelTest, AStepButtonWithNoSoundToolInstalledSaysSo) {
    manager.soundToolsInstalled = false;
    // Steps 1 and 4, by index. Each pass dismisses the alert before the next, so the second button
    // has to raise it by itself.
    for (std::size_t step : {0u, 3u}) {
        SCOPED_TRACE(step);
        model.steps()[step].action();
        EXPECT_TRUE(model.state().showNoSoundTool);
        model.dismissNoSoundTool();
        EXPECT_FALSE(model.state().showNoSoundTool);
    }
    manager.soundToolsInstalled = true;
    model.steps()[0].action();
    EXPECT_FALSE(model.state().showNoSoundTool);
}

TEST_F(ManualSetupViewModelTest, OnlyTheTwoDeviceLinesOfStepThreeAreIndented) {
    std::vector<std::string> indented;
    for (const auto& step : model.steps()) {
        for (const auto& line : step.instructions) {
            if (StepViewModel::isIndented(line)) indented.push_back(line);
        }
    }
    ASSERT_EQ(indented.size(), 2u);
    EXPECT_EQ(indented[0], "  ✓ Vos haut-parleurs (le nom repéré à l'étape 2)");
    EXPECT_EQ(indented[1], "  ✓ Tessarine Audio (tessarine_audio)");
    // Two leading spaces make an indented line; one space does not.
    EXPECT_FALSE(StepViewModel::isIndented(" • one space"));
}

// The device the guide has the learner make must be one the manager takes
// for its multi-output (the real server's side is tested on PulseAudio).
TEST(ManualSetupViewModel, TheGuidesCommandNamesTheDeviceAsTheManagerRecognisesIt) {
    // Only the texts matter here, so both arguments are left empty and no action is run.
    const auto steps = ManualSetupViewModel::makeSteps({}, {});
    int commands = 0;
    for (const auto& step : steps)
        for (const auto& line : step.instructions)
            if (line.find("module-combine-sink") != std::string::npos) {
                ++commands;
                // The leading space makes this match a whole argument. " sink_name=" is 11
                // characters long, so name + 11 is where the device name starts.
                const auto name = line.find(" sink_name=");
                // Must stop the test on npos: adding 11 to it would wrap round to 10, and the
                // prefix would be looked for in the wrong place.
                ASSERT_NE(name, std::string::npos) << line;
                EXPECT_TRUE(
                    std::string_view(line).substr(name + 11).starts_with(TessarineAudioManager::kMultiOutputUIDPrefix))
                    << line;
                // The placeholder the learner replaces comes first, then the virtual device, so
                // the sound goes to both.
                EXPECT_NE(line.find("slaves=VOS_HAUT_PARLEURS,tessarine_audio"), std::string::npos) << line;
            }
    // Also catches a guide without the command, for which none of the checks in the loop would
    // have run.
    EXPECT_EQ(commands, 1);
}

TEST(StepViewModel, AButtonNeedsBothAnActionAndALabel) {
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE((StepViewModel{1, "t", {}, [] {}, std::nullopt}.hasActionButton()));
    EXPECT_FALSE((StepViewModel{1, "t", {}, nullptr, "Ouvrir"}.hasActionButton()));
    EXPECT_TRUE((StepViewModel{1, "t", {}, [] {}, "Ouvrir"}.hasActionButton()));
}

TEST_F(ManualSetupViewModelTest, ReinstallSuccessShowsTheSuccessAlert) {
    model.startReinstall();
    EXPECT_TRUE(model.state().isReinstalling);
    EXPECT_FALSE(model.state().isReinstallButtonEnabled());
    EXPECT_EQ(model.state().reinstallButtonTitle(), "Réinstallation en cours...");
    queue.runPending();
    // The reinstall has been started and waits for its answer; finishReinstall() below needs one
    // pending.
    ASSERT_EQ(manager.pendingReinstalls(), 1u);

    model.startReinstall();  // disabled: no second reinstall
    queue.runPending();
    EXPECT_EQ(manager.reinstallCount, 1);

    manager.finishReinstall();
    EXPECT_FALSE(model.state().isReinstalling);
    EXPECT_TRUE(model.state().showReinstallSuccess);
    EXPECT_FALSE(model.state().showReinstallError);
    model.dismissReinstallSuccess();
    EXPECT_EQ(model.state(), ManualSetupViewModel::State{});
}

TEST_F(ManualSetupViewModelTest, ReinstallFailureShowsTheDescriptionAndEnablesTheButtonAgain) {
    model.startReinstall();
    queue.runPending();
    manager.finishReinstall(DriverInstallationError::driverNotInBundle());
    EXPECT_TRUE(model.state().showReinstallError);
    EXPECT_EQ(model.state().reinstallErrorMessage, "Le driver Tessarine Audio n'est pas inclus dans l'application");
    // A failure frees the button for another try, even while the error alert is still up.
    EXPECT_TRUE(model.state().isReinstallButtonEnabled());
    EXPECT_FALSE(model.state().showReinstallSuccess);
    model.dismissReinstallError();
    EXPECT_FALSE(model.state().showReinstallError);
}

TEST_F(ManualSetupViewModelTest, BackCallsTheOwner) {
    // The callback runs inside back(): the queue is never run here.
    model.back();
    EXPECT_EQ(backs, 1);
}

}  // namespace
}  // namespace tessarine
