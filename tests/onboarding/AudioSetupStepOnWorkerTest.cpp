// The assistant's audio step over the audio manager as the program runs it,
// its calls on the operation queue's worker, over doubles that note every
// call made on the main thread: appearing, the status check, the
// configuration, the output tiles and a choice among them show what the
// server holds without a call to it on the main thread.

#include "onboarding/AudioSetupStepViewModel.h"

#include "support/WatchedAudioRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testsupport::settle;

struct AudioStepOnWorkerRig : testsupport::WatchedAudioRig {
    std::unique_ptr<AudioSetupStepViewModel> step;

    AudioSetupStepViewModel& show() {
        step = std::make_unique<AudioSetupStepViewModel>(m(), main,
                                                         [](Language l) { return std::string(englishName(l)); });
        step->appeared();
        return *step;
    }
    ~AudioStepOnWorkerRig() { step.reset(); }
};

TEST(AudioSetupStepOnWorker, AppearingConfiguringAndChoosingReadTheServerOffTheMainThread) {
    AudioStepOnWorkerRig rig;
    auto& s = rig.show();
    ASSERT_TRUE(settle(rig.main, [&] { return s.state().isDriverInstalled; }));
    EXPECT_FALSE(s.state().isDriverConfigured);
    EXPECT_EQ(s.state().configureTitle, "Configurer automatiquement");
    EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "the status check";

    s.configure();
    ASSERT_TRUE(settle(rig.main, [&] { return !s.state().isConfiguring && s.state().outputs.size() == 2u; }));
    ASSERT_TRUE(settle(rig.main, [&] { return s.state().isReady; }));
    EXPECT_TRUE(s.state().showSuccess);
    EXPECT_EQ(s.state().outputs[0].name, "Built-in Audio Analog Stereo");
    EXPECT_EQ(s.state().outputs[1].name, "USB Headphones");
    EXPECT_TRUE(s.state().outputs[0].isSelected);
    EXPECT_EQ(s.state().currentOutputLine, "Sortie : Built-in Audio Analog Stereo");
    EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "the configuration and the tiles";

    s.chooseOutput(AudioDevice{rig.headphones});
    ASSERT_TRUE(settle(rig.main, [&] { return s.state().currentOutputLine == "Sortie : USB Headphones"; }));
    EXPECT_TRUE(s.state().outputs[1].isSelected);
    EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "the choice of an output";
}

}  // namespace
}  // namespace tessarine
