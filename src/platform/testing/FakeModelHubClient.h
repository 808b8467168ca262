#pragma once
// A model-hub client whose downloads a test scripts: progress fractions to
// report, files to put in place, an error to end with, or a hold that keeps
// a download running until the test releases it (or its stop is requested).
// A successful download writes the files and their completion record into a
// fresh destination folder, as the real client leaves it.
//
// Threading: download() runs on the caller's (background) thread; every
// other member is for the test thread and thread-safe.

#include "platform/ModelHubClient.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class FakeModelHubClient final : public ModelHubClient {
public:
    ModelDownloadResult download(const ModelDownloadRequest& request) override;

    // Files (name → contents) a successful download writes.
    void setFiles(std::map<std::string, std::string> files);
    // Fractions reported, in order, before the download ends.
    void setProgress(std::vector<double> fractions);
    // The next download fails with this error after its progress reports.
    void failNext(ModelHubError error);
    // While held, a download waits after its progress reports.
    void hold();
    void release();
    // Waits (bounded) until a download is waiting in the hold.
    bool waitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    int downloadCount() const;
    // The requests seen, without their callbacks.
    std::vector<ModelDownloadRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> files_;
    std::vector<double> progress_;
    std::optional<ModelHubError> failure_;
    bool held_ = false;
    int waiting_ = 0;
    int count_ = 0;
    std::vector<ModelDownloadRequest> requests_;
};

}  // namespace tessarine::testing
