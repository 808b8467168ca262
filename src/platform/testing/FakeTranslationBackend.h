#pragma once
// A translation backend that translates from a table the test fills. Pairs
// are unsupported until the test sets their availability. A text of the
// table is answered with its translation; any other text gets no response.
// The test can also script the next batches one by one (their responses or
// their error) and hold batches, which then wait until released or stopped:
// a batch that never answers.
//
// Thread-safe; translate() may block (while holding), the rest never does.

#include "platform/TranslationBackend.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <utility>

namespace tessarine::testing {

class FakeTranslationBackend final : public TranslationBackend {
public:
    using Requests = std::vector<TranslationBackendRequest>;
    using Responses = std::vector<TranslationBackendResponse>;
    // Answers one batch; throws to fail it.
    using Script = std::function<Responses(const Requests&)>;

    struct Batch {
        std::string source, target;
        Requests requests;
        Duration timeLimit{0};
        std::stop_token stop;  // tells whether the batch was asked to stop
    };

    void setAvailability(std::string source, std::string target, TranslationAvailability availability);
    // The answer to `text` in every pair.
    void setTranslation(std::string text, std::string translation);
    // The next batch is answered by `script` instead of the table.
    void scriptNextBatch(Script script);
    // The next batch fails with TranslationBackendError(message).
    void failNextBatch(std::string message);
    // While held, a batch waits (after recording itself) until release() or
    // until its stop is requested, which fails it.
    void hold();
    void release();

    std::vector<Batch> batches() const;
    std::size_t batchCount() const;
    // Waits until `count` batches have started (a real worker's thread).
    bool waitForBatches(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    TranslationAvailability availability(std::string_view sourceCode, std::string_view targetCode) const override;
    Responses translate(std::string_view sourceCode, std::string_view targetCode, const Requests& requests,
                        Duration timeLimit, std::stop_token stop) override;

    // The table's answers, one response per request in order, none for a
    // text the table lacks.
    Responses answerFromTable(const Requests& requests) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, TranslationAvailability> availability_;
    std::map<std::string, std::string> translations_;
    std::deque<Script> scripts_;
    std::vector<Batch> batches_;
    bool holding_ = false;
    std::uint64_t releases_ = 0;
};

}  // namespace tessarine::testing
