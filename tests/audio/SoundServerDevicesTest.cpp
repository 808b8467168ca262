// The sound server's devices as the audio manager's worker reads them: the
// choice of the real outputs and of the output to route to.

#include "audio/SoundServerDevices.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeProcessRunner;
using testing::FakeVirtualAudioDriver;
using testing::InMemoryAudioSystem;
using ::testing::ElementsAre;

// A machine with speakers, headphones, a microphone and the virtual device.
struct ServerRig {
    // Members are built in the order they are declared, so the system exists before the driver and
    // `devices` that use it, and before the add calls below fill it. The speakers are added first,
    // which makes them the first output in the lists.
    InMemoryAudioSystem system;
    FakeVirtualAudioDriver driver{system};
    FakeProcessRunner processes;
    CapturingLog log;
    SoundServerDevices devices{system, driver, processes, log};

    AudioDeviceID speakers = system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = system.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");
    AudioDeviceID microphone = system.addInputDevice("Built-in Audio Microphone", "alsa_input.analog-stereo");
    AudioDeviceID virtualSink = system.addOutputDevice("Tessarine Audio", "tessarine_audio");
    AudioDeviceID virtualSource = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");

    ServerRig() {
        // Set in the constructor body, once both devices have their ids.
        system.setDefault(AudioScope::output, speakers);
        system.setDefault(AudioScope::input, microphone);
    }
    AudioDeviceID addCombined(const std::string& name, const std::string& uid, std::vector<AudioDeviceID> subs) {
        InMemoryAudioSystem::Device d;
        d.name = name;
        d.uid = uid;
        // The braces make a vector with one element of value 2, not one with two elements.
        d.outputStreams = std::vector<std::uint32_t>{2};
        // The active and the full list are the same, as for a combined device with no part
        // missing.
        d.activeSubDevices = subs;
        d.fullSubDevices = subs;
        d.isAggregate = true;
        return system.addDevice(d);
    }
};

TEST(SoundServerDevices, RealOutputsLeaveOutOurDevicesLoopbacksAndInputsButNotANameWithMulti) {
    ServerRig rig;
    // The name starts with "Multi" but the device is a single one, so a test on the name alone
    // would wrongly drop it.
    const auto interface = rig.system.addOutputDevice("Multichannel Interface", "alsa_output.multichannel");
    rig.system.addOutputDevice("BlackHole 2ch", "blackhole");
    rig.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.X", {rig.speakers, rig.virtualSink});
    rig.addCombined("Studio", "studio", {rig.speakers, rig.headphones});

    // ElementsAre checks the order as well: the outputs come as they were added. "Studio" is left
    // out although nothing in its name says it combines others and both its parts are real.
    EXPECT_THAT(rig.devices.realOutputDevices(),
                ElementsAre(AudioDevice{rig.speakers}, AudioDevice{rig.headphones}, AudioDevice{interface}));
    EXPECT_FALSE(isAggregateOrMultiOutput(rig.system, interface));
}

TEST(SoundServerDevices, FallbackOutputIsTheDefaultElseABuiltInOutputElseAnyRealOne) {
    {
        ServerRig rig;
        // A real default wins over the built-in speakers, even though those come first.
        rig.system.setDefault(AudioScope::output, rig.headphones);
        EXPECT_EQ(rig.devices.fallbackOutputDevice(), rig.headphones);
    }
    {
        ServerRig rig;
        const auto multi =
            rig.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.X", {rig.headphones, rig.virtualSink});
        // The multi-output plays to the headphones, yet the answer is the speakers: a default that
        // is one of our devices is passed over, not looked into.
        rig.system.setDefault(AudioScope::output, multi);
        EXPECT_EQ(rig.devices.fallbackOutputDevice(), rig.speakers) << "the first built-in output";
        rig.system.setDefault(AudioScope::output, rig.virtualSink);
        EXPECT_EQ(rig.devices.fallbackOutputDevice(), rig.speakers);
    }
    {
        ServerRig rig;
        rig.system.removeDevice(rig.speakers);
        // With the default unreadable and the built-in output removed, both earlier choices are
        // gone and the headphones are what remains.
        rig.system.setDefaultReadable(AudioScope::output, false);
        EXPECT_EQ(rig.devices.fallbackOutputDevice(), rig.headphones) << "any real output";
        rig.system.removeDevice(rig.headphones);
        // The virtual sink is still there but is no place to route to, so the result is empty and
        // callers must allow for that.
        EXPECT_FALSE(rig.devices.fallbackOutputDevice());
    }
}

}  // namespace
}  // namespace tessarine
