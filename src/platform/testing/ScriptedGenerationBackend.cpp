/*
 * Records each generation, lets it wait while a hold is set, and then answers from the first
 * source that applies: the failure, the oldest queued text, the responder, the default text. One
 * mutex guards all state. Generations waiting for release and tests waiting for calls share one
 * condition variable, so every wake-up is a notify_all and each waiter rechecks its own condition.
 */
#include "platform/testing/ScriptedGenerationBackend.h"

#include <algorithm>

namespace tessarine::testing {

std::string ScriptedGenerationBackend::generate(const SpeechModelFiles& model, std::span<const float> samples,
                                                const GenerationParameters& parameters) {
    // An empty span is recorded as silent, because all_of is true for no elements.
    Call call{model.architecture,
              samples.size(),
              std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }),
              parameters,
              {}};
    for (const auto& [name, tensor] : model.parameters) call.parameterTypes[name] = tensor.type;

    std::unique_lock lock(mutex_);
    ++active_;
    maxActive_ = std::max(maxActive_, active_);
    // Lowers active_ on every way out, exceptions included. The responder path arrives here
    // unlocked, so the lock is taken again first. This guard is declared after the lock and so is
    // destroyed before it.
    struct Leave {
        ScriptedGenerationBackend& backend;
        std::unique_lock<std::mutex>& lock;
        ~Leave() {
            if (!lock.owns_lock()) lock.lock();
            --backend.active_;
        }
    } leave{*this, lock};
    calls_.push_back(call);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
    // Checked after the hold, so an error set while a call waits still applies to it. Queued texts
    // are not used up by failing calls.
    if (failure_) throw *failure_;
    if (!queued_.empty()) {
        std::string text = std::move(queued_.front());
        queued_.pop_front();
        return text;
    }
    if (responder_) {
        // A copy runs unlocked, so the responder may call this backend or be replaced meanwhile.
        Responder responder = responder_;
        lock.unlock();
        return responder(call);
    }
    return defaultText_;
}

void ScriptedGenerationBackend::setCacheLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    cacheLimits_.push_back(bytes);
}

void ScriptedGenerationBackend::clearCache() {
    std::lock_guard lock(mutex_);
    ++cacheClears_;
}

void ScriptedGenerationBackend::queueText(std::string text) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(text));
}

void ScriptedGenerationBackend::setDefaultText(std::string text) {
    std::lock_guard lock(mutex_);
    defaultText_ = std::move(text);
    // A responder left in place would win over the new default text.
    responder_ = nullptr;
}

void ScriptedGenerationBackend::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedGenerationBackend::failWith(std::optional<ModelLibraryError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

void ScriptedGenerationBackend::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void ScriptedGenerationBackend::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

bool ScriptedGenerationBackend::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

bool ScriptedGenerationBackend::waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // waiting_ stays above zero after release() until the woken calls run, hence the check of
    // held_ too.
    return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0 && held_; });
}

std::vector<ScriptedGenerationBackend::Call> ScriptedGenerationBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t ScriptedGenerationBackend::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

std::size_t ScriptedGenerationBackend::maxConcurrentCalls() const {
    std::lock_guard lock(mutex_);
    return maxActive_;
}

std::vector<std::size_t> ScriptedGenerationBackend::cacheLimits() const {
    std::lock_guard lock(mutex_);
    return cacheLimits_;
}

int ScriptedGenerationBackend::cacheClears() const {
    std::lock_guard lock(mutex_);
    return cacheClears_;
}

}  // namespace tessarine::testing
