/*
 * Groups waiting translation requests into batches per language pair and hands each answer back to
 * the coroutine that asked. A request refers to its caller's Waiter by bare pointer and moves from
 * pending_ to running_ to answering_, which is why withdraw() looks through them in turn. The
 * worker's job uses copies of the texts, the backend and the main queue, and its result returns as
 * a posted finishBatch. A late result is dropped through alive_ when the service is gone, and
 * through the batch number when that batch is no longer the running one.
 */
#include "language/AppleTranslationService.h"

#include "language/TranslationText.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <unordered_map>

std::size_t std::hash<tessarine::LanguagePair>::operator()(const tessarine::LanguagePair& pair) const noexcept {
    const std::hash<std::string_view> text;
    const std::size_t s = text(tessarine::rawValue(pair.source));
    // Folding the first hash into the second makes the order count: a plain XOR would give a pair
    // and its reverse the same value.
    return s ^ (text(tessarine::rawValue(pair.target)) + 0x9e3779b97f4a7c15ULL + (s << 6) + (s >> 2));
}

namespace tessarine {

// The suspended caller of translate(), queued while it waits. Lives in the
// caller's coroutine frame: destroying that frame withdraws the request.
struct AppleTranslationService::Waiter {
    // Set to null by the service's destructor, because the caller's frame may be destroyed later
    // and must not call withdraw() then.
    AppleTranslationService* service;
    std::string text;
    LanguagePair pair;

    std::coroutine_handle<> handle;
    bool queued = false;
    bool resumed = false;
    std::string answer;
    std::exception_ptr error;
    Uuid id;

    Waiter(AppleTranslationService* s, std::string t, LanguagePair p) : service(s), text(std::move(t)), pair(p) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
        // Withdraws only between queuing and resumption; after that the request has already left
        // the service's lists.
        if (service && queued && !resumed) service->withdraw(id);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        handle = h;
        queued = true;
        service->enqueue(this, text, pair);
    }
    std::string await_resume() {
        if (error) std::rethrow_exception(error);
        return std::move(answer);
    }
};

namespace {

std::string cacheKey(Language from, Language to, const std::string& trimmed) {
    std::string key(rawValue(from));
    key += '_';
    key += rawValue(to);
    key += '_';
    key += trimmed;
    return key;
}

}  // namespace

AppleTranslationService::AppleTranslationService(TranslationBackend& backend, TranslationWorker& worker,
                                                 MainQueue& mainQueue, UserDefaults& defaults)
    : backend_(backend), worker_(worker), mainQueue_(mainQueue) {
    defaults.remove(std::string(kConsentedPairsKey));
}

// Queued turns and worker results will find the token expired, the running batch is asked to stop,
// and the waiters are detached since their frames may outlive the service.
AppleTranslationService::~AppleTranslationService() {
    alive_.reset();
    if (running_) running_->stop.request_stop();
    for (auto& request : pending_) request.continuation->service = nullptr;
    if (running_)
        for (auto& request : running_->entries) request.continuation->service = nullptr;
    for (auto& answer : answering_) answer.request.continuation->service = nullptr;
}

Async<std::string> AppleTranslationService::translate(std::string text, Language from, Language to) {
    mainThread_.check();
    std::string trimmed = text::trimmedUnicodeWhitespace(text);
    if (trimmed.empty()) co_return std::string();
    const std::string key = cacheKey(from, to, trimmed);
    // The cache comes before the pack check, so a known answer is given even when the pack is no
    // longer installed.
    if (const auto* cached = translationCache_.find(key)) co_return *cached;
    const LanguagePair pair{from, to};
    if (checkStatus(pair) != AppleTranslationStatus::installed) co_return std::string();

    // A batch error is rethrown here, so a failure stores nothing and the next call tries again.
    std::string answer = co_await Waiter(this, std::move(trimmed), pair);
    translationCache_.store(key, answer);
    co_return answer;
}

Async<AlignedTranslation> AppleTranslationService::translateAligned(std::string text, Language from, Language to) {
    mainThread_.check();
    std::string trimmed = text::trimmedUnicodeWhitespace(text);
    if (trimmed.empty()) co_return AlignedTranslation{};
    std::string translation = co_await translate(trimmed, from, to);
    if (translation.empty()) co_return AlignedTranslation{};

    const auto sourceWords = splitAtSpaces(trimmed);
    auto translatedWords = splitAtSpaces(translation);
    std::vector<std::string> aligned;
    aligned.reserve(sourceWords.size());
    // With three source words and the translation "x y" the list is "x", "y", "-"; surplus
    // translated words are left out of the list but stay in the translation.
    for (std::size_t i = 0; i < sourceWords.size(); ++i)
        aligned.push_back(i < translatedWords.size() ? std::move(translatedWords[i]) : std::string("-"));
    co_return AlignedTranslation{std::move(translation), std::move(aligned)};
}

AppleTranslationStatus AppleTranslationService::checkStatus(LanguagePair pair) {
    mainThread_.check();
    // A cached downloadable falls through to the backend, since the pack may have been installed
    // meanwhile.
    if (const auto it = statusCache_.find(pair); it != statusCache_.end()) {
        if (it->second == AppleTranslationStatus::installed || it->second == AppleTranslationStatus::unsupported)
            return it->second;
    }
    AppleTranslationStatus status = AppleTranslationStatus::unsupported;
    switch (backend_.availability(rawValue(pair.source), rawValue(pair.target))) {
        case TranslationAvailability::installed: status = AppleTranslationStatus::installed; break;
        case TranslationAvailability::supported: status = AppleTranslationStatus::downloadable; break;
        case TranslationAvailability::unsupported: status = AppleTranslationStatus::unsupported; break;
    }
    statusCache_[pair] = status;
    return status;
}

