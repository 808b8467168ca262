#pragma once
// An engine whose recognition session can fail after startRecognition has
// returned (its recogniser cannot be made, for example). The listener gets
// the failure on the main queue, only while the failed session is still the
// engine's current one, so that the live coordinator can show it and stop;
// the session itself stays current until it is stopped. The engine manager
// hands its own listener to every engine that is one of these.

#include "speech/ASREngineError.h"

#include <functional>

namespace tessarine {

class SessionErrorReporter {
public:
    using SessionErrorCallback = std::function<void(const ASREngineError& error)>;

    virtual ~SessionErrorReporter() = default;
    // An empty function clears it.
    virtual void setOnSessionError(SessionErrorCallback callback) = 0;
};

}  // namespace tessarine
