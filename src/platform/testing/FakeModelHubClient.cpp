/*
 * Plays a scripted download on the caller's thread: it copies the script under the mutex, reports
 * progress, waits while held, then throws or writes the files. The lock is not held during the
 * request's callbacks, so they may call this object. Setters affect downloads that start later,
 * except hold() and release(), which also act on one already running.
 */
#include "platform/testing/FakeModelHubClient.h"

#include "platform/Files.h"
#include "platform/ModelSnapshot.h"

#include <filesystem>
#include <utility>

namespace tessarine::testing {

ModelDownloadResult FakeModelHubClient::download(const ModelDownloadRequest& request) {
    std::vector<double> progress;
    std::optional<ModelHubError> failure;
    std::map<std::string, std::string> files;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        ModelDownloadRequest seen = request;
        seen.progress = nullptr;
        seen.fileCompleted = nullptr;
        requests_.push_back(std::move(seen));
        progress = progress_;
        // Taken out as it is read, so one failNext() fails one download; a download that is then
        // cancelled has used it up too.
        failure = std::exchange(failure_, std::nullopt);
        files = files_;
    }
    for (double f : progress)
        if (request.progress) request.progress(f);
    {
        // Declared before the lock because a stop already requested runs the callback here, in the
        // constructor, and it takes the same mutex. On leaving, the lock is released first, so the
        // destructor can wait for a callback still running on another thread.
        std::stop_callback wake(request.stop, [this] {
            std::lock_guard inner(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || request.stop.stop_requested(); });
        --waiting_;
    }
    // Cancellation wins over a scripted failure, and both leave the destination folder untouched.
    if (request.stop.stop_requested()) throw ModelHubError(ModelHubError::Case::cancelled);
    if (failure) throw *failure;

    std::error_code ec;
    std::filesystem::remove_all(request.destination, ec);
    std::filesystem::create_directories(request.destination);
    ModelSnapshot snapshot{request.repository.text(), request.revision, "0123456789abcdef0123456789abcdef01234567", {}};
    ModelDownloadResult result{snapshot.commit, {}};
    for (const auto& [name, contents] : files) {
        atomicWriteFile(request.destination / name, contents);
        snapshot.files.push_back({name, static_cast<std::int64_t>(contents.size()), {}});
        result.files.push_back(name);
        if (request.fileCompleted)
            request.fileCompleted(static_cast<int>(result.files.size()), static_cast<int>(files.size()));
    }
    // Written after the files it lists, so a write that throws earlier leaves no completion
    // record.
    snapshot.write(request.destination);
    if (request.progress) request.progress(1.0);
    return result;
}

void FakeModelHubClient::setFiles(std::map<std::string, std::string> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
}

void FakeModelHubClient::setProgress(std::vector<double> fractions) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(fractions);
}

void FakeModelHubClient::failNext(ModelHubError error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

void FakeModelHubClient::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeModelHubClient::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

bool FakeModelHubClient::waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Waits for both: after release() a download stays counted in waiting_ until it wakes, though
    // nothing holds it any more.
    return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0 && held_; });
}

int FakeModelHubClient::downloadCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::vector<ModelDownloadRequest> FakeModelHubClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace tessarine::testing
