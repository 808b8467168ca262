/*
 * Runs a batch in three stages: translate() records it and wakes waitForBatches(), then waits if
 * batches are held, then answers from the oldest queued script or, without one, from the table.
 * One mutex guards all the state, and one condition variable serves both the test waiting for
 * batches and the batches waiting for release. Scripts run outside the mutex.
 */
#include "platform/testing/FakeTranslationBackend.h"

#include <stop_token>

namespace tessarine::testing {

void FakeTranslationBackend::setAvailability(std::string source, std::string target,
                                             TranslationAvailability availability) {
    std::lock_guard lock(mutex_);
    availability_[{std::move(source), std::move(target)}] = availability;
}

void FakeTranslationBackend::setTranslation(std::string text, std::string translation) {
    std::lock_guard lock(mutex_);
    translations_[std::move(text)] = std::move(translation);
}

void FakeTranslationBackend::scriptNextBatch(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void FakeTranslationBackend::failNextBatch(std::string message) {
    scriptNextBatch([message](const Requests&) -> Responses { throw TranslationBackendError(message); });
}

void FakeTranslationBackend::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeTranslationBackend::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        // Held batches compare this counter, not holding_, so a hold() right after release() can't
        // trap them again: a batch that noted 0 sees 1 and goes on.
        ++releases_;
    }
    changed_.notify_all();
}

std::vector<FakeTranslationBackend::Batch> FakeTranslationBackend::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

std::size_t FakeTranslationBackend::batchCount() const {
    std::lock_guard lock(mutex_);
    return batches_.size();
}

bool FakeTranslationBackend::waitForBatches(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return batches_.size() >= count; });
}

TranslationAvailability FakeTranslationBackend::availability(std::string_view sourceCode,
                                                             std::string_view targetCode) const {
    std::lock_guard lock(mutex_);
    const auto it = availability_.find({std::string(sourceCode), std::string(targetCode)});
    return it == availability_.end() ? TranslationAvailability::unsupported : it->second;
}

// Takes the mutex itself, so call it without the lock; a script may use it to mix table answers
// with its own.
FakeTranslationBackend::Responses FakeTranslationBackend::answerFromTable(const Requests& requests) const {
    std::lock_guard lock(mutex_);
    Responses responses;
    for (const auto& request : requests)
        if (const auto it = translations_.find(request.text); it != translations_.end())
            responses.push_back({request.clientIdentifier, it->second});
    return responses;
}

FakeTranslationBackend::Responses FakeTranslationBackend::translate(std::string_view sourceCode,
                                                                    std::string_view targetCode,
                                                                    const Requests& requests, Duration timeLimit,
                                                                    std::stop_token stop) {
    bool held = false;
    std::uint64_t releases = 0;
    {
        std::lock_guard lock(mutex_);
        batches_.push_back({std::string(sourceCode), std::string(targetCode), requests, timeLimit, stop});
        // Taken in the same locked step as the recording: a test that has seen this batch in
        // batches() knows its hold state is settled, and a later release() is sure to change the
        // counter.
        held = holding_;
        releases = releases_;
    }
    changed_.notify_all();
    if (held) {
        // Made before the lock is taken: it runs at once when the stop was
        // already requested.
        std::stop_callback wake(stop, [this] {
            // Taking the mutex keeps the wake-up from falling between the waiter's check of the
            // stop and its sleep, where it would be lost.
            std::lock_guard inner(mutex_);
            changed_.notify_all();
        });
        // Declared after wake, so it unlocks first; the callback's destructor may wait for a
        // running callback that needs this mutex.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return releases_ != releases || stop.stop_requested(); });
        // A release wins over a stop when both have happened. A stopped batch leaves the script
        // queue untouched.
        if (releases_ == releases) throw TranslationBackendError("batch stopped");
    }
    Script script;
    {
        std::lock_guard lock(mutex_);
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
    }
    if (script) return script(requests);
    return answerFromTable(requests);
}

}  // namespace tessarine::testing
