#pragma once
// The desktop's URL handler: `xdg-open` with the address, started through
// the process runner (so with default signal handling, whatever this
// process ignores), left to run as long as what it opens. The reporting
// form tells its failure (its exit status and what it wrote to its error
// output, which also reaches this process's console) on the main queue,
// unless the opener has gone by then. Main thread only; the main queue
// outlives the opener.

#include "platform/MainQueue.h"
#include "platform/ProcessRunner.h"
#include "platform/UrlOpener.h"

#include <memory>
#include <string>

namespace tessarine {

class DesktopUrlOpener final : public UrlOpener {
public:
    DesktopUrlOpener(ProcessRunner& processes, MainQueue& mainQueue);
    ~DesktopUrlOpener() override;
    DesktopUrlOpener(const DesktopUrlOpener&) = delete;
    DesktopUrlOpener& operator=(const DesktopUrlOpener&) = delete;

    // False when `xdg-open` cannot be started (not installed).
    bool openUrl(const std::string& url) override;
    void openUrl(const std::string& url, std::function<void(const std::string& reason)> failed) override;

    // What xdg-open wrote, made one line of at most 300 bytes; a line of its
    // own with the exit status when it wrote nothing.
    static std::string reasonLine(std::string written, int exitCode);

    struct Reports;

private:
    ProcessRunner& processes_;
    MainQueue& mainQueue_;
    std::shared_ptr<Reports> reports_;
};

}  // namespace tessarine
