#pragma once
// A URL opener that opens nothing: it records each address and answers what
// the test set (success by default). Main thread only.

#include "platform/UrlOpener.h"

#include <string>
#include <vector>

namespace tessarine::testing {

class FakeUrlOpener final : public UrlOpener {
public:
    using UrlOpener::openUrl;
    bool openUrl(const std::string& url) override {
        opened.push_back(url);
        return succeeds;
    }
    void openUrl(const std::string& url, std::function<void(const std::string&)> failed) override {
        opened.push_back(url);
        if (!succeeds && failed) failed(failureReason);
    }

    std::vector<std::string> opened;
    bool succeeds = true;
    // What the reporting form gives as the reason of a failure.
    std::string failureReason;
};

}  // namespace tessarine::testing
