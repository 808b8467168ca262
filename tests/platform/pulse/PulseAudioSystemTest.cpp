/*
 * Checks the device view of a PulseAudio server: listing, names, channel counts, defaults, volume,
 * and the combined devices that are made by loading modules. Most tests change something through
 * PulseAudioSystem and then ask again, either through the same object or through pactl, which
 * shows what the server itself holds. Both fixtures start a daemon with the same devices and
 * connect a system to it; they differ in how byUID treats a missing device. Two tests run without
 * a daemon: one gives the system an unreachable server, the other only parses module argument
 * text.
 */
#include "platform/pulse/PulseAudioSystem.h"
#include "gmock/gmock.h"
#include "support/PulseAudioDaemon.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;

class PulseAudioSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
        daemon->loadTessarineDevices(48000, 2);
        pulse::PulseConnectionOptions options;
        options.server = daemon->serverAddress();
        options.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
        system = std::make_unique<PulseAudioSystem>(options);
    }

    // The first listed device with this UID.
    std::optional<AudioDeviceID> byUID(const std::string& uid) {
        // A failed listing is treated as an empty one, so it gives nullopt just as an unknown UID
        // does.
        for (auto id : system->devices().value_or(std::vector<AudioDeviceID>{}))
            if (system->deviceUID(id) == uid) return id;
        return std::nullopt;
    }
    // Asks the server through pactl and not through the class under test, so modules left behind
    // or loaded by mistake show up.
    std::string modules() { return daemon->runClient({"pactl", "list", "short", "modules"}).output; }

    // Declared before system: members are destroyed in reverse order, so the system goes while its
    // daemon still exists.
    std::unique_ptr<PulseAudioDaemon> daemon;
    std::unique_ptr<PulseAudioSystem> system;
};

