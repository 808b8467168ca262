#include "platform/linux/DesktopUrlOpener.h"

#include <mutex>
#include <utility>

namespace tessarine {

// Whether the opener is still there to hear of a failure; a report goes to
// the main queue only under the lock, while it is.
struct DesktopUrlOpener::Reports {
    std::mutex mutex;
    bool open = true;
};

DesktopUrlOpener::DesktopUrlOpener(ProcessRunner& processes, MainQueue& mainQueue)
    : processes_(processes), mainQueue_(mainQueue), reports_(std::make_shared<Reports>()) {}

DesktopUrlOpener::~DesktopUrlOpener() {
    const std::lock_guard lock(reports_->mutex);
    reports_->open = false;
}

std::string DesktopUrlOpener::reasonLine(std::string text, int exitCode) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (text.size() > 300) text = text.substr(0, 297) + "...";
    if (text.empty()) text = "xdg-open a échoué (code " + std::to_string(exitCode) + ")";
    return text;
}

bool DesktopUrlOpener::openUrl(const std::string& url) { return processes_.launch({"xdg-open", url}, {}); }

void DesktopUrlOpener::openUrl(const std::string& url, std::function<void(const std::string& reason)> failed) {
    auto ended = [reports = reports_, queue = &mainQueue_, failed](const ProcessResult& result) {
        if (result.exitCode == 0 || !failed) return;
        const std::lock_guard lock(reports->mutex);
        if (!reports->open) return;
        queue->post([reports, failed, reason = reasonLine(result.output, result.exitCode)] {
            // Gone meanwhile (both on the main thread): nobody to tell.
            if (reports->open) failed(reason);
        });
    };
    if (!processes_.launch({"xdg-open", url}, std::move(ended)) && failed) failed({});
}

}  // namespace tessarine
