/*
 * Models an audio system as an ordered list of devices with ids, plus a default device per scope.
 * Tests shape it through the add, modify and status setters; the code under test then queries and
 * changes the same state. Forced statuses make an operation fail before it alters a device or
 * default, and successful default and volume changes are logged for the test to read. Public
 * methods take the mutex themselves, whereas find() relies on its caller to hold it.
 */
#include "platform/testing/InMemoryAudioSystem.h"

#include <algorithm>

namespace tessarine::testing {

AudioDeviceID InMemoryAudioSystem::addDevice(Device device) {
    std::lock_guard guard(mutex_);
    // Ids rise and are not reused after a removal, so a stale id can't come to mean a newer
    // device.
    const AudioDeviceID id = nextId_++;
    devices_.emplace_back(id, std::move(device));
    return id;
}

AudioDeviceID InMemoryAudioSystem::addOutputDevice(const std::string& name, const std::string& uid,
                                                   std::uint32_t channels) {
    Device d;
    d.name = name;
    d.uid = uid;
    d.outputStreams = std::vector<std::uint32_t>{channels};
    return addDevice(std::move(d));
}

AudioDeviceID InMemoryAudioSystem::addInputDevice(const std::string& name, const std::string& uid,
                                                  std::uint32_t channels) {
    Device d;
    d.name = name;
    d.uid = uid;
    d.inputStreams = std::vector<std::uint32_t>{channels};
    return addDevice(std::move(d));
}

AudioDeviceID InMemoryAudioSystem::addInputOutputDevice(const std::string& name, const std::string& uid,
                                                        std::uint32_t channels) {
    Device d;
    d.name = name;
    d.uid = uid;
    d.inputStreams = std::vector<std::uint32_t>{channels};
    d.outputStreams = std::vector<std::uint32_t>{channels};
    return addDevice(std::move(d));
}

AudioDeviceID InMemoryAudioSystem::addMonitor(AudioDeviceID output) {
    Device d;
    {
        std::lock_guard guard(mutex_);
        const Device* of = find(output);
        d.name = "Monitor of " + (of && of->name ? *of->name : std::string("?"));
        d.uid = (of && of->uid ? *of->uid : std::string("?")) + ".monitor";
        std::uint32_t channels = 2;
        // The monitor copies the channel count of the output's first stream: an output with
        // streams {6, 2} gets a monitor with {6}. An unknown output, or one without streams, gives
        // 2.
        if (of && of->outputStreams && !of->outputStreams->empty()) channels = of->outputStreams->front();
        d.inputStreams = std::vector<std::uint32_t>{channels};
    }
    // Hides the monitor from devices(); monitorOf() and deviceWithUID() still find it, since
    // neither looks at this flag.
    d.listed = false;
    d.monitorOf = output;
    return addDevice(std::move(d));
}

// Leaves defaults_ alone, so a default can go on naming a removed device; destroyAggregateDevice()
// clears such defaults instead.
void InMemoryAudioSystem::removeDevice(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    std::erase_if(devices_, [&](const auto& entry) { return entry.first == device; });
}

// The change runs with the mutex held, so it should work on the Device it is given and not call
// this system. For an unknown id it isn't run.
void InMemoryAudioSystem::modifyDevice(AudioDeviceID device, const std::function<void(Device&)>& change) {
    std::lock_guard guard(mutex_);
    for (auto& [id, d] : devices_)
        if (id == device) change(d);
}

std::optional<InMemoryAudioSystem::Device> InMemoryAudioSystem::device(AudioDeviceID device) const {
    std::lock_guard guard(mutex_);
    if (const Device* d = find(device)) return *d;
    return std::nullopt;
}

void InMemoryAudioSystem::setDeviceListReadable(bool readable) {
    std::lock_guard guard(mutex_);
    listReadable_ = readable;
}

// Sets the state directly: the id need not exist, a forced status has no effect, and nothing is
// added to defaultChanges(). Changes made through setDefaultDevice() are checked and logged.
void InMemoryAudioSystem::setDefault(AudioScope scope, std::optional<AudioDeviceID> device) {
    std::lock_guard guard(mutex_);
    defaults_[scope] = device;
}

void InMemoryAudioSystem::setDefaultReadable(AudioScope scope, bool readable) {
    std::lock_guard guard(mutex_);
    defaultReadable_[scope] = readable;
}

void InMemoryAudioSystem::setSetDefaultStatus(AudioStatus status) {
    std::lock_guard guard(mutex_);
    setDefaultStatus_ = status;
}

void InMemoryAudioSystem::setCreateStatus(AudioStatus status) {
    std::lock_guard guard(mutex_);
    createStatus_ = status;
}

void InMemoryAudioSystem::setDestroyStatus(AudioStatus status) {
    std::lock_guard guard(mutex_);
    destroyStatus_ = status;
}

void InMemoryAudioSystem::setVolumeStatus(AudioStatus status) {
    std::lock_guard guard(mutex_);
    volumeStatus_ = status;
}

std::vector<std::pair<AudioScope, AudioDeviceID>> InMemoryAudioSystem::defaultChanges() const {
    std::lock_guard guard(mutex_);
    return defaultChanges_;
}

std::vector<std::pair<AudioDeviceID, double>> InMemoryAudioSystem::volumeChanges() const {
    std::lock_guard guard(mutex_);
    return volumeChanges_;
}

int InMemoryAudioSystem::subDeviceListReads() const {
    std::lock_guard guard(mutex_);
    return subDeviceListReads_;
}

std::vector<AggregateDeviceDescription> InMemoryAudioSystem::createdDescriptions() const {
    std::lock_guard guard(mutex_);
    return created_;
}

// The caller must hold mutex_ and finish with the pointer before unlocking, because it points into
// devices_ and a removal or addition can invalidate it.
const InMemoryAudioSystem::Device* InMemoryAudioSystem::find(AudioDeviceID device) const {
    for (const auto& [id, d] : devices_)
        if (id == device) return &d;
    return nullptr;
}

std::optional<std::vector<AudioDeviceID>> InMemoryAudioSystem::devices() {
    std::lock_guard guard(mutex_);
    // An unreadable list is nullopt, which callers can tell from an empty list of devices.
    if (!listReadable_) return std::nullopt;
    std::vector<AudioDeviceID> ids;
    for (const auto& entry : devices_)
        if (entry.second.listed) ids.push_back(entry.first);
    return ids;
}

std::optional<std::string> InMemoryAudioSystem::deviceName(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    const Device* d = find(device);
    // None means either an unknown device or a known one whose name is unset.
    return d ? d->name : std::nullopt;
}

std::optional<std::string> InMemoryAudioSystem::deviceUID(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    const Device* d = find(device);
    return d ? d->uid : std::nullopt;
}

std::optional<std::vector<std::uint32_t>> InMemoryAudioSystem::streamConfiguration(AudioDeviceID device,
                                                                                   AudioScope scope) {
    std::lock_guard guard(mutex_);
    const Device* d = find(device);
    if (!d) return std::nullopt;
    return scope == AudioScope::input ? d->inputStreams : d->outputStreams;
}

std::optional<std::vector<AudioDeviceID>> InMemoryAudioSystem::activeSubDevices(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    // Counted before the lookup, so reads for unknown devices count as well; fullSubDevices()
    // shares the counter.
    ++subDeviceListReads_;
    const Device* d = find(device);
    return d ? d->activeSubDevices : std::nullopt;
}

std::optional<std::vector<AudioDeviceID>> InMemoryAudioSystem::fullSubDevices(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    ++subDeviceListReads_;
    const Device* d = find(device);
    return d ? d->fullSubDevices : std::nullopt;
}

bool InMemoryAudioSystem::isCombinedDevice(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    const Device* d = find(device);
    return d && d->isAggregate;
}

std::optional<AudioDeviceID> InMemoryAudioSystem::defaultDevice(AudioScope scope) {
    std::lock_guard guard(mutex_);
    // Hides the stored default without erasing it; it shows again once the scope is readable.
    if (!defaultReadable_[scope]) return std::nullopt;
    return defaults_[scope];
}

AudioStatus InMemoryAudioSystem::setDefaultDevice(AudioScope scope, AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    // The forced status comes first, so it is returned even for an unknown device. Neither failure
    // changes the default or the log.
    if (setDefaultStatus_ != kAudioStatusOK) return setDefaultStatus_;
    if (!find(device)) return kBadDeviceStatus;
    defaults_[scope] = device;
    defaultChanges_.emplace_back(scope, device);
    return kAudioStatusOK;
}

std::optional<AudioDeviceID> InMemoryAudioSystem::deviceWithUID(AudioScope scope, const std::string& uid) {
    std::lock_guard guard(mutex_);
    if (uid.empty()) return std::nullopt;
    for (const auto& [id, d] : devices_) {
        if (!d.uid || *d.uid != uid) continue;
        const auto& streams = scope == AudioScope::input ? d.inputStreams : d.outputStreams;
        // Devices may share a UID, so the search goes on past a match without streams in this
        // scope: with an input and an output both called "x", the scope picks between them.
        if (streams && !streams->empty()) return id;
    }
    return std::nullopt;
}

std::optional<AudioDeviceID> InMemoryAudioSystem::monitorOf(AudioDeviceID output) {
    std::lock_guard guard(mutex_);
    for (const auto& [id, d] : devices_)
        if (d.monitorOf == output) return id;
    return std::nullopt;
}

AggregateDeviceResult InMemoryAudioSystem::createAggregateDevice(const AggregateDeviceDescription& description) {
    std::lock_guard guard(mutex_);
    // Logged before the status check, so a test can see the descriptions of failed creations too.
    created_.push_back(description);
    if (createStatus_ != kAudioStatusOK) return {createStatus_};

    Device d;
    d.name = description.name;
    d.uid = description.uid;
    d.isAggregate = true;
    std::vector<AudioDeviceID> subDevices;
    std::vector<std::uint32_t> inputs, outputs;
    // Walks the description's UIDs in the outer loop, so sub-devices and streams follow its order,
    // not the order in which devices were added. An unknown or empty UID is skipped without
    // failing the creation.
    for (const auto& uid : description.subDeviceUIDs) {
        for (const auto& [id, candidate] : devices_) {
            if (!candidate.uid || *candidate.uid != uid || uid.empty()) continue;
            subDevices.push_back(id);
            if (candidate.inputStreams)
                inputs.insert(inputs.end(), candidate.inputStreams->begin(), candidate.inputStreams->end());
            if (candidate.outputStreams)
                outputs.insert(outputs.end(), candidate.outputStreams->begin(), candidate.outputStreams->end());
            // Takes the first device with this UID; without the break, others sharing it would
            // join too.
            break;
        }
    }
    d.activeSubDevices = subDevices;
    d.fullSubDevices = subDevices;
    if (description.stacked) {
        // A multi-output device plays on its sub-devices: output only.
        d.inputStreams = std::vector<std::uint32_t>{};
        // One stream of 2 channels, whatever the sub-devices have. Outputs with {2} and {6} give
        // {2} here, but {2, 6} when not stacked.
        d.outputStreams = std::vector<std::uint32_t>{2};
    } else {
        d.inputStreams = inputs;
        d.outputStreams = outputs;
    }
    // Adds the device in place, since addDevice() would take the mutex already held here.
    const AudioDeviceID id = nextId_++;
    devices_.emplace_back(id, std::move(d));
    return {kAudioStatusOK, id};
}

AudioStatus InMemoryAudioSystem::destroyAggregateDevice(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    if (destroyStatus_ != kAudioStatusOK) return destroyStatus_;
    const Device* d = find(device);
    // Ordinary devices are refused like unknown ones; removeDevice() handles those.
    if (!d || !d->isAggregate) return kBadDeviceStatus;
    std::erase_if(devices_, [&](const auto& entry) { return entry.first == device; });
    // Clears the default in any scope that named the device, so defaultDevice() does not return a
    // destroyed id.
    for (auto& [scope, id] : defaults_)
        if (id == device) id.reset();
    return kAudioStatusOK;
}

AudioStatus InMemoryAudioSystem::setOutputVolume(AudioDeviceID device, double volume) {
    std::lock_guard guard(mutex_);
    if (volumeStatus_ != kAudioStatusOK) return volumeStatus_;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused along
    // with values such as -0.1 and 1.5.
    if (!(volume >= 0.0 && volume <= 1.0)) return kBadDeviceStatus;
    for (auto& [id, d] : devices_) {
        if (id != device) continue;
        // A device without output streams keeps its volume, and the refusal is not logged.
        if (!d.outputStreams || d.outputStreams->empty()) return kBadDeviceStatus;
        d.volume = volume;
        volumeChanges_.emplace_back(device, volume);
        return kAudioStatusOK;
    }
    return kBadDeviceStatus;
}

}  // namespace tessarine::testing
