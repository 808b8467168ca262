/*
 * Plays a model's downloads and deletions by hand. Requests join a queue, and each finish call
 * takes the oldest one, publishes the new status and then runs its callback. Observers thus hear
 * of the change before the requester does.
 */
#include "player/testing/FakeDownloadableModel.h"

namespace tessarine::testing {

Subscription FakeDownloadableModel::observe(std::function<void()> changed) {
    return status_.subscribe([changed = std::move(changed)](const Status&) { changed(); });
}

void FakeDownloadableModel::download(DownloadCompletion completion) {
    ++downloads_;
    pendingDownloads_.push_back(std::move(completion));
    Status s = status_.get();
    s.isDownloadingModel = true;
    s.downloadProgress = 0;
    status_.set(s);
}

void FakeDownloadableModel::setProgress(double progress) {
    Status s = status_.get();
    s.downloadProgress = progress;
    status_.set(s);
}

void FakeDownloadableModel::finishDownload(const std::optional<std::string>& error) {
    if (pendingDownloads_.empty()) return;
    // Taken out of the queue before anything is notified, so a callback that starts another
    // download finds the queue consistent.
    auto completion = std::move(pendingDownloads_.front());
    pendingDownloads_.erase(pendingDownloads_.begin());
    Status s = status_.get();
    s.isDownloadingModel = false;
    // After an error, isDownloaded and diskUsage keep their earlier values.
    if (!error) {
        s.isDownloaded = true;
        s.diskUsage = 1'600'000'000;
    }
    status_.set(s);
    if (completion) completion(error);
}

void FakeDownloadableModel::deleteModel(std::function<void()> done) {
    ++deletions_;
    pendingDeletions_.push_back(std::move(done));
}

void FakeDownloadableModel::finishDeletion() {
    if (pendingDeletions_.empty()) return;
    auto done = std::move(pendingDeletions_.front());
    pendingDeletions_.erase(pendingDeletions_.begin());
    Status s = status_.get();
    s.isDownloaded = false;
    s.diskUsage = 0;
    // Set before done() runs, so the callback already reads the model as deleted.
    status_.set(s);
    if (done) done();
}

}  // namespace tessarine::testing
