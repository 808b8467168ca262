#pragma once
// Whether the product's virtual audio device is present at all. Stateless.

#include "platform/AudioSystem.h"

namespace tessarine {

class AudioRouter {
public:
    // True when some device's name contains "Tessarine" (case-sensitive): the
    // virtual device, but also a leftover multi-output or aggregate device of
    // the product.
    static bool isVirtualDevicePresent(AudioSystem& system);
};

}  // namespace tessarine
