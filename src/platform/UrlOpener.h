#pragma once
// Opens a web address in the learner's default browser.
//
// Implementations: the desktop's URL handler
// (platform/linux/DesktopUrlOpener) and testing::FakeUrlOpener. Main thread
// only.

#include <functional>
#include <string>

namespace tessarine {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool openUrl(const std::string& url) = 0;
    // Opens it and calls `failed`, later, on the main thread, with the
    // desktop's reason when the desktop says it could not (no browser, say);
    // never when it opened. By default: openUrl, `failed` with no reason.
    virtual void openUrl(const std::string& url, std::function<void(const std::string& reason)> failed) {
        if (!openUrl(url) && failed) failed({});
    }
};

}  // namespace tessarine
