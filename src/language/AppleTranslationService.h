#pragma once
// Sentence translation by the system's translation service: on Linux the
// translation backend (Apertium), whose blocking batches run on a worker.
//
// A caller's text becomes a queued request and the caller waits. Queuing a
// request arms a session for its pair: serve() runs on a later turn of the
// main queue, takes every waiting request of the current pair out of the
// queue and sends them as one batch to the worker; the answers come back
// through the main queue and resume their callers in queue order. One batch
// runs at a time; when it ends and requests still wait, the pair of the
// oldest waiting request is served next, so no request waits for another
// request of its pair to come along. Only pairs whose pack is installed are
// queued; the others are answered with the empty text at once.
//
// A caller that gives up destroys its wait (the translation engine does so
// when its time limit passes): the request is withdrawn from the queue, or,
// when a batch already holds it, its answer is dropped; a batch whose every
// request was withdrawn is asked to stop. Each waiting caller is resumed at
// most once, by its answer or by its batch's error.
//
// Answers are cached by pair and trimmed text (the 10,000 most recently
// used), the empty text included; pack states are cached per pair, except
// `downloadable`, which is asked again each time.
//
// Main thread only. Destroying the service leaves the callers that still wait
// where they are; nothing resumes them.

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "language/RecentCache.h"
#include "language/Translator.h"
#include "language/TranslationWorker.h"
#include "model/Language.h"
#include "platform/Async.h"
#include "platform/MainQueue.h"
#include "platform/TranslationBackend.h"
#include "platform/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class UserDefaults;

struct LanguagePair {
    Language source;  // language of the text
    Language target;  // language to translate into
    bool operator==(const LanguagePair&) const = default;
};

// State of a pair's language pack.
enum class AppleTranslationStatus {
    installed,     // on the machine
    downloadable,  // supported, not installed
    unsupported,   // the system cannot translate the pair
    unknown,       // not asked yet (the service never answers it)
};

}  // namespace tessarine

template <>
struct std::hash<tessarine::LanguagePair> {
    std::size_t operator()(const tessarine::LanguagePair& pair) const noexcept;
};

namespace tessarine {

class AppleTranslationService {
public:
    // The settings key of an earlier consent to downloads, removed at creation.
    static constexpr std::string_view kConsentedPairsKey = "AppleTranslation.consentedPairs";
    // A batch that runs longer is stopped: no caller waits longer than that.
    static constexpr Duration kBatchTimeLimit = seconds(10);
    static constexpr std::size_t kCacheCapacity = 10000;

    AppleTranslationService(TranslationBackend& backend, TranslationWorker& worker, MainQueue& mainQueue,
                            UserDefaults& defaults);
    ~AppleTranslationService();
    AppleTranslationService(const AppleTranslationService&) = delete;
    AppleTranslationService& operator=(const AppleTranslationService&) = delete;

    // The translation; the empty text when nothing is left after trimming or
    // when the pair's pack is not installed. Throws the batch's error
    // (TranslationBackendError).
    Async<std::string> translate(std::string text, Language from, Language to);
    // The translation and, per source word, the translation word at the same
    // position ("-" past the translation's last word); ("", {}) when the
    // translation is empty. Throws as translate() does.
    Async<AlignedTranslation> translateAligned(std::string text, Language from, Language to);

    // The pair's pack state; `installed` and `unsupported` are asked once.
    AppleTranslationStatus checkStatus(LanguagePair pair);
    // Forgets the pair's pack state, so that the next check asks again.
    void forgetStatus(LanguagePair pair);

    // What is under way, for tests and the benchmark.
    std::size_t pendingCount() const { return pending_.size(); }
    bool isBatchRunning() const { return running_.has_value(); }
    std::optional<LanguagePair> currentPair() const { return currentPair_; }
    std::size_t cachedCount() const { return translationCache_.size(); }

private:
    struct Waiter;
    struct PendingRequest {
        Uuid id;
        std::string text;
        LanguagePair pair;
        Waiter* continuation = nullptr;
    };
    struct Batch {
        std::uint64_t number = 0;
        LanguagePair pair;
        std::vector<PendingRequest> entries;
        std::stop_source stop;
    };
    struct Answer {
        PendingRequest request;
        std::string text;
        std::exception_ptr error;
    };

    void enqueue(Waiter* continuation, std::string text, LanguagePair pair);
    void prepareSession(LanguagePair pair);
    void serve();
    void startBatch(LanguagePair pair);
    void finishBatch(std::uint64_t number, std::vector<TranslationBackendResponse> responses, std::exception_ptr error);
    void withdraw(const Uuid& id);

    TranslationBackend& backend_;
    TranslationWorker& worker_;
    MainQueue& mainQueue_;

    std::optional<LanguagePair> currentPair_;
    std::vector<PendingRequest> pending_;  // oldest first
    RecentCache<std::string> translationCache_{kCacheCapacity};
    std::unordered_map<LanguagePair, AppleTranslationStatus> statusCache_;

    std::optional<Batch> running_;
    std::vector<Answer> answering_;  // answers of the ended batch, resumed in order
    std::uint64_t nextBatch_ = 1;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
