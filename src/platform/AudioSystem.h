#pragma once
// The sound server's device graph: the devices it lists with their names,
// persistent identifiers, streams and sub-devices; the default input and
// output; and the combined devices the program makes to route sound.
//
// Every call asks the server afresh and nothing is cached, so answers follow
// devices that come and go. A read that fails answers none; the callers turn
// that into their own neutral values. Calls block for a round trip to the
// server: thread-safe, but never to be made from a real-time audio thread.
//
// Implementations: PulseAudioSystem (platform/pulse/, also serving PipeWire
// through its PulseAudio protocol) and testing::InMemoryAudioSystem.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The server's identifier of a device, valid while the device exists.
using AudioDeviceID = std::uint32_t;
// Result of a change asked of the server: 0 is success, anything else is the
// server's error code.
using AudioStatus = std::int32_t;

inline constexpr AudioStatus kAudioStatusOK = 0;

enum class AudioScope { input, output };

// What a combined device is made of. A stacked device plays everything it
// receives on each of its sub-devices (a multi-output device); an unstacked
// one gathers its sub-devices' inputs (an aggregate device).
struct AggregateDeviceDescription {
    std::string name;                        // shown to the learner
    std::string uid;                         // persistent identifier to give it
    std::vector<std::string> subDeviceUIDs;  // main device first
    std::string masterUID;                   // the device whose clock leads
    bool isPrivate = false;                  // visible to this process only
    bool stacked = false;
};

struct AggregateDeviceResult {
    AudioStatus status = kAudioStatusOK;
    AudioDeviceID device = 0;  // valid when status is kAudioStatusOK
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // Every device, in the server's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioDeviceID>> devices() = 0;
    // The name shown to people; none when it cannot be read.
    virtual std::optional<std::string> deviceName(AudioDeviceID device) = 0;
    // The persistent unique identifier; none when it cannot be read.
    virtual std::optional<std::string> deviceUID(AudioDeviceID device) = 0;
    // The device's stream buffers in a scope, as their channel counts: empty
    // when it has none there, none when the configuration cannot be read.
    virtual std::optional<std::vector<std::uint32_t>> streamConfiguration(AudioDeviceID device, AudioScope scope) = 0;
    // Sub-devices of a combined device: those currently in use, and all those
    // it was made of. None when the device has no such list or it cannot be
    // read.
    virtual std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID device) = 0;
    virtual std::optional<std::vector<AudioDeviceID>> fullSubDevices(AudioDeviceID device) = 0;
    // Whether the device is a combined device (one createAggregateDevice
    // makes, or one made the same way by hand), by what the server knows of
    // the device and never by its name; false when that cannot be read.
    virtual bool isCombinedDevice(AudioDeviceID device) = 0;

    // The default input (scope input) or output device; none when unreadable.
    virtual std::optional<AudioDeviceID> defaultDevice(AudioScope scope) = 0;
    virtual AudioStatus setDefaultDevice(AudioScope scope, AudioDeviceID device) = 0;
    // The device of a scope known by this identifier, also one devices()
    // leaves out (a sink's monitor, which can be the default input); none
    // when there is none or it cannot be read.
    virtual std::optional<AudioDeviceID> deviceWithUID(AudioScope scope, const std::string& uid) = 0;
    // The input the server offers of what an output plays (PulseAudio's
    // monitor source), which devices() leaves out; none when there is none.
    virtual std::optional<AudioDeviceID> monitorOf(AudioDeviceID output) = 0;

    // Makes a combined device from the description.
    virtual AggregateDeviceResult createAggregateDevice(const AggregateDeviceDescription& description) = 0;
    // Removes a device made by createAggregateDevice (or by hand the same way).
    virtual AudioStatus destroyAggregateDevice(AudioDeviceID device) = 0;

    // Sets an output device's volume on all its channels, as a share of the
    // server's normal (100 %) volume: 0 is silent, 1 is 100 %. Values outside
    // 0...1 are refused.
    virtual AudioStatus setOutputVolume(AudioDeviceID device, double volume) = 0;
};

}  // namespace tessarine
