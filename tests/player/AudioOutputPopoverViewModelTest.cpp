// The audio-output popover over the audio manager on an in-memory device
// graph and the manual main queue: the icon rule, the device rows, the
// routing switch and the device choice with their busy flag and errors.

#include "player/AudioOutputPopoverViewModel.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeProcessRunner;
using testing::FakeVirtualAudioDriver;
using testing::InMemoryAudioSystem;
using testing::ManualMainQueue;

// The order of the rules matters for names that fit several. "Bluetooth Headphones" also contains
// the word that gives "USB Headphones" its icon, but the wireless rule comes first. A name that
// fits no rule, the empty one included, gets the loudspeaker.
TEST(AudioOutputIconName, PicksTheFirstRuleWhoseWordTheNameContains) {
    const std::pair<const char*, const char*> cases[] = {
        {"AirPods Pro", "airpodspro"},
        {"Casque Bluetooth", "wave.3.right"},
        {"Bluetooth Headphones", "wave.3.right"},
        {"Wireless Speaker", "wave.3.right"},
        {"USB Headphones", "headphones"},
        {"Écouteurs externes", "headphones"},
        {"LG TV", "tv"},
        {"Studio Display", "tv"},
        {"GM204 High Definition Audio Controller Digital Stereo (HDMI)", "tv"},
        {"Artvox Monitor", "tv"},  // merely "tv" in a row
        {"MacBook Pro Speakers", "laptopcomputer.and.arrow.down"},
        {"Built-in Output", "laptopcomputer.and.arrow.down"},
        {"Built-in Audio Analog Stereo", "laptopcomputer.and.arrow.down"},
        {"Internal Speakers", "laptopcomputer.and.arrow.down"},
        {"Scarlett 2i2 USB", "hifispeaker.fill"},
        {"", "hifispeaker.fill"},
    };
    for (const auto& [name, symbol] : cases) EXPECT_EQ(audioOutputIconName(name), symbol) << name;
}

// Members are built in the order of their declaration and destroyed in reverse. The manager takes
// references to those above it, so it has to stay below them; moving it up would hand it objects
// that do not exist yet.
struct Rig {
    InMemoryAudioSystem system;
    FakeVirtualAudioDriver driver{system};
    FakeProcessRunner processes;
    ManualMainQueue main;
    // With blocking calls made on the calling thread, advancing the main queue is all a test needs
    // to finish an operation.
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    CapturingLog log;
    TessarineAudioManager manager{system, driver, processes, operations, notifications, defaults, main, log};
    AudioDeviceID speakers = system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = system.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");

    // The driver counts as installed through its pair of devices, one output and one input.
    // Passing false leaves both out. This body runs after the member initialisers, so the
    // speakers' id is already valid here.
    explicit Rig(bool withDriver = true) {
        system.setDefault(AudioScope::output, speakers);
        if (withDriver) {
            system.addOutputDevice("Tessarine Audio", "tessarine_audio");
            system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
        }
    }
    // Thirty seconds of the manual queue's time, not of real waiting; enough for the delayed steps
    // of a change to run out.
    void settle() { main.advance(seconds(30)); }
};

// Marks the selected row with " *", so that one comparison checks the names, their order and the
// selection together.
std::vector<std::string> namesOf(const AudioOutputPopoverViewModel::State& s) {
    std::vector<std::string> out;
    for (const auto& row : s.devices) out.push_back(row.name + (row.isSelected ? " *" : ""));
    return out;
}

TEST(AudioOutputPopoverViewModel, RefreshesTheDevicesATenthOfASecondAfterBeingShown) {
    Rig rig;
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    EXPECT_TRUE(model.state().devices.empty());
    model.shown();
    // The two advances stop at 0.09 and 0.11 seconds, on either side of the tenth, so the test
    // does not depend on landing exactly on the deadline.
    rig.main.advance(seconds(0.09));
    EXPECT_TRUE(model.state().devices.empty());
    rig.main.advance(seconds(0.02));
    // The "Tessarine Audio" output exists in the rig but gets no row: the list offers real outputs
    // only.
    EXPECT_EQ(namesOf(model.state()), (std::vector<std::string>{"Built-in Audio Analog Stereo *", "USB Headphones"}));
    EXPECT_EQ(model.state().devices[0].iconName, "laptopcomputer.and.arrow.down");
    EXPECT_EQ(model.state().devices[1].iconName, "headphones");
    EXPECT_FALSE(model.state().isRoutingEnabled);
    EXPECT_EQ(model.state().routingDetail, "Activer pour capturer l'audio système");
    EXPECT_TRUE(model.state().isDriverInstalled);
}

TEST(AudioOutputPopoverViewModel, RoutingOnAndOffIsBusyUntilTheManagerIsDone) {
    Rig rig;
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    // A direct refresh publishes the devices at once, without the delay that follows shown().
    model.refresh();
    std::vector<bool> busy;
    auto watch = model.observe([&](const auto& s) { busy.push_back(s.isChangingDevice); });

    model.setRoutingEnabled(true);
    EXPECT_TRUE(model.state().isChangingDevice);
    // Whether this call was really ignored shows only after settling: the star must still be on
    // the speakers, and routing must be on despite the second call.
    model.chooseDevice(AudioDevice{rig.headphones});  // ignored while busy
    model.setRoutingEnabled(false);                   // ignored while busy
    rig.settle();
    EXPECT_FALSE(model.state().isChangingDevice);
    EXPECT_FALSE(model.state().errorMessage.has_value()) << model.state().errorMessage.value_or("");
    EXPECT_TRUE(model.state().isRoutingEnabled);
    EXPECT_EQ(model.state().routingDetail, "Capture audio activée");
    // While routing is on, the selected row is still the real output, not the virtual device.
    EXPECT_EQ(namesOf(model.state()), (std::vector<std::string>{"Built-in Audio Analog Stereo *", "USB Headphones"}));
    // The first notification is already busy, so observing does not replay the idle state. Only
    // the two ends are checked, since states published in between may repeat a value.
    EXPECT_EQ(busy.front(), true);
    EXPECT_EQ(busy.back(), false);

    model.setRoutingEnabled(false);
    EXPECT_TRUE(model.state().isChangingDevice);
    rig.settle();
    EXPECT_FALSE(model.state().isChangingDevice);
    EXPECT_FALSE(model.state().isRoutingEnabled);
}

