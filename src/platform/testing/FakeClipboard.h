#pragma once
// A clipboard that keeps its text for a test to read.

#include "platform/Clipboard.h"

#include <string>

namespace tessarine::testing {

class FakeClipboard final : public Clipboard {
public:
    void setText(std::string_view value) override {
        text = std::string(value);
        ++writes;
    }
    std::string text;
    int writes = 0;
};

}  // namespace tessarine::testing
