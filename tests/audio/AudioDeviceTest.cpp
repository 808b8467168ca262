/*
 * Checks the free functions that read devices from the audio system, and the router's test for the
 * product's presence, against an in-memory system. Each test fills its own system, so nothing is
 * shared between them. Two themes run through them: properties that cannot be read turn into
 * neutral values instead of errors, and being present by name is a weaker statement than having an
 * input to record from.
 */
#include "audio/AudioDevice.h"
#include "audio/AudioRouter.h"
#include "platform/testing/InMemoryAudioSystem.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tessarine {
namespace {

using testing::InMemoryAudioSystem;

TEST(AudioDevice, EmptySystemHasNoDevicesAndNoVirtualDevice) {
    InMemoryAudioSystem system;
    EXPECT_TRUE(allAudioDevices(system).empty());
    EXPECT_FALSE(AudioRouter::isVirtualDevicePresent(system));
    EXPECT_FALSE(findVirtualInputDevice(system).has_value());
}

TEST(AudioDevice, UnreadableDeviceListCountsAsEmpty) {
    InMemoryAudioSystem system;
    system.addInputOutputDevice("Tessarine Audio", "tessarine_audio");
    // The device is still there, but the list cannot be read. Callers get the same answers as from
    // a system without devices.
    system.setDeviceListReadable(false);
    EXPECT_TRUE(allAudioDevices(system).empty());
    EXPECT_FALSE(AudioRouter::isVirtualDevicePresent(system));
    EXPECT_FALSE(findVirtualInputDevice(system).has_value());
}

TEST(AudioDevice, ListsDevicesInTheSystemOrder) {
    InMemoryAudioSystem system;
    const auto a = system.addOutputDevice("Speakers", "speakers");
    const auto b = system.addInputDevice("Microphone", "mic");
    const auto c = system.addInputOutputDevice("Tessarine Audio", "tessarine_audio");
    EXPECT_EQ(allAudioDevices(system), (std::vector<AudioDeviceID>{a, b, c}));
}

TEST(AudioDevice, UnreadablePropertiesDegradeToNeutralValues) {
    InMemoryAudioSystem system;
    InMemoryAudioSystem::Device nameless;
    // It has an input stream but no name, so it must not be taken for the virtual input on the
    // strength of the stream alone.
    nameless.inputStreams = std::vector<std::uint32_t>{2};
    const auto id = system.addDevice(nameless);

    EXPECT_EQ(audioDeviceName(system, id), "Unknown Device");
    EXPECT_EQ(audioDeviceUID(system, id), "");
    EXPECT_EQ(AudioDevice{id}.description(system), "Unknown Device (ID: " + std::to_string(id) + ")");
    EXPECT_FALSE(AudioRouter::isVirtualDevicePresent(system));
    EXPECT_FALSE(findVirtualInputDevice(system).has_value());

    // A device that has just gone.
    const auto gone = system.addOutputDevice("Headphones", "headphones");
    // The id is still held after the device has gone, as happens when one is unplugged between
    // listing and reading. Its properties then read like those that cannot be read.
    system.removeDevice(gone);
    EXPECT_EQ(audioDeviceUID(system, gone), "");
    EXPECT_EQ(audioDeviceName(system, gone), "Unknown Device");
}

TEST(AudioDevice, DescriptionIsNameAndId) {
    InMemoryAudioSystem system;
    const auto id = system.addOutputDevice("Speakers", "speakers");
    EXPECT_EQ(AudioDevice{id}.description(system), "Speakers (ID: " + std::to_string(id) + ")");
}

TEST(AudioDevice, EqualityAndHashingUseTheIdAlone) {
    // Three entries with two different ids leave two in the set, which needs equality and hash to
    // agree.
    std::unordered_set<AudioDevice> devices{AudioDevice{7}, AudioDevice{7}, AudioDevice{9}};
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(AudioDevice{7}, AudioDevice{7});
    EXPECT_NE(AudioDevice{7}, AudioDevice{9});
}

TEST(AudioDevice, CombinedDevicesAreKnownByWhatTheServerSaysNotByName) {
    InMemoryAudioSystem system;
    struct Case {
        const char* name;
        // The names are chosen to mislead: a combined device may have a plain name, and a plain
        // device may carry the word "aggregate". The expected answer follows this flag alone.
        bool combined;  // made as a combined device
    };
    const Case cases[] = {
        {"Tessarine Multi-Output", true},
        {"Speakers and Capture", true},
        {"Multichannel Interface", false},
        {"MY AGGREGATE DEVICE", false},
    };
    for (const auto& c : cases) {
        InMemoryAudioSystem::Device d;
        d.name = c.name;
        d.outputStreams = std::vector<std::uint32_t>{2};
        d.isAggregate = c.combined;
        EXPECT_EQ(isAggregateOrMultiOutput(system, system.addDevice(d)), c.combined) << c.name;
    }
    InMemoryAudioSystem::Device nameless;
    EXPECT_FALSE(isAggregateOrMultiOutput(system, system.addDevice(nameless)));
    EXPECT_FALSE(isAggregateOrMultiOutput(system, 9999)) << "a device that is gone";
}

TEST(AudioDevice, SubDevicesComeFromTheActiveListThenTheFullList) {
    InMemoryAudioSystem system;
    const auto speakers = system.addOutputDevice("Speakers", "speakers");
    const auto virtualDevice = system.addInputOutputDevice("Tessarine Audio", "tessarine_audio");

    // Makes a combined device with the two lists given. `nullopt` stands for a list that cannot be
    // read, an empty vector for one that reads as empty, and both must lead on to the full list.
    auto combined = [&](std::optional<std::vector<AudioDeviceID>> active,
                        std::optional<std::vector<AudioDeviceID>> full) {
        InMemoryAudioSystem::Device d;
        d.name = "Tessarine Multi-Output";
        d.uid = "com.tessarine.multioutput.X";
        d.outputStreams = std::vector<std::uint32_t>{2};
        d.activeSubDevices = std::move(active);
        d.fullSubDevices = std::move(full);
        // Without this mark the device would count as plain, and its lists would not be read.
        d.isAggregate = true;
        return system.addDevice(d);
    };
    const std::vector<AudioDeviceID> both{speakers, virtualDevice};
    const std::vector<AudioDeviceID> justSpeakers{speakers};

    // The two lists differ here, so the result shows which one was used: the active list wins when
    // it has entries.
    EXPECT_EQ(aggregateSubDevices(system, combined(both, justSpeakers)), both);
    EXPECT_EQ(aggregateSubDevices(system, combined(std::vector<AudioDeviceID>{}, both)), both);
    EXPECT_EQ(aggregateSubDevices(system, combined(std::nullopt, both)), both);
    EXPECT_TRUE(aggregateSubDevices(system, combined(std::vector<AudioDeviceID>{}, std::nullopt)).empty());
}

TEST(AudioDevice, PlainDeviceHasNoSubDevicesAndIsNotAsked) {
    InMemoryAudioSystem system;
    const auto speakers = system.addOutputDevice("Speakers", "speakers");
    EXPECT_TRUE(aggregateSubDevices(system, speakers).empty());
    // Counts the reads of sub-device lists: the empty result must come from the device being
    // plain, not from asking and getting nothing.
    EXPECT_EQ(system.subDeviceListReads(), 0);
}

TEST(AudioDevice, PresenceCountsAnyDeviceNamedWithTheProductWord) {
    struct Case {
        std::vector<std::string> names;
        bool present;
    };
    const Case cases[] = {
        {{"Speakers", "Tessarine Audio"}, true},
        {{"Speakers", "Tessarine Multi-Output"}, true},  // a leftover routing device alone
        {{"tessarine audio"}, false},                    // case-sensitive
        {{"TESSARINE"}, false},
        {{"Speakers", "Microphone"}, false},
    };
    for (const auto& c : cases) {
        // A new system for each case keeps the names of one from making the next one present.
        InMemoryAudioSystem system;
        for (const auto& name : c.names) system.addOutputDevice(name, name);
        EXPECT_EQ(AudioRouter::isVirtualDevicePresent(system), c.present) << c.names.back();
    }
}

TEST(AudioDevice, VirtualInputIsTheFirstProductDeviceWithInputStreams) {
    InMemoryAudioSystem system;
    system.addOutputDevice("Tessarine Multi-Output", "com.tessarine.multioutput.X");  // no input
    InMemoryAudioSystem::Device unreadable;
    unreadable.name = "Tessarine Audio";
    // The name fits, but the input streams cannot be read, so the search passes over this device
    // and goes on.
    unreadable.inputStreams = std::nullopt;
    system.addDevice(unreadable);
    system.addInputDevice("Microphone", "mic");
    const auto first = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    system.addInputDevice("Tessarine Aggregate", "com.tessarine.aggregate.X");
    // Two devices qualify by name and input, and the one added first wins. The microphone between
    // them has an input but not the name.
    EXPECT_EQ(findVirtualInputDevice(system), first);
}

TEST(AudioDevice, LeftoverMultiOutputWithoutDriverIsPresentButGivesNoInput) {
    InMemoryAudioSystem system;
    system.addOutputDevice("Speakers", "speakers");
    system.addOutputDevice("Tessarine Multi-Output", "com.tessarine.multioutput.X");
    // The two answers differ for the same system, so presence alone does not promise an input to
    // record from.
    EXPECT_TRUE(AudioRouter::isVirtualDevicePresent(system));
    EXPECT_FALSE(findVirtualInputDevice(system).has_value());
}

}  // namespace
}  // namespace tessarine
