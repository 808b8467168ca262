/*
 * Wraps the optional answers of AudioSystem in plain values, so that callers need not handle a
 * failed query. The searches build on these wrappers: they walk the device list in the server's
 * order and filter it by name, kind and streams.
 */
#include "audio/AudioDevice.h"

namespace tessarine {

namespace {

constexpr const char* kProductWord = "Tessarine";

}  // namespace

std::string AudioDevice::description(AudioSystem& system) const {
    return audioDeviceName(system, id) + " (ID: " + std::to_string(id) + ")";
}

std::vector<AudioDeviceID> allAudioDevices(AudioSystem& system) {
    return system.devices().value_or(std::vector<AudioDeviceID>{});
}

std::string audioDeviceName(AudioSystem& system, AudioDeviceID device) {
    return system.deviceName(device).value_or(kUnknownDeviceName);
}

std::string audioDeviceUID(AudioSystem& system, AudioDeviceID device) { return system.deviceUID(device).value_or(""); }

bool isAggregateOrMultiOutput(AudioSystem& system, AudioDeviceID device) { return system.isCombinedDevice(device); }

std::vector<AudioDeviceID> aggregateSubDevices(AudioSystem& system, AudioDeviceID device) {
    if (!isAggregateOrMultiOutput(system, device)) return {};
    auto active = system.activeSubDevices(device);
    // An active list that is empty is treated like one that could not be read, and the full list
    // is tried next.
    if (active && !active->empty()) return *active;
    auto full = system.fullSubDevices(device);
    if (full && !full->empty()) return *full;
    return {};
}

bool hasStreams(AudioSystem& system, AudioDeviceID device, AudioScope scope) {
    const auto configuration = system.streamConfiguration(device, scope);
    return configuration && !configuration->empty();
}

std::optional<AudioDeviceID> findVirtualInputDevice(AudioSystem& system) {
    for (AudioDeviceID device : allAudioDevices(system)) {
        // The name is tested first, so streams are queried only for matching devices. An
        // unreadable name becomes "Unknown Device" and never matches.
        if (audioDeviceName(system, device).find(kProductWord) == std::string::npos) continue;
        if (hasStreams(system, device, AudioScope::input)) return device;
    }
    return std::nullopt;
}

}  // namespace tessarine
