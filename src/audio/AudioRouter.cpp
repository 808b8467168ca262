/*
 * Searches the device names and stops at the first match; an unreadable device list counts as
 * absent.
 */
#include "audio/AudioRouter.h"

#include "audio/AudioDevice.h"

namespace tessarine {

bool AudioRouter::isVirtualDevicePresent(AudioSystem& system) {
    for (AudioDeviceID device : allAudioDevices(system))
        if (audioDeviceName(system, device).find("Tessarine") != std::string::npos) return true;
    return false;
}

}  // namespace tessarine
