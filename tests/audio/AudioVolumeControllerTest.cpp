/*
 * Runs the volume controller against an in-memory audio system and a manually advanced queue, then
 * checks which device received which volume and what was logged. Requests go through a shared
 * operation queue, so a result can be read only after the clock has been advanced. The cases cover
 * the percent conversion, the choice of target device behind a multi-output or virtual default,
 * the fallback and failure paths, and the order of queued changes.
 */
#include "audio/AudioVolumeController.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::InMemoryAudioSystem;
using testing::ManualMainQueue;
using VolumeChanges = std::vector<std::pair<AudioDeviceID, double>>;

// Declaration order matters: the operation queue is built on `main`, and the controller on the
// three members before it, so `volume` comes last and is destroyed first.
struct VolumeRig {
    InMemoryAudioSystem system;
    ManualMainQueue main;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    CapturingLog log;
    AudioVolumeController volume{system, operations, log};

    // The callback writes to a local, so it has to run before this returns. Advancing one second
    // gives it time, and the check also proves that completion is reported when the change fails.
    void set(float value) {
        bool done = false;
        volume.setVolume(value, [&] { done = true; });
        main.advance(seconds(1));
        EXPECT_TRUE(done);
    }
    // The same list serves as active and full sub-devices, so the tests don't depend on which of
    // the two is read.
    AudioDeviceID combined(const std::string& name, std::vector<AudioDeviceID> subs) {
        InMemoryAudioSystem::Device d;
        d.name = name;
        d.uid = name;
        d.outputStreams = std::vector<std::uint32_t>{2};
        d.activeSubDevices = subs;
        d.fullSubDevices = subs;
        d.isAggregate = true;
        return system.addDevice(d);
    }
};

TEST(AudioVolumeController, PercentIsTruncatedAfterClampingAndNaNIsSilence) {
    struct Case {
        float volume;
        int percent;
    };
    // 0.555 gives 55.5 and then 55, where rounding would give 56. NaN needs its own rule, since it
    // compares false with both bounds and has no defined conversion to int.
    const Case cases[] = {{0.555f, 55},
                          {0.999f, 99},
                          {1.0f, 100},
                          {0.0f, 0},
                          {-0.5f, 0},
                          {1.7f, 100},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {std::numeric_limits<float>::infinity(), 100}};
    for (const auto& c : cases) EXPECT_EQ(AudioVolumeController::percentFor(c.volume), c.percent) << c.volume;
}

TEST(AudioVolumeController, AnOrdinaryOutputGetsTheVolumeItself) {
    VolumeRig rig;
    const auto speakers = rig.system.addOutputDevice("Speakers", "speakers");
    rig.system.setDefault(AudioScope::output, speakers);
    rig.set(0.555f);
    // The device gets the truncated percent as a fraction, 0.55, not the 0.555 asked for.
    EXPECT_EQ(rig.system.volumeChanges(), (VolumeChanges{{speakers, 0.55}}));
    EXPECT_TRUE(rig.system.defaultChanges().empty());
    EXPECT_EQ(rig.log.lines(), (std::vector<std::string>{"🔊 Volume set to 55%"}));
}

TEST(AudioVolumeController, BehindTheMultiOutputTheRealOutputGetsTheVolumeAndTheDefaultStays) {
    VolumeRig rig;
    rig.system.addOutputDevice("BlackHole 2ch", "blackhole");
    const auto first = rig.system.addOutputDevice("HDMI Output", "hdmi");
    const auto headphones = rig.system.addOutputDevice("USB Headphones", "usb");
    const auto virtualSink = rig.system.addOutputDevice("Tessarine Audio", "tessarine_audio");
    // The virtual sink is listed first, so simply taking the first sub-device would pick the wrong
    // one.
    const auto multi = rig.combined("Tessarine Multi-Output", {virtualSink, headphones});
    rig.system.setDefault(AudioScope::output, multi);

    rig.set(0.3f);
    EXPECT_EQ(rig.system.volumeChanges(), (VolumeChanges{{headphones, 0.3}})) << "not the first physical one";
    EXPECT_TRUE(rig.system.defaultChanges().empty());
    EXPECT_EQ(rig.log.lines(),
              (std::vector<std::string>{"🔊 Volume set to 30% on USB Headphones behind Tessarine Multi-Output"}));

    // The virtual device chosen directly: the first physical output, never
    // the loopback product.
    rig.system.setDefault(AudioScope::output, virtualSink);
    rig.set(0.8f);
    EXPECT_EQ(rig.system.volumeChanges().back(), (std::pair<AudioDeviceID, double>{first, 0.8}));
}

TEST(AudioVolumeController, WithoutAPhysicalOutputTheDefaultGetsItAndFailuresAreOnlyLogged) {
    VolumeRig rig;
    const auto virtualSink = rig.system.addOutputDevice("Tessarine Audio", "tessarine_audio");
    const auto multi = rig.combined("Tessarine Multi-Output", {virtualSink});
    rig.system.setDefault(AudioScope::output, multi);
    rig.set(0.5f);
    EXPECT_EQ(rig.system.volumeChanges(), (VolumeChanges{{multi, 0.5}}));
    EXPECT_TRUE(
        rig.log.contains("⚠️ No physical output device found, setting the volume of Tessarine Multi-Output"));

    // A failing status changes only the log: `set` still sees its callback run.
    rig.system.setVolumeStatus(17);
    rig.set(0.5f);
    EXPECT_TRUE(rig.log.contains("⚠️ Could not set the volume of Tessarine Multi-Output (status: 17)"));

    rig.system.setDefaultReadable(AudioScope::output, false);
    rig.log.clear();
    rig.set(0.5f);
    EXPECT_EQ(rig.log.lines(), (std::vector<std::string>{"⚠️ Could not get current output device"}));
}

TEST(AudioVolumeController, ChangesApplyInTheOrderTheyWereMade) {
    VolumeRig rig;
    const auto speakers = rig.system.addOutputDevice("Speakers", "speakers");
    rig.system.setDefault(AudioScope::output, speakers);
    // Nothing runs the queue between these calls, so all three are outstanding together. Each must
    // still reach the device, with none merged into the last.
    for (float v : {0.1f, 0.2f, 0.9f}) rig.volume.setVolume(v);
    rig.main.advance(seconds(1));
    EXPECT_EQ(rig.system.volumeChanges(), (VolumeChanges{{speakers, 0.1}, {speakers, 0.2}, {speakers, 0.9}}));
}

}  // namespace
}  // namespace tessarine
