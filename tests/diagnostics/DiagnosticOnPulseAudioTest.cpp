// The diagnostic on a real sound server: a private PulseAudio daemon with
// the learner's speakers and no virtual device. The configuration folder is
// a temporary XDG home; the sound server's restart is recorded, never run.
// The manager's calls run on the operation queue's worker, as in the program.

#include "diagnostics/DiagnosticViewModel.h"

#include "audio/TessarineAudioManager.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "support/DiagnosticRig.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "support/WatchedAudioRig.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;
using testsupport::settle;

// Runs `action` with a completion and the main queue until it has ended.
bool finish(testing::ManualMainQueue& main, const std::function<void(std::function<void()>)>& action) {
    auto done = std::make_shared<bool>(false);
    action([done] { *done = true; });
    return settle(main, [done] { return *done; });
}

TEST(DiagnosticOnPulseAudio, InstallingTheDriverAndRoutingMakeTheFirstTwoStepsPass) {
    if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
    testsupport::TempXdgHome xdg;
    PulseAudioDaemon daemon;
    daemon.loadModule("module-null-sink",
                      "sink_name=speakers sink_properties=\"device.description='Built-in Audio Analog Stereo'\"");
    daemon.setDefaultSink("speakers");
    const auto systemScript = xdg.root() / "system-default.pa";
    std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";

    testsupport::DiagnosticRig fakes;  // speech, machine facts, clipboard, queue
    fakes.processes.install("pulseaudio");
    pulse::PulseConnectionOptions connection;
    connection.server = daemon.serverAddress();
    connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
    PulseAudioSystem system(connection);
    PulseVirtualAudioDriver driver(fakes.processes, connection, systemScript);
    AudioOperationQueue operations(fakes.main);
    TessarineAudioManager manager(system, driver, fakes.processes, operations, fakes.notifications, fakes.defaults,
                                  fakes.main, fakes.log);
    DiagnosticViewModel model(DiagnosticDependencies{
        manager, driver, fakes.speech, fakes.systemInformation, fakes.machine, fakes.build, fakes.clipboard, fakes.urls,
        fakes.defaults, fakes.main, DiagnosticDependencies::existsOnDisk, ""});

    ASSERT_TRUE(finish(fakes.main, [&](auto done) { model.runAll(done); }));
    ASSERT_EQ(model.state().driverStep.status, DiagnosticStatus::failed);
    EXPECT_EQ(model.state().driverStep.autoFixLabel, "Installer le driver");
    EXPECT_EQ(model.state().audioMidiStep.status, DiagnosticStatus::failed);  // no virtual device yet

    ASSERT_TRUE(finish(fakes.main, [&](auto done) { model.installDriverFix(done); }));
    EXPECT_EQ(model.state().driverStep.status, DiagnosticStatus::success)
        << model.state().driverStep.details.value_or("") << "\n"
        << daemon.log();
    EXPECT_TRUE(std::filesystem::exists(driver.fragmentPath(SoundServerKind::pulseAudio)));

    model.checkAudioMidi();
    EXPECT_EQ(model.state().audioMidiStep.status, DiagnosticStatus::checking);  // until the reading is back
    ASSERT_TRUE(settle(fakes.main, [&] { return model.state().audioMidiStep.status != DiagnosticStatus::checking; }));
    ASSERT_EQ(model.state().audioMidiStep.autoFixLabel, "Créer le Multi-Output");
    ASSERT_TRUE(finish(fakes.main, [&](auto done) { model.fixAudioMidi(done); }));
    const auto& audio = model.state().audioMidiStep;
    EXPECT_EQ(audio.status, DiagnosticStatus::success) << audio.details.value_or("") << "\n" << daemon.log();
    EXPECT_EQ(audio.details,
              "Configuration audio correcte. Tessarine Audio est configuré comme entrée et le Multi-Output comme "
              "sortie.");
    const auto input = system.defaultDevice(AudioScope::input);
    ASSERT_TRUE(input);
    EXPECT_EQ(system.deviceName(*input), "Tessarine Audio");

    // The routing goes again, as at the program's exit.
    ASSERT_TRUE(
        finish(fakes.main, [&](auto done) { manager.disableRouting([done](std::optional<DriverError>) { done(); }); }));
    EXPECT_FALSE(manager.isRoutedAsDefaultOutput());
}

}  // namespace
}  // namespace tessarine
