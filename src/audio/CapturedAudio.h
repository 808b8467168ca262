#pragma once
// One buffer of captured sound as the capture service hands it on: 16 kHz
// mono float samples, the session index of its first sample, and whether it
// is (or follows) silence put in for lost input.

#include "platform/AudioBuffer.h"

#include <cstdint>
#include <memory>

namespace tessarine {

struct CapturedAudio {
    // In the capture output format; frame length = number of samples.
    // Receivers copy what they keep, or keep the shared buffer itself.
    std::shared_ptr<const AudioPCMBuffer> buffer;
    // Value of the session's sample count just before this buffer.
    std::int64_t startSample = 0;
    // True for inserted silence, and for the buffer that follows it.
    bool followedGap = false;
};

}  // namespace tessarine
