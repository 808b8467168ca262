#pragma once
// The clipboard on QGuiApplication::clipboard(). Main thread only.

#include "platform/Clipboard.h"

namespace tessarine {

class QtClipboard final : public Clipboard {
public:
    void setText(std::string_view text) override;
};

}  // namespace tessarine
