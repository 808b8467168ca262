#pragma once
// The clipboard on QGuiApplication::clipboard(). Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/Clipboard.h"

namespace tessarine {

class QtClipboard final : public Clipboard {
public:
    void setText(std::string_view text) override;

private:
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
