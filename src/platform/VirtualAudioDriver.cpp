/*
 * Gives the display name of a sound server kind, "PulseAudio" for a value outside the enumeration.
 */
#include "platform/VirtualAudioDriver.h"

namespace tessarine {

std::string soundServerName(SoundServerKind kind) {
    switch (kind) {
        case SoundServerKind::pulseAudio: return "PulseAudio";
        case SoundServerKind::pipeWire: return "PipeWire";
    }
    return "PulseAudio";
}

}  // namespace tessarine
