#pragma once
// Opens a web address in the learner's default browser.
//
// Implementations: the desktop's URL handler (app/) and
// testing::FakeUrlOpener. Main thread only.

#include <string>

namespace tessarine {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool openUrl(const std::string& url) = 0;
};

}  // namespace tessarine
