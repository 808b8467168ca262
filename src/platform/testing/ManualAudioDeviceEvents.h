#pragma once
// Device events a test tells by hand, on the calling thread.

#include "platform/AudioDeviceEvents.h"

#include <utility>

namespace tessarine::testing {

class ManualAudioDeviceEvents final : public AudioDeviceEvents {
public:
    void watch(Handler handler) override { handler_ = std::move(handler); }
    // A device came or went, or the server answers again.
    void tell(Change change = Change::devices) const {
        if (handler_) handler_(change);
    }
    bool isWatched() const { return static_cast<bool>(handler_); }

private:
    Handler handler_;
};

}  // namespace tessarine::testing
