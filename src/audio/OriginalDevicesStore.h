#pragma once
// The devices the settings keep for the audio manager: the learner's
// preferred output, and the original output and input recorded before the
// program first changes the defaults, with the flag that keeps them until
// they are given back.
//
// Threads: main thread only (the settings belong to it); what is kept of a
// device is read from the sound server first, on the worker
// (SoundServerDevices), then written here.

#include "audio/SoundServerDevices.h"
#include "platform/Log.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <optional>

namespace tessarine {

class OriginalDevicesStore {
public:
    static constexpr const char* kPreferredOutputUIDKey = "TessarinePreferredOutputUID";
    static constexpr const char* kPreferredOutputNameKey = "TessarinePreferredOutputName";
    static constexpr const char* kOriginalOutputUIDKey = "TessarineOriginalAudioDeviceUID";
    static constexpr const char* kOriginalOutputNameKey = "TessarineOriginalAudioDeviceName";
    static constexpr const char* kOriginalInputUIDKey = "TessarineOriginalInputDeviceUID";
    static constexpr const char* kOriginalInputNameKey = "TessarineOriginalInputDeviceName";
    // True from the first change of the default devices until they are
    // given back: the originals recorded then are not overwritten meanwhile,
    // whatever the server shows after a crash or a restart.
    static constexpr const char* kOriginalDevicesPendingKey = "TessarineOriginalDevicesPending";

    OriginalDevicesStore(UserDefaults& defaults, Log& log) : defaults_(defaults), log_(log) {}

    KeptDevice preferredOutput() const {
        mainThread_.check();
        return kept(kPreferredOutputUIDKey, kPreferredOutputNameKey);
    }
    KeptDevice originalOutput() const {
        mainThread_.check();
        return kept(kOriginalOutputUIDKey, kOriginalOutputNameKey);
    }
    KeptDevice originalInput() const {
        mainThread_.check();
        return kept(kOriginalInputUIDKey, kOriginalInputNameKey);
    }
    // Each logs what it kept, or why it kept nothing.
    void keepPreferredOutput(const KeepableDevice& output);
    void keepOriginalOutput(const std::optional<KeepableDevice>& output);
    void keepOriginalInput(const std::optional<KeepableDevice>& input);
    bool originalsPending() const {
        mainThread_.check();
        return defaults_.boolForKey(kOriginalDevicesPendingKey);
    }
    void setOriginalsPending(bool pending) {
        mainThread_.check();
        defaults_.setBool(kOriginalDevicesPendingKey, pending);
    }

private:
    KeptDevice kept(const char* uidKey, const char* nameKey) const {
        return KeptDevice{defaults_.stringValue(uidKey), defaults_.stringValue(nameKey)};
    }

    UserDefaults& defaults_;
    Log& log_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
