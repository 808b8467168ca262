#pragma once
// A device graph held in memory, for tests of everything that enumerates
// devices, reads their properties, sets defaults or makes combined devices.
// Every property can be made unreadable, and every change can be made to
// fail with a chosen status. Thread-safe.

#include "platform/AudioSystem.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class InMemoryAudioSystem final : public AudioSystem {
public:
    struct Device {
        std::optional<std::string> name;  // none: cannot be read
        std::optional<std::string> uid;   // none: cannot be read
        // Channel count per stream buffer; none: cannot be read.
        std::optional<std::vector<std::uint32_t>> inputStreams = std::vector<std::uint32_t>{};
        std::optional<std::vector<std::uint32_t>> outputStreams = std::vector<std::uint32_t>{};
        // Sub-device lists of a combined device; none: the device has none.
        std::optional<std::vector<AudioDeviceID>> activeSubDevices;
        std::optional<std::vector<AudioDeviceID>> fullSubDevices;
        // Made by createAggregateDevice, or declared so: a combined device,
        // destroyable.
        bool isAggregate = false;
        // Output volume, 0...1; none until set.
        std::optional<double> volume;
        // False: left out of the device list, as a sink's monitor is.
        bool listed = true;
        // The output whose monitor this device is.
        std::optional<AudioDeviceID> monitorOf;
    };

    // Ids are handed out from 100 upwards; devices list in the order added.
    AudioDeviceID addDevice(Device device);
    AudioDeviceID addOutputDevice(const std::string& name, const std::string& uid, std::uint32_t channels = 2);
    AudioDeviceID addInputDevice(const std::string& name, const std::string& uid, std::uint32_t channels = 2);
    AudioDeviceID addInputOutputDevice(const std::string& name, const std::string& uid, std::uint32_t channels = 2);
    // The monitor of an output: an input left out of the device list, named
    // "Monitor of <name>", identified by "<uid>.monitor".
    AudioDeviceID addMonitor(AudioDeviceID output);
    void removeDevice(AudioDeviceID device);
    void modifyDevice(AudioDeviceID device, const std::function<void(Device&)>& change);
    std::optional<Device> device(AudioDeviceID device) const;

    // The device list as a whole can be made unreadable.
    void setDeviceListReadable(bool readable);
    // Sets (or clears) the default device of a scope; a default may also be
    // made unreadable while set.
    void setDefault(AudioScope scope, std::optional<AudioDeviceID> device);
    void setDefaultReadable(AudioScope scope, bool readable);
    // Status answered by every later setDefaultDevice / createAggregateDevice
    // / destroyAggregateDevice; kAudioStatusOK lets them succeed.
    void setSetDefaultStatus(AudioStatus status);
    void setCreateStatus(AudioStatus status);
    void setDestroyStatus(AudioStatus status);
    void setVolumeStatus(AudioStatus status);

    // What was asked of it.
    int subDeviceListReads() const;
    std::vector<AggregateDeviceDescription> createdDescriptions() const;
    // Every successful setDefaultDevice, in order.
    std::vector<std::pair<AudioScope, AudioDeviceID>> defaultChanges() const;
    // Every successful setOutputVolume, in order.
    std::vector<std::pair<AudioDeviceID, double>> volumeChanges() const;

    // AudioSystem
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

    // Status of a request about a device that does not exist.
    static constexpr AudioStatus kBadDeviceStatus = 560947818;  // '!dev'

private:
    const Device* find(AudioDeviceID device) const;

    mutable std::mutex mutex_;
    std::vector<std::pair<AudioDeviceID, Device>> devices_;
    AudioDeviceID nextId_ = 100;
    bool listReadable_ = true;
    std::map<AudioScope, std::optional<AudioDeviceID>> defaults_;
    std::map<AudioScope, bool> defaultReadable_{{AudioScope::input, true}, {AudioScope::output, true}};
    AudioStatus setDefaultStatus_ = kAudioStatusOK;
    AudioStatus createStatus_ = kAudioStatusOK;
    AudioStatus destroyStatus_ = kAudioStatusOK;
    AudioStatus volumeStatus_ = kAudioStatusOK;
    std::vector<std::pair<AudioScope, AudioDeviceID>> defaultChanges_;
    std::vector<std::pair<AudioDeviceID, double>> volumeChanges_;
    int subDeviceListReads_ = 0;
    std::vector<AggregateDeviceDescription> created_;
};

}  // namespace tessarine::testing
