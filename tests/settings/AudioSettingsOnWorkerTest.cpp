// The troubleshooting tab's routing switch over the audio manager as the
// program runs it, its calls on the operation queue's worker, over doubles
// that note every call made on the main thread: on through the manager's
// fallback output (none chosen yet), then off, without a call to the server
// on the main thread.

#include "settings/AudioSettingsViewModel.h"

#include "support/WatchedAudioRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using testsupport::settle;

TEST(AudioSettingsOnWorker, TheRoutingSwitchReadsAndChangesTheServerOffTheMainThread) {
    testsupport::WatchedAudioRig rig;
    // The capture stops at once when the devices change under it.
    auto stopper =
        rig.notifications.addObserver(TessarineAudioManager::kDeviceChangedNotification, [&](const Notification& n) {
            if (n.objectString() == "stop") rig.notifications.post(TessarineAudioManager::kCaptureStoppedNotification);
        });
    AudioSettingsViewModel tab(rig.m(), {});
    rig.graph.setDefault(AudioScope::output, rig.headphones);

    tab.toggleRouting();
    EXPECT_TRUE(tab.state().isToggling);
    ASSERT_TRUE(settle(rig.main, [&] { return !tab.state().isToggling; }));
    EXPECT_FALSE(tab.state().errorMessage) << tab.state().errorMessage.value_or("");
    EXPECT_TRUE(tab.state().isRoutingEnabled);
    // The fallback is the default output.
    const auto& subs = rig.graph.createdDescriptions();
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(subs.back().masterUID, "alsa_output.usb-headphones");

    tab.toggleRouting();
    ASSERT_TRUE(settle(rig.main, [&] { return !tab.state().isToggling; }));
    EXPECT_FALSE(tab.state().isRoutingEnabled);
    EXPECT_EQ(rig.graph.defaultDevice(AudioScope::output), rig.headphones);
    EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "calls made on the main thread";
}

}  // namespace
}  // namespace tessarine