TEST_F(PulseAudioSystemTest, SinksAreOutputDevicesAndSourcesInputDevicesWithoutMonitors) {
    const auto ids = system->devices();
    ASSERT_TRUE(ids);
    std::vector<std::string> uids;
    for (auto id : *ids) uids.push_back(system->deviceUID(id).value_or("?"));
    // Vector equality makes the order count: the sinks come first, then the source. A monitor such
    // as tessarine_audio.monitor would appear as an extra entry and fail the comparison.
    EXPECT_EQ(uids, (std::vector<std::string>{"tessarine_audio", "speakers", "tessarine_audio_input"}));

    const auto sink = *byUID("tessarine_audio");
    const auto source = *byUID("tessarine_audio_input");
    EXPECT_EQ(system->deviceName(sink), "Tessarine Audio");
    EXPECT_EQ(system->deviceName(source), "Tessarine Audio");
    // One element per stream, holding its channel count, so {2} is a single stereo stream. Asking
    // in the wrong direction gives an empty list, which is a different answer from the nullopt of
    // a device that is gone.
    EXPECT_EQ(system->streamConfiguration(sink, AudioScope::output), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(system->streamConfiguration(sink, AudioScope::input), (std::vector<std::uint32_t>{}));
    EXPECT_EQ(system->streamConfiguration(source, AudioScope::input), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(system->streamConfiguration(source, AudioScope::output), (std::vector<std::uint32_t>{}));
    EXPECT_FALSE(system->activeSubDevices(sink)) << "a plain sink has no sub-device list";
    EXPECT_FALSE(system->fullSubDevices(source));
}

TEST_F(PulseAudioSystemTest, DevicesThatAreGoneAnswerNothing) {
    const auto index = daemon->loadModule("module-null-sink", "sink_name=headphones");
    // The ID is taken while the sink exists and kept after its module is unloaded, so the queries
    // below use an ID that was valid a moment ago.
    const auto headphones = byUID("headphones");
    ASSERT_TRUE(headphones);
    daemon->unloadModule(index);
    EXPECT_FALSE(system->deviceUID(*headphones));
    EXPECT_FALSE(system->deviceName(*headphones));
    EXPECT_FALSE(system->streamConfiguration(*headphones, AudioScope::output));
    EXPECT_FALSE(system->deviceName(0));
}

TEST_F(PulseAudioSystemTest, ReadsAndSetsTheDefaultDevices) {
    const auto speakers = *byUID("speakers");
    const auto virtualSink = *byUID("tessarine_audio");
    const auto virtualSource = *byUID("tessarine_audio_input");
    EXPECT_EQ(system->defaultDevice(AudioScope::input), virtualSource);
    EXPECT_EQ(system->defaultDevice(AudioScope::output), speakers);

    EXPECT_EQ(system->setDefaultDevice(AudioScope::output, virtualSink), kAudioStatusOK);
    EXPECT_EQ(system->defaultDevice(AudioScope::output), virtualSink);
    // pactl confirms that the change reached the server and is not just this object's own view.
    EXPECT_NE(daemon->runClient({"pactl", "info"}).output.find("Default Sink: tessarine_audio"), std::string::npos);

    EXPECT_NE(system->setDefaultDevice(AudioScope::input, speakers), kAudioStatusOK) << "a sink is no input";
    EXPECT_NE(system->setDefaultDevice(AudioScope::output, 0x10000000 + 999), kAudioStatusOK);
    // The refused input call must leave the earlier default in place.
    EXPECT_EQ(system->defaultDevice(AudioScope::input), virtualSource);
}

TEST_F(PulseAudioSystemTest, MultiOutputDeviceIsACombineSinkOverItsSubDevices) {
    AggregateDeviceDescription description;
    description.name = "Tessarine Multi-Output";
    description.uid = "com.tessarine.multioutput.E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    description.subDeviceUIDs = {"speakers", "tessarine_audio"};
    description.masterUID = "speakers";
    // Set here and left at its default in the aggregate test below, which looks for
    // module-loopback instead of module-combine-sink.
    description.stacked = true;

    const auto created = system->createAggregateDevice(description);
    // Stops the test on failure, since the checks that follow depend on created.device.
    ASSERT_EQ(created.status, kAudioStatusOK);
    EXPECT_EQ(system->deviceName(created.device), "Tessarine Multi-Output");
    EXPECT_EQ(system->deviceUID(created.device), description.uid);
    EXPECT_EQ(system->streamConfiguration(created.device, AudioScope::output), (std::vector<std::uint32_t>{2}));
    // The IDs must come back in the order of subDeviceUIDs, speakers first.
    const std::vector<AudioDeviceID> expected{*byUID("speakers"), *byUID("tessarine_audio")};
    EXPECT_EQ(system->activeSubDevices(created.device), expected);
    EXPECT_EQ(system->fullSubDevices(created.device), expected);
    // Makes the device the default output, so that the destruction below is tried on a device in
    // that role.
    EXPECT_EQ(system->setDefaultDevice(AudioScope::output, created.device), kAudioStatusOK);

    EXPECT_EQ(system->destroyAggregateDevice(created.device), kAudioStatusOK);
    EXPECT_FALSE(byUID(description.uid));
    // Looking for the module as well as the device shows that nothing of it stays loaded in the
    // server.
    EXPECT_EQ(modules().find("module-combine-sink"), std::string::npos);
}

TEST_F(PulseAudioSystemTest, AggregateDeviceGathersItsSourcesAndGoesWithThem) {
    AggregateDeviceDescription description;
    description.name = "Tessarine Aggregate";
    description.uid = "com.tessarine.aggregate.0C247A3E-6E5F-495A-93FC-E621E1F8C36C";
    description.subDeviceUIDs = {"tessarine_audio_input"};
    description.masterUID = "tessarine_audio_input";

    const auto created = system->createAggregateDevice(description);
    ASSERT_EQ(created.status, kAudioStatusOK);
    EXPECT_EQ(system->deviceName(created.device), "Tessarine Aggregate");
    EXPECT_EQ(system->fullSubDevices(created.device), (std::vector<AudioDeviceID>{*byUID("tessarine_audio_input")}));
    // module-loopback carries a source's sound to a sink, which is how the sub-device feeds the
    // aggregate. It must be there while the device exists and be gone once it is destroyed.
    EXPECT_NE(modules().find("module-loopback"), std::string::npos);

    EXPECT_EQ(system->destroyAggregateDevice(created.device), kAudioStatusOK);
    EXPECT_FALSE(byUID(description.uid));
    EXPECT_EQ(modules().find("module-loopback"), std::string::npos);
}

TEST_F(PulseAudioSystemTest, OnlyCombinedDevicesCanBeDestroyed) {
    // Both IDs belong to existing devices, so the refusal has to come from what kind of device
    // they are, not from a failed lookup.
    EXPECT_NE(system->destroyAggregateDevice(*byUID("speakers")), kAudioStatusOK);
    EXPECT_NE(system->destroyAggregateDevice(*byUID("tessarine_audio_input")), kAudioStatusOK);
    EXPECT_TRUE(byUID("speakers"));
}

TEST_F(PulseAudioSystemTest, NamesThatCouldRewriteTheModuleArgumentsAreRefused) {
    // The whole listing is compared at the end. It carries module indexes and arguments, so a
    // module that was loaded, removed or replaced would make the text differ.
    const std::string before = modules();
    struct Case {
        std::string name, uid, sub;
    };
    // Module arguments are one line of key=value pairs separated by spaces. A UID of "x
    // slaves=speakers" put after sink_name= would therefore add a second key, and a quote in the
    // name could close the quoted description early and turn the rest into arguments.
    const Case cases[] = {
        {"Tessarine Multi-Output", "x slaves=speakers", "speakers"},
        {"Tessarine Multi-Output", "com.tessarine.multioutput.A", "speakers sink_name=evil"},
        {"Tessarine' sink_name='evil", "com.tessarine.multioutput.B", "speakers"},
        {"Tessarine\" Multi", "com.tessarine.multioutput.C", "speakers"},
        {"Tessarine Multi-Output", "", "speakers"},
        {"Tessarine Multi-Output", "com.tessarine.multioutput.D", ""},  // nothing to combine
    };
    for (const auto& c : cases) {
        AggregateDeviceDescription description;
        description.name = c.name;
        description.uid = c.uid;
        // In the last case this is a list holding one empty UID, not an empty list.
        description.subDeviceUIDs = {c.sub};
        description.stacked = true;
        EXPECT_NE(system->createAggregateDevice(description).status, kAudioStatusOK) << c.name << " / " << c.uid;
    }
    EXPECT_EQ(modules(), before);
}

TEST(PulseAudioSystem, UnreachableServerGivesNeutralAnswers) {
    pulse::PulseConnectionOptions options;
    options.server = "unix:/nonexistent/tessarine/native";
    // Construction has to succeed without a server; the failure shows only in the answers of the
    // calls.
    PulseAudioSystem system(options);
    EXPECT_FALSE(system.devices());
    EXPECT_FALSE(system.deviceName(0x10000000));
    EXPECT_FALSE(system.defaultDevice(AudioScope::input));
    EXPECT_NE(system.setDefaultDevice(AudioScope::output, 0x10000000), kAudioStatusOK);
    // The description is well formed, so the unreachable server is what makes this call fail.
    EXPECT_NE(system
                  .createAggregateDevice(
                      {"Tessarine Multi-Output", "com.tessarine.multioutput.A", {"speakers"}, "speakers", false, true})
                  .status,
              kAudioStatusOK);
}

TEST(PulseConnection, ModuleArgumentsAreReadWithTheServersQuoting) {
    // Once C++ has read the escapes, the end of the text is x='it\'s' flag. The backslash keeps
    // the inner quote in the value, giving it's, while the single quotes and the space inside the
    // double-quoted sink_properties value stay as they are.
    const std::string arguments =
        "sink_name=multi slaves=speakers,tessarine_audio sink_properties=\"device.description='A B'\" "
        "x='it\\'s' flag";
    EXPECT_EQ(pulse::moduleArgument(arguments, "sink_name"), "multi");
    EXPECT_EQ(pulse::moduleArgument(arguments, "slaves"), "speakers,tessarine_audio");
    EXPECT_EQ(pulse::moduleArgument(arguments, "sink_properties"), "device.description='A B'");
    EXPECT_EQ(pulse::moduleArgument(arguments, "x"), "it's");
    // Keys match as a whole, so sink does not find sink_name. The bare word flag has no = and so
    // yields no value.
    EXPECT_FALSE(pulse::moduleArgument(arguments, "sink"));
    EXPECT_FALSE(pulse::moduleArgument(arguments, "flag"));
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

class PulseAudioSystemDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::PulseAudioDaemon::binary()) GTEST_SKIP() << testsupport::PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<testsupport::PulseAudioDaemon>();
        daemon->loadTessarineDevices(48000, 2);
        pulse::PulseConnectionOptions options;
        options.server = daemon->serverAddress();
        options.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
        system = std::make_unique<PulseAudioSystem>(options);
    }
    AudioDeviceID byUID(const std::string& uid) {
        for (auto id : system->devices().value_or(std::vector<AudioDeviceID>{}))
            if (system->deviceUID(id) == uid) return id;
        // Marks the test as failed but returns 0 so that it goes on, which lets callers use the
        // result without unwrapping an optional.
        ADD_FAILURE() << "no device " << uid;
        return 0;
    }

    std::unique_ptr<testsupport::PulseAudioDaemon> daemon;
    std::unique_ptr<PulseAudioSystem> system;
};

