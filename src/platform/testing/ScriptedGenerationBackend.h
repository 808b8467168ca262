#pragma once
// A generation backend whose texts a test scripts: queued texts returned in
// order (then a fixed text), or a responder that answers each call; an error
// to fail with; a hold that keeps a generation running until the test
// releases it. It records every call (sample count, parameters, the element
// types of the model's parameters) and the cache calls.
//
// Threading: generate() runs on the caller's thread (the test thread under a
// manual inference runner, a background thread otherwise); every other
// member is thread-safe.

#include "platform/ModelLibrary.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class ScriptedGenerationBackend final : public GenerationBackend {
public:
    struct Call {
        SpeechModelArchitecture architecture;
        std::size_t sampleCount = 0;
        bool silent = false;  // every sample 0
        GenerationParameters parameters;
        std::map<std::string, TensorType> parameterTypes;
    };
    using Responder = std::function<std::string(const Call& call)>;

    std::string generate(const SpeechModelFiles& model, std::span<const float> samples,
                         const GenerationParameters& parameters) override;
    void setCacheLimit(std::size_t bytes) override;
    void clearCache() override;

    // Texts returned by the next calls, in order.
    void queueText(std::string text);
    // The text of calls with nothing queued ("" unless set).
    void setDefaultText(std::string text);
    // Answers calls with nothing queued; replaces the default text.
    void setResponder(Responder responder);
    // Calls from now on fail with this error (none: they succeed again).
    void failWith(std::optional<ModelLibraryError> error);
    // While held, a call waits before it answers.
    void hold();
    void release();
    // Waits (bounded) until `count` calls have been made in all.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits (bounded) until a call is waiting in the hold.
    bool waitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<Call> calls() const;
    std::size_t callCount() const;
    // The most calls that were ever under way at once.
    std::size_t maxConcurrentCalls() const;
    std::vector<std::size_t> cacheLimits() const;
    int cacheClears() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::string defaultText_;
    Responder responder_;
    std::optional<ModelLibraryError> failure_;
    bool held_ = false;
    int waiting_ = 0;
    std::size_t active_ = 0;
    std::size_t maxActive_ = 0;
    std::vector<Call> calls_;
    std::vector<std::size_t> cacheLimits_;
    int cacheClears_ = 0;
};

}  // namespace tessarine::testing
