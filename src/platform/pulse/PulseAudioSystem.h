#pragma once
// The device graph of a PulseAudio server (PipeWire answers the same
// protocol). How the server's objects appear as devices:
//  - every sink is a device with one output stream buffer (its channels);
//  - every source that is not a sink's monitor is a device with one input
//    stream buffer; monitors are left out, so a sink's capture side shows
//    only through a source made from it (a remapped source, for instance);
//  - a device's name is the object's description, its UID the object's name;
//  - a multi-output device is a combine sink (module-combine-sink) whose
//    sub-devices are its sinks; an aggregate device is a null sink marked
//    with the property "tessarine.aggregate", fed by one loopback
//    (module-loopback) per sub-device source. Both count as combined devices
//    by their owner module or mark, whatever their names;
//  - a device's volume is the sink's volume, 1.0 being PA_VOLUME_NORM.
// Ids encode the kind: 0x1000_0000 + sink index, 0x2000_0000 + source index.
//
// Thread-safe; every call is a round trip to the server, bounded by the
// connection's timeout. Reconnects by itself when the server comes back.

#include "platform/AudioSystem.h"
#include "platform/pulse/PulseConnection.h"

#include <mutex>

namespace tessarine {

class PulseAudioSystem final : public AudioSystem {
public:
    explicit PulseAudioSystem(pulse::PulseConnectionOptions options = {});

    static constexpr AudioDeviceID kSinkBase = 0x10000000;
    static constexpr AudioDeviceID kSourceBase = 0x20000000;
    static constexpr AudioDeviceID kIndexMask = 0x0FFFFFFF;

    std::optional<std::vector<AudioDeviceID>> devices() override;
    std::optional<std::string> deviceName(AudioDeviceID device) override;
    std::optional<std::string> deviceUID(AudioDeviceID device) override;
    std::optional<std::vector<std::uint32_t>> streamConfiguration(AudioDeviceID device, AudioScope scope) override;
    std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID device) override;
    std::optional<std::vector<AudioDeviceID>> fullSubDevices(AudioDeviceID device) override;
    bool isCombinedDevice(AudioDeviceID device) override;
    std::optional<AudioDeviceID> defaultDevice(AudioScope scope) override;
    AudioStatus setDefaultDevice(AudioScope scope, AudioDeviceID device) override;
    std::optional<AudioDeviceID> deviceWithUID(AudioScope scope, const std::string& uid) override;
    std::optional<AudioDeviceID> monitorOf(AudioDeviceID output) override;
    AggregateDeviceResult createAggregateDevice(const AggregateDeviceDescription& description) override;
    AudioStatus destroyAggregateDevice(AudioDeviceID device) override;
    AudioStatus setOutputVolume(AudioDeviceID device, double volume) override;

private:
    std::optional<std::vector<AudioDeviceID>> subDevices(AudioDeviceID device, bool activeOnly);

    std::mutex mutex_;  // one request at a time on the connection
    pulse::PulseConnection connection_;
};

}  // namespace tessarine
