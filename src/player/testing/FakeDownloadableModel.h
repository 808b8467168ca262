#pragma once
// An on-device model whose download state a test sets by hand, and whose
// downloads and deletions wait until the test ends them.
//
// Main thread only, like the views that read it.

#include "player/DownloadableModel.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class FakeDownloadableModel final : public DownloadableModel {
public:
    explicit FakeDownloadableModel(ASRModel model) : model_(model) {}

    ASRModel model() const override { return model_; }
    Status status() const override { return status_.get(); }
    [[nodiscard]] Subscription observe(std::function<void()> changed) override;
    // Marks the download as running and keeps the completion.
    void download(DownloadCompletion completion) override;
    // Keeps `done` until finishDeletion().
    void deleteModel(std::function<void()> done) override;

    void setStatus(Status status) { status_.set(status); }
    void setProgress(double progress);
    // Ends the oldest download: downloaded on success, as before otherwise.
    void finishDownload(const std::optional<std::string>& error = std::nullopt);
    // Ends the oldest deletion: the files are gone.
    void finishDeletion();

    int downloadCount() const { return downloads_; }
    int deletionCount() const { return deletions_; }
    std::size_t pendingDeletions() const { return pendingDeletions_.size(); }

private:
    ASRModel model_;
    Observable<Status> status_;
    std::vector<DownloadCompletion> pendingDownloads_;
    std::vector<std::function<void()>> pendingDeletions_;
    int downloads_ = 0;
    int deletions_ = 0;
};

}  // namespace tessarine::testing
