/*
 * Keeps started tasks in a list and steps them one after another on the thread that calls run().
 * The mutex guards the list and the counters but is released around step(), cancel() and finish(),
 * so a task may call start() from inside them without deadlock. Each pass works on a copy of the
 * list, and tasks that end or were cancelled are removed from the real one before they are
 * finished.
 */
#include "speech/testing/ManualInferenceRunner.h"

#include <algorithm>

namespace tessarine::testing {

ManualInferenceRunner::~ManualInferenceRunner() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    for (Entry& entry : entries) {
        entry.handle->cancel();
        entry.task->finish();
    }
}

std::shared_ptr<InferenceHandle> ManualInferenceRunner::start(std::shared_ptr<InferenceTask> task) {
    auto handle = std::make_shared<InferenceHandle>();
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(task), handle});
    ++started_;
    return handle;
}

std::optional<Duration> ManualInferenceRunner::run(std::size_t maxSteps, bool untilWaiting) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        // The copied pointers keep the tasks alive during the pass; a task started meanwhile is
        // first stepped by the next call.
        entries = entries_;
    }
    std::optional<Duration> shortest;
    for (Entry& entry : entries) {
        bool ended = false;
        bool paused = false;  // waiting, or stopped by the step limit
        for (std::size_t n = 0; n < maxSteps; ++n) {
            // Checked before each step, so a task cancelled during its own step does not get
            // another.
            if (entry.handle->isCancelled()) {
                ended = true;
                break;
            }
            const InferenceTask::Step next = entry.task->step(*entry.handle);
            {
                std::lock_guard lock(mutex_);
                ++steps_;
            }
            if (next.kind == InferenceTask::Step::Kind::done) {
                ended = true;
                break;
            }
            if (next.kind == InferenceTask::Step::Kind::wait) {
                shortest = shortest ? std::min(*shortest, next.wait) : next.wait;
                paused = true;
                break;
            }
            if (!untilWaiting) break;
        }
        // A task that used up its steps without asking to wait has neither flag set and reports a
        // zero wait, which tells the caller to run again without moving the clock.
        if (!ended && !paused) shortest = Duration(0);  // ready to go on at once
        if (ended) {
            {
                std::lock_guard lock(mutex_);
                // Matched by task pointer, not by position, because entries_ may have changed
                // since the copy was taken.
                std::erase_if(entries_, [&](const Entry& e) { return e.task == entry.task; });
            }
            entry.task->finish();
        }
    }
    return shortest;
}

std::optional<Duration> ManualInferenceRunner::runUntilWaiting(std::size_t maxSteps) { return run(maxSteps, true); }

std::optional<Duration> ManualInferenceRunner::runOneStep() { return run(1, false); }

void ManualInferenceRunner::finishCancelled() {
    std::vector<Entry> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.handle->isCancelled()) cancelled.push_back(e);
        std::erase_if(entries_, [](const Entry& e) { return e.handle->isCancelled(); });
    }
    for (Entry& e : cancelled) e.task->finish();
}

std::size_t ManualInferenceRunner::activeCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ManualInferenceRunner::startedCount() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::size_t ManualInferenceRunner::stepCount() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

}  // namespace tessarine::testing
