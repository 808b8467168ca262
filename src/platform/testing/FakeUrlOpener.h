#pragma once
// A URL opener that opens nothing: it records each address and answers what
// the test set (success by default). Main thread only.

#include "platform/UrlOpener.h"

#include <string>
#include <vector>

namespace tessarine::testing {

class FakeUrlOpener final : public UrlOpener {
public:
    bool openUrl(const std::string& url) override {
        opened.push_back(url);
        return succeeds;
    }

    std::vector<std::string> opened;
    bool succeeds = true;
};

}  // namespace tessarine::testing