TEST(AudioOutputPopoverViewModel, RoutingWithoutAnyOutputFailsBeforeTheManagerIsAsked) {
    Rig rig;
    rig.system.removeDevice(rig.speakers);
    rig.system.removeDevice(rig.headphones);
    // The driver's own output is still in the graph at this point, and it must not count as an
    // output to route to.
    rig.system.setDefault(AudioScope::output, std::nullopt);
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    model.refresh();
    EXPECT_TRUE(model.state().devices.empty());
    // Counted after the refresh, so that lines logged by the refresh itself cannot disturb the
    // comparison.
    const auto before = rig.log.lines().size();
    model.setRoutingEnabled(true);
    rig.settle();
    EXPECT_EQ(model.state().errorMessage, "Aucun périphérique de sortie audio trouvé");
    EXPECT_FALSE(model.state().isRoutingEnabled) << "the switch stays off";
    EXPECT_FALSE(model.state().isChangingDevice);
    EXPECT_EQ(rig.log.lines().size(), before) << "the manager did nothing";
}

// With no output chosen, the switch routes to the first real output there
// now, not to one of the list published at the last refresh.
TEST(AudioOutputPopoverViewModel, RoutingWithoutAChosenOutputTakesAFreshListOfOutputs) {
    Rig rig;
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    ASSERT_TRUE(model.state().devices.empty()) << "nothing published yet";
    // Both assertions guard the premise. If the manager already had an output, the switch could
    // succeed without looking for one and the test would prove nothing.
    ASSERT_FALSE(rig.manager.selectedRealOutputDevice());
    model.setRoutingEnabled(true);
    rig.settle();
    EXPECT_FALSE(model.state().errorMessage.has_value()) << model.state().errorMessage.value_or("");
    EXPECT_TRUE(model.state().isRoutingEnabled);
}

TEST(AudioOutputPopoverViewModel, WithoutTheDriverRoutingCanBeTriedAndItsFailureIsShown) {
    Rig rig(false);
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    model.refresh();
    EXPECT_FALSE(model.state().isDriverInstalled);
    // A missing driver does not block the switch in the model. The request reaches the manager,
    // and its error comes back as the message.
    model.setRoutingEnabled(true);
    rig.settle();
    // Must stop the test here when no message came, because the next line dereferences it.
    ASSERT_TRUE(model.state().errorMessage.has_value());
    EXPECT_EQ(*model.state().errorMessage, DriverError::notInstalled().description());
    EXPECT_FALSE(model.state().isChangingDevice);

    // The next change clears the error when it starts.
    model.chooseDevice(AudioDevice{rig.headphones});
    // Checked before settling, which shows that the error goes away when the change starts and not
    // when it succeeds.
    EXPECT_FALSE(model.state().errorMessage.has_value());
    rig.settle();
    // Choosing a real output works without the driver; only routing needs it.
    EXPECT_EQ(namesOf(model.state()), (std::vector<std::string>{"Built-in Audio Analog Stereo", "USB Headphones *"}));
}

TEST(AudioOutputPopoverViewModel, TheSelectedRowIgnoresClicksAndKeepsAnEarlierError) {
    Rig rig(false);
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    model.refresh();
    model.setRoutingEnabled(true);
    rig.settle();
    ASSERT_TRUE(model.state().errorMessage.has_value());
    // The speakers are the default output, so their row is already selected. The call returns
    // before it sets the busy flag or clears the error, unlike a click on the headphones.
    model.chooseDevice(AudioDevice{rig.speakers});
    EXPECT_FALSE(model.state().isChangingDevice);
    EXPECT_TRUE(model.state().errorMessage.has_value());
}

TEST(AudioOutputPopoverViewModel, AFailedDeviceChoiceShowsTheError) {
    Rig rig;
    AudioOutputPopoverViewModel model(rig.manager, rig.main);
    model.refresh();
    // Makes the in-memory system refuse a new default output. It is set after the rig and the
    // refresh, so only the choice below meets the failure.
    rig.system.setSetDefaultStatus(-1);
    model.chooseDevice(AudioDevice{rig.headphones});
    rig.settle();
    EXPECT_TRUE(model.state().errorMessage.has_value());
    EXPECT_FALSE(model.state().isChangingDevice);
}

TEST(AudioOutputPopoverViewModel, AChangeThatEndsAfterThePopoverClosedIsHarmless) {
    Rig rig;
    // Held by pointer so that the test can destroy the model in the middle of a change, while the
    // rig and its queue live on.
    auto model = std::make_unique<AudioOutputPopoverViewModel>(rig.manager, rig.main);
    model->refresh();
    model->setRoutingEnabled(true);
    // The change is still pending here. Settling then runs its completion with the model gone, so
    // that completion must not touch the model.
    model.reset();
    rig.settle();
    EXPECT_TRUE(rig.manager.isTessarineRoutingEnabled()) << "the manager finished the change";
}

}  // namespace
}  // namespace tessarine
