/*
 * Funnels the three kinds of translation into request(), which records the request and parks its
 * caller on a signal of its own. requests_ and answers_ grow together, so one index names both a
 * request and its signal. A rule and a test's answer both end in deliver(), which marks the
 * request answered and posts the signal to the main queue, so the caller resumes only when the
 * queue runs.
 */
#include "subtitles/testing/ScriptedTranslator.h"

namespace tessarine::testing {

ScriptedTranslator::ScriptedTranslator(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

Async<std::string> ScriptedTranslator::translateLive(std::string text, Language source, Language target) {
    AlignedTranslation answer = co_await request(Kind::live, std::move(text), source, target);
    co_return std::move(answer.translation);
}

Async<std::string> ScriptedTranslator::translate(std::string text, Language source, Language target) {
    AlignedTranslation answer = co_await request(Kind::full, std::move(text), source, target);
    co_return std::move(answer.translation);
}

Async<AlignedTranslation> ScriptedTranslator::translateAligned(std::string text, Language source, Language target) {
    return request(Kind::aligned, std::move(text), source, target);
}

Async<AlignedTranslation> ScriptedTranslator::request(Kind kind, std::string text, Language source, Language target) {
    const std::size_t index = requests_.size();
    requests_.push_back(Request{kind, std::move(text), source, target, false});
    Signal<AlignedTranslation> answer;
    // The stored copy must share its state with answer: deliver() sets a copy found by index while
    // this coroutine waits on the original.
    answers_.push_back(answer);
    if (rule_) deliver(index, (*rule_)(requests_[index]));
    co_return co_await answer.wait();
}

void ScriptedTranslator::deliver(std::size_t index, AlignedTranslation answer) {
    // Marked now rather than when the queue runs, so waitingCount() drops at once and a second
    // answer() for this index returns false.
    requests_[index].answered = true;
    Signal<AlignedTranslation> signal = answers_[index];
    mainQueue_.post([signal, answer = std::move(answer)]() mutable { signal.set(std::move(answer)); });
}

// Requests already waiting are not revisited by a new rule; they still need answerNext() or
// answer().
void ScriptedTranslator::answerWith(std::optional<Rule> rule) { rule_ = std::move(rule); }

ScriptedTranslator::Rule ScriptedTranslator::always(std::string translation) {
    return [translation](const Request&) { return AlignedTranslation{translation, {}}; };
}

ScriptedTranslator::Rule ScriptedTranslator::echo() {
    return [](const Request& request) { return AlignedTranslation{request.text, {}}; };
}

bool ScriptedTranslator::answerNext(std::string translation, std::vector<std::string> alignedWords) {
    for (std::size_t i = 0; i < requests_.size(); ++i)
        if (!requests_[i].answered) return answer(i, std::move(translation), std::move(alignedWords));
    return false;
}

bool ScriptedTranslator::answer(std::size_t index, std::string translation, std::vector<std::string> alignedWords) {
    if (index >= requests_.size() || requests_[index].answered) return false;
    deliver(index, AlignedTranslation{std::move(translation), std::move(alignedWords)});
    return true;
}

std::size_t ScriptedTranslator::waitingCount() const {
    std::size_t n = 0;
    for (const auto& r : requests_)
        if (!r.answered) ++n;
    return n;
}

}  // namespace tessarine::testing
