// The assistant's audio step on a real sound server: a private PulseAudio
// daemon with the virtual device and the learner's speakers, the audio
// manager's calls on the operation queue's worker as in the program. The
// step shows the status the server holds, configures the routing and names
// the outputs as the server does.

#include "onboarding/AudioSetupStepViewModel.h"

#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "support/OnboardingRig.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "support/WatchedAudioRig.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;
using testsupport::settle;

TEST(AudioSetupStepOnPulseAudio, ShowsTheServersStatusConfiguresAndNamesTheOutputs) {
    if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
    testsupport::TempXdgHome xdg;
    PulseAudioDaemon daemon;
    daemon.loadTessarineDevices();

    testsupport::OnboardingRig fakes;  // queue, settings, log, notifications
    pulse::PulseConnectionOptions connection;
    connection.server = daemon.serverAddress();
    connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
    PulseAudioSystem system(connection);
    PulseVirtualAudioDriver driver(fakes.processes, connection, xdg.root() / "system-default.pa");
    AudioOperationQueue operations(fakes.queue);
    TessarineAudioManager manager(system, driver, fakes.processes, operations, fakes.notifications, fakes.defaults,
                                  fakes.queue, fakes.log);
    AudioSetupStepViewModel step(manager, fakes.queue, [](Language l) { return std::string(englishName(l)); });

    step.appeared();
    ASSERT_TRUE(settle(fakes.queue, [&] { return step.state().isDriverInstalled; })) << daemon.log();
    EXPECT_FALSE(step.state().isDriverConfigured);
    EXPECT_EQ(step.state().statusCapsule, "À configurer");
    EXPECT_EQ(step.state().configureTitle, "Configurer automatiquement");

    step.configure();
    ASSERT_TRUE(settle(fakes.queue, [&] { return !step.state().isConfiguring && step.state().isReady; }))
        << step.state().errorMessage << "\n"
        << daemon.log();
    ASSERT_TRUE(settle(fakes.queue, [&] { return !step.state().outputs.empty(); }));
    EXPECT_EQ(step.state().statusCapsule, "Prêt");
    ASSERT_EQ(step.state().outputs.size(), 1u);
    EXPECT_EQ(step.state().outputs[0].name, "Speakers");
    EXPECT_TRUE(step.state().outputs[0].isSelected);
    EXPECT_EQ(step.state().currentOutputLine, "Sortie : Speakers");

    // The devices go again, as at the program's exit.
    bool restored = false;
    manager.restoreOriginalAudioDevice([&] { restored = true; });
    ASSERT_TRUE(settle(fakes.queue, [&] { return restored; }));
}

}  // namespace
}  // namespace tessarine