TEST_F(PulseAudioSystemDevicesTest, CombinedDevicesAreKnownByTheirModuleNotTheirName) {
    // The descriptions are chosen to mislead: "Multichannel Interface" is a plain null sink, while
    // "Living Room" is a combine sink loaded directly, without createAggregateDevice().
    daemon->loadModule("module-null-sink",
                       "sink_name=interface sink_properties=\"device.description='Multichannel Interface'\"");
    daemon->loadModule("module-combine-sink",
                       "sink_name=by_hand slaves=speakers,interface "
                       "sink_properties=\"device.description='Living Room'\"");
    AggregateDeviceDescription aggregate;
    aggregate.name = "Tessarine Aggregate";
    aggregate.uid = "com.tessarine.aggregate.X";
    aggregate.subDeviceUIDs = {"tessarine_audio_input"};
    ASSERT_EQ(system->createAggregateDevice(aggregate).status, kAudioStatusOK);

    EXPECT_FALSE(system->isCombinedDevice(byUID("interface")));
    EXPECT_FALSE(system->isCombinedDevice(byUID("speakers")));
    EXPECT_FALSE(system->isCombinedDevice(byUID("tessarine_audio_input")));
    EXPECT_TRUE(system->isCombinedDevice(byUID("by_hand")));
    EXPECT_TRUE(system->isCombinedDevice(byUID("com.tessarine.aggregate.X")));
    // An ID with no device behind it is answered with a plain false.
    EXPECT_FALSE(system->isCombinedDevice(0x10000000 + 999));
}

