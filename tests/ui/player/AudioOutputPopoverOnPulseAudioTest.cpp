// The audio-output popover over the real audio manager on a private
// PulseAudio daemon: right after the launch's audio calls, opening the
// popover lists the learner's real outputs without the refresh button.

#include "audio/TessarineAudioManager.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "player/AudioOutputPopoverViewModel.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "support/PulseProtocolServer.h"
#include "ui/QtTestApplication.h"
#include "ui/player/AudioOutputPopoverView.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;

TEST(AudioOutputPopoverOnPulseAudio, OpeningItAfterTheLaunchListsTheRealOutputs) {
    if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
    uitest::application();
    PulseAudioDaemon daemon;
    daemon.loadModule("module-null-sink",
                      "sink_name=speakers sink_properties=\"device.description='Built-in Audio Analog Stereo'\"");
    daemon.loadModule("module-null-sink", "sink_name=hdmi sink_properties=\"device.description='HDMI Output'\"");
    daemon.setDefaultSink("speakers");

    testsupport::TempXdgHome xdg;
    const auto systemScript = xdg.root() / "system-default.pa";
    std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
    testing::FakeProcessRunner processes;
    processes.install("pulseaudio");
    testing::ManualMainQueue queue;
    AudioOperationQueue operations{queue, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    pulse::PulseConnectionOptions connection;
    connection.server = daemon.serverAddress();
    connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
    PulseAudioSystem audioSystem(connection);
    PulseVirtualAudioDriver driver(processes, connection, systemScript);
    TessarineAudioManager manager(audioSystem, driver, processes, operations, notifications, defaults, queue, log);

    // The launch's audio calls: the check for an automatic activation.
    bool checked = false;
    manager.checkAutoActivation([&](AutoActivationResult) { checked = true; });
    for (int i = 0; i < 20 && !checked; ++i) {
        queue.advance(seconds(1));
        uitest::processEvents();
    }
    ASSERT_TRUE(checked);

    AudioOutputPopoverViewModel model(manager, queue);
    ui::AudioOutputPopoverView view(model);
    // The launch's calls leave the manager's device list empty: only the
    // popover's own refresh on opening fills it.
    EXPECT_TRUE(view.deviceRows().empty());
    view.show();
    uitest::processEvents();
    queue.advance(AudioOutputPopoverViewModel::kRefreshDelay);
    uitest::processEvents();

    std::vector<std::string> names;
    for (const auto* row : view.deviceRows()) names.push_back(row->row().name);
    EXPECT_EQ(names, (std::vector<std::string>{"Built-in Audio Analog Stereo", "HDMI Output"}));
}

}  // namespace
}  // namespace tessarine
