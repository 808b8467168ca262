#pragma once
// Devices of the sound server as the audio code sees them, and the stateless
// queries shared by capture, routing, volume, the player window and the
// diagnostics. Nothing is cached: each call asks the AudioSystem afresh, and
// every failure degrades to a neutral answer (an empty list, "Unknown
// Device", "", false or none). Callable from any thread but a real-time one.

#include "platform/AudioSystem.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// A device by its server id; equal and hashed by id alone.
struct AudioDevice {
    AudioDeviceID id = 0;

    bool operator==(const AudioDevice&) const = default;
    // The device's name followed by " (ID: <id>)".
    std::string description(AudioSystem& system) const;
};

// Name given to a device whose name cannot be read.
inline constexpr const char* kUnknownDeviceName = "Unknown Device";

// Every device, in the server's order; empty when the list cannot be read.
std::vector<AudioDeviceID> allAudioDevices(AudioSystem& system);
// The device's name, "Unknown Device" when it cannot be read.
std::string audioDeviceName(AudioSystem& system, AudioDeviceID device);
// The device's persistent identifier, "" when it cannot be read (a device
// that has just gone answers "").
std::string audioDeviceUID(AudioSystem& system, AudioDeviceID device);
// A combined device (multi-output or aggregate) by what the server knows of
// it, never by its name: a real output whose name holds "multi" (a
// multichannel interface) is no combined device.
bool isAggregateOrMultiOutput(AudioSystem& system, AudioDeviceID device);
// The sub-devices of an aggregate or multi-output device: its active list,
// else its full list; empty for any other device (whose lists are not read).
std::vector<AudioDeviceID> aggregateSubDevices(AudioSystem& system, AudioDeviceID device);
// True when the device declares at least one stream buffer in the scope.
bool hasStreams(AudioSystem& system, AudioDeviceID device, AudioScope scope);
// The first device whose name contains "Tessarine" and that has at least one
// input stream buffer.
std::optional<AudioDeviceID> findVirtualInputDevice(AudioSystem& system);

}  // namespace tessarine

template <>
struct std::hash<tessarine::AudioDevice> {
    std::size_t operator()(const tessarine::AudioDevice& device) const noexcept {
        return std::hash<tessarine::AudioDeviceID>{}(device.id);
    }
};