TEST_F(PulseAudioSystemDevicesTest, SetsAnOutputsVolumeAsAShareOfTheNormalVolume) {
    const auto speakers = byUID("speakers");
    // PulseAudio's normal volume is 65536 steps: 0.55 x 65536 = 36044.8, which has to be rounded
    // to 36045. Cutting off the fraction would give 36044 and fail the match.
    EXPECT_EQ(system->setOutputVolume(speakers, 0.55), kAudioStatusOK);
    EXPECT_THAT(daemon->runClient({"pactl", "get-sink-volume", "speakers"}).output,
                ::testing::HasSubstr("front-left: 36045 /  55%"));
    EXPECT_EQ(system->setOutputVolume(speakers, 0.0), kAudioStatusOK);
    EXPECT_THAT(daemon->runClient({"pactl", "get-sink-volume", "speakers"}).output,
                ::testing::HasSubstr("front-left: 0 /   0%"));

    // Values just below 0 and just above 1, and NaN, which compares false with any bound: a test
    // written as v < 0 || v > 1 would let it through.
    for (double refused : {-0.1, 1.01, std::nan("")})
        EXPECT_NE(system->setOutputVolume(speakers, refused), kAudioStatusOK) << refused;
    EXPECT_NE(system->setOutputVolume(byUID("tessarine_audio_input"), 0.5), kAudioStatusOK) << "an input";
}

}  // namespace
}  // namespace tessarine
