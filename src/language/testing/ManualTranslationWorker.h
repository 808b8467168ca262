#pragma once
// A translation worker that runs nothing until the test asks: then it runs
// the jobs given so far on the test's own thread, in order. A batch that is
// never run is a batch that never answers.
//
// run() may be called from any thread; runAll() from the test's thread.

#include "language/TranslationWorker.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace tessarine::testing {

class ManualTranslationWorker final : public TranslationWorker {
public:
    void run(Job job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // Runs the jobs waiting now (not those they give); returns how many ran.
    std::size_t runAll() {
        std::deque<Job> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
        return jobs.size();
    }
    std::size_t waitingCount() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
};

}  // namespace tessarine::testing
