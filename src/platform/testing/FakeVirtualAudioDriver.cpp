/*
 * Stands in for a driver by keeping test-set results under a mutex and by adding the virtual
 * devices to the audio system it refers to. Loading can be repeated: a sink or source already
 * listed under its UID is not added again.
 */
#include "platform/testing/FakeVirtualAudioDriver.h"

#include "platform/Files.h"

#include <stdexcept>

namespace tessarine::testing {

std::filesystem::path FakeVirtualAudioDriver::fragmentPath(SoundServerKind kind) const {
    return kind == SoundServerKind::pulseAudio ? "/fake/config/pulse/default.pa.d/tessarine-audio.pa"
                                               : "/fake/config/pipewire/pipewire.conf.d/tessarine-audio.conf";
}

void FakeVirtualAudioDriver::writeFragment(SoundServerKind kind) {
    std::lock_guard lock(mutex_);
    // A failing write records nothing, and the write failure takes precedence when both are set.
    if (writeFailure_) throw FileWriteError(*writeFailure_);
    if (unexpectedFailure_) throw std::runtime_error(*unexpectedFailure_);
    written_.push_back(kind);
}

AudioStatus FakeVirtualAudioDriver::loadVirtualDevice() {
    {
        std::lock_guard lock(mutex_);
        // Counts failed attempts too.
        ++loads_;
        if (loadStatus_ != kAudioStatusOK) return loadStatus_;
    }
    bool hasSink = false, hasSource = false;
    // An unreadable device list counts as empty, so both devices are then added.
    for (auto id : system_.devices().value_or(std::vector<AudioDeviceID>{})) {
        const auto uid = system_.deviceUID(id);
        hasSink = hasSink || uid == kSinkName;
        hasSource = hasSource || uid == kSourceName;
    }
    if (!hasSink) system_.addOutputDevice(kDeviceName, kSinkName);
    if (!hasSource) system_.addInputDevice(kDeviceName, kSourceName);
    return kAudioStatusOK;
}

}  // namespace tessarine::testing
