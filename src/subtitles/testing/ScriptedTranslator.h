#pragma once
// A translator whose answers a test gives: every request is recorded and
// waits until the test answers it (the oldest first, or by index), or is
// answered at once by a rule the test sets. Answers reach the waiting
// coroutine through the main queue, as the real engine's do (a
// testing::ManualMainQueue delivers them on runPending()/advance()).
//
// Main thread only.

#include "language/Translator.h"
#include "platform/Async.h"
#include "platform/MainQueue.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class ScriptedTranslator final : public Translator {
public:
    enum class Kind { live, full, aligned };

    struct Request {
        Kind kind;
        std::string text;
        Language source;
        Language target;
        bool answered = false;
    };

    // The answer a rule gives for a text.
    using Rule = std::function<AlignedTranslation(const Request& request)>;

    explicit ScriptedTranslator(MainQueue& mainQueue);

    // Translator
    Async<std::string> translateLive(std::string text, Language source, Language target) override;
    Async<std::string> translate(std::string text, Language source, Language target) override;
    Async<AlignedTranslation> translateAligned(std::string text, Language source, Language target) override;
    void clearCache() override { ++cacheClears_; }

    // Answers every later request with the rule's result; none makes them
    // wait for answer() again.
    void answerWith(std::optional<Rule> rule);
    // A rule that gives `translation` for every text.
    static Rule always(std::string translation);
    // A rule that gives the text itself back, as the engine does when it
    // has nothing better.
    static Rule echo();

    // Answers the oldest request still waiting; false when none waits.
    bool answerNext(std::string translation, std::vector<std::string> alignedWords = {});
    // Answers request `index` (in the order they came); false when it was
    // answered already or does not exist.
    bool answer(std::size_t index, std::string translation, std::vector<std::string> alignedWords = {});

    const std::vector<Request>& requests() const { return requests_; }
    std::size_t waitingCount() const;
    int cacheClearCount() const { return cacheClears_; }

private:
    Async<AlignedTranslation> request(Kind kind, std::string text, Language source, Language target);
    void deliver(std::size_t index, AlignedTranslation answer);

    MainQueue& mainQueue_;
    std::optional<Rule> rule_;
    std::vector<Request> requests_;
    std::vector<Signal<AlignedTranslation>> answers_;
    int cacheClears_ = 0;
};

}  // namespace tessarine::testing