void AppleTranslationService::forgetStatus(LanguagePair pair) {
    mainThread_.check();
    statusCache_.erase(pair);
}

void AppleTranslationService::enqueue(Waiter* continuation, std::string text, LanguagePair pair) {
    mainThread_.check();
    Uuid id = Uuid::random();
    continuation->id = id;
    pending_.push_back(PendingRequest{id, std::move(text), pair, continuation});
    prepareSession(pair);
}

void AppleTranslationService::prepareSession(LanguagePair pair) {
    mainThread_.check();
    currentPair_ = pair;
    WeakAlive alive = alive_.weak();
    // Serving on a later turn lets requests of the same pair that are queued before it share one
    // batch. Each request posts its own turn; those that find a batch running or nothing waiting
    // return from serve().
    mainQueue_.post([this, alive] {
        if (alive) serve();
    });
}

void AppleTranslationService::serve() {
    mainThread_.check();
    if (!currentPair_) return;
    // One batch at a time: the end of the running one serves what waits.
    if (running_) return;
    const bool hasCurrent =
        std::any_of(pending_.begin(), pending_.end(), [&](const PendingRequest& r) { return r.pair == *currentPair_; });
    // The current pair may have nothing left, its requests having been served or withdrawn; the
    // oldest waiting request then decides the pair.
    if (!hasCurrent) {
        if (pending_.empty()) return;
        currentPair_ = pending_.front().pair;
    }
    startBatch(*currentPair_);
}

void AppleTranslationService::startBatch(LanguagePair pair) {
    mainThread_.check();
    // A batch for the pair exists, so its pack is there.
    statusCache_[pair] = AppleTranslationStatus::installed;

    Batch batch;
    batch.number = nextBatch_++;
    batch.pair = pair;
    std::vector<PendingRequest> others;
    // Both halves keep their queue order, which later is the order of resumption.
    for (auto& request : pending_) (request.pair == pair ? batch.entries : others).push_back(std::move(request));
    pending_ = std::move(others);
    if (batch.entries.empty()) return;

    std::vector<TranslationBackendRequest> requests;
    requests.reserve(batch.entries.size());
    for (const auto& entry : batch.entries) requests.push_back({entry.id.string(), entry.text});

    // Set before the job is handed over: the job's stop token comes from here, and finishBatch
    // compares its number with this one.
    running_ = std::move(batch);
    const std::uint64_t number = running_->number;
    WeakAlive alive = alive_.weak();
    // backend and queue are captured by reference, so they must outlive the job even if the
    // service does not; this is used only on the main queue, after alive is tested.
    worker_.run([this, alive, number, &backend = backend_, &queue = mainQueue_,
                 source = std::string(rawValue(pair.source)), target = std::string(rawValue(pair.target)),
                 requests = std::move(requests), stop = running_->stop.get_token()] {
        std::vector<TranslationBackendResponse> responses;
        std::exception_ptr error;
        try {
            responses = backend.translate(source, target, requests, kBatchTimeLimit, stop);
        } catch (...) {
            // The exception is carried to the main thread and rethrown in each caller still in the
            // batch.
            error = std::current_exception();
        }
        queue.post([this, alive, number, responses = std::move(responses), error]() mutable {
            if (alive) finishBatch(number, std::move(responses), error);
        });
    });
}

void AppleTranslationService::finishBatch(std::uint64_t number, std::vector<TranslationBackendResponse> responses,
                                          std::exception_ptr error) {
    mainThread_.check();
    if (!running_ || running_->number != number) return;
    std::vector<PendingRequest> entries = std::move(running_->entries);
    running_.reset();

    std::unordered_map<std::string, std::string> texts;
    // Answers are matched by request id, not by position. A response without an identifier is
    // skipped, and a request without a response gets the empty text.
    if (!error)
        for (auto& response : responses)
            if (response.clientIdentifier) texts[*response.clientIdentifier] = std::move(response.targetText);

    for (auto& entry : entries) {
        Answer answer{std::move(entry), {}, error};
        if (!error)
            if (const auto it = texts.find(answer.request.id.string()); it != texts.end()) answer.text = it->second;
        answering_.push_back(std::move(answer));
    }
    // One at a time from the front: a resumed caller may withdraw another.
    const WeakAlive alive = alive_.weak();
    while (!answering_.empty()) {
        // Taken out of the list before resuming, because the caller may destroy other waiters,
        // whose withdraw() erases from answering_.
        Answer answer = std::move(answering_.front());
        answering_.erase(answering_.begin());
        Waiter* waiter = answer.request.continuation;
        waiter->resumed = true;
        waiter->answer = std::move(answer.text);
        waiter->error = answer.error;
        waiter->handle.resume();
        // The resumed caller may have destroyed the service, so no member is touched before this
        // test; its waiter may be gone as well.
        if (alive.expired()) return;
    }

    if (!pending_.empty() && !running_) prepareSession(pending_.front().pair);
}

void AppleTranslationService::withdraw(const Uuid& id) {
    mainThread_.check();
    const auto matches = [&](const PendingRequest& r) { return r.id == id; };
    if (std::erase_if(pending_, matches) > 0) return;
    if (std::erase_if(answering_, [&](const Answer& a) { return a.request.id == id; }) > 0) return;
    // After the stop request the batch stays in running_ until finishBatch arrives, so no other
    // batch starts before then.
    if (running_ && std::erase_if(running_->entries, matches) > 0 && running_->entries.empty())
        running_->stop.request_stop();
}

}  // namespace tessarine
