#include "audio/AudioOperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tessarine {

// One thread that runs the calls in the order they came; a call whose
// operation has gone by its turn is dropped. Stopping drops the calls still
// waiting and joins the thread once the running one has returned.
class AudioOperationQueue::Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        thread_.join();
    }

    void submit(std::weak_ptr<void> wanted, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back(Job{std::move(wanted), std::move(job)});
        }
        wake_.notify_all();
    }

    void waitForRunningCall() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !running_; });
    }

private:
    struct Job {
        std::weak_ptr<void> wanted;
        std::function<void()> run;
    };

    void run() {
        pthread_setname_np(pthread_self(), "audio-calls");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // Checked and marked running under the lock: an owner that has
            // let go of its call and then waits for the running one either
            // waits for this one or finds it dropped.
            if (job.wanted.expired()) continue;
            running_ = true;
            lock.unlock();
            job.run();
            job = Job{};
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

AudioOperationQueue::AudioOperationQueue(MainQueue& mainQueue, BlockingCalls calls) : mainQueue_(mainQueue) {
    if (calls == BlockingCalls::onWorkerThread) worker_ = std::make_unique<Worker>();
}

AudioOperationQueue::~AudioOperationQueue() {
    alive_.reset();
    waiting_.clear();
    running_ = Entry{};
    worker_.reset();
}

void AudioOperationQueue::add(Owner owner, Async<void> operation) {
    waiting_.push_back(Entry{owner, std::move(operation), nextId_++});
    if (!running_.operation.isValid()) startNext();
}

void AudioOperationQueue::cancel(Owner owner) {
    std::erase_if(waiting_, [&](const Entry& entry) { return entry.owner == owner; });
    if (running_.operation.isValid() && running_.owner == owner) {
        running_ = Entry{};
        std::weak_ptr<bool> alive = alive_;
        mainQueue_.post([this, alive] {
            if (alive.lock() && !running_.operation.isValid()) startNext();
        });
    }
}

void AudioOperationQueue::waitForRunningCall() {
    if (worker_) worker_->waitForRunningCall();
}

void AudioOperationQueue::submit(std::weak_ptr<void> wanted, std::function<void()> job) {
    worker_->submit(std::move(wanted), std::move(job));
}

void AudioOperationQueue::startNext() {
    if (waiting_.empty()) return;
    running_ = std::move(waiting_.front());
    waiting_.pop_front();
    const std::uint64_t id = running_.id;
    std::weak_ptr<bool> alive = alive_;
    // This runs inside the body's last step: the frame goes, and the next
    // operation starts, on a later turn.
    running_.operation.start([this, alive, id] {
        mainQueue_.post([this, alive, id] {
            if (alive.lock()) finish(id);
        });
    });
}

void AudioOperationQueue::finish(std::uint64_t id) {
    if (!running_.operation.isValid() || running_.id != id) return;  // cancelled meanwhile
    try {
        running_.operation.result();
    } catch (...) {
        // Operations report their own errors; nothing more to do here.
    }
    running_ = Entry{};
    startNext();
}

}  // namespace tessarine
