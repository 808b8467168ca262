#pragma once
// The desktop's clipboard. Main thread only.

#include <string_view>

namespace tessarine {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with `text` as plain text.
    virtual void setText(std::string_view text) = 0;
};

}  // namespace tessarine
