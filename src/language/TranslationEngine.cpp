/*
 * Races one call to the system service against a timer and falls back when that call throws, is
 * late or gives an empty text. A live line and an aligned text fall back on one gloss per word, a
 * finished segment on a fixed phrase table or on the text itself. The operations are coroutines on
 * the main queue, so several can be suspended at once. Among them only translate() reads and fills
 * the cache.
 */
#include "language/TranslationEngine.h"

#include "language/TranslationText.h"
#include "platform/Text.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

namespace tessarine {

namespace {

struct Phrase {
    Language target;
    std::string_view text;
    std::string_view translation;
};

// The size is written out and must grow with the rows: one row too many does not compile, while a
// size larger than the rows leaves entries with an empty text.
constexpr std::array<Phrase, 12> kPhraseTable{{
    {Language::french, "I want to learn English.", "Je veux apprendre l'anglais."},
    {Language::french, "This is a piece of cake!", "C'est du gâteau !"},
    {Language::french, "Hello", "Bonjour"},
    {Language::french, "Thank you", "Merci"},
    {Language::french, "Good morning", "Bonjour"},
    {Language::french, "How are you?", "Comment allez-vous ?"},
    {Language::spanish, "I want to learn English.", "Quiero aprender inglés."},
    {Language::spanish, "Hello", "Hola"},
    {Language::spanish, "Thank you", "Gracias"},
    {Language::german, "I want to learn English.", "Ich möchte Englisch lernen."},
    {Language::german, "Hello", "Hallo"},
    {Language::german, "Thank you", "Danke"},
}};

// Shared between withTimeout() and the coroutine it starts. `ended` is set last, so once it is
// true exactly one of `value` and `error` is set.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool ended = false;
};

// Runs the operation to its end and keeps what it gave.
template <typename T>
Async<void> capture(Async<T> operation, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value.emplace(co_await std::move(operation));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->ended = true;
}

// Rethrowing is how the text inside an exception_ptr is reached. The pointer must not be null; the
// callers test theirs first.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

TranslationEngine::TranslationEngine(AppleTranslationService& service, WordGlossLookup lookup, MainQueue& mainQueue,
                                     Log& log)
    : service_(service), lookup_(std::move(lookup)), mainQueue_(mainQueue), log_(log) {}

template <typename T>
Async<T> TranslationEngine::withTimeout(Duration limit, Async<T> operation) {
    mainThread_.check();
    auto outcome = std::make_shared<Outcome<T>>();
    Signal<bool> ended;
    MainQueue* queue = &mainQueue_;
    Async<void> child = capture(std::move(operation), outcome);
    // The timer and the child's end wake the same signal. The value it carries is not read: the
    // outcome tells below which of the two it was.
    Timer sleeper = mainQueue_.schedule(limit, false, [ended]() mutable { ended.set(false); });
    // The end is taken on a later turn, once the operation's body is left.
    child.start([queue, ended] { queue->post([ended]() mutable { ended.set(true); }); });
    co_await ended.wait();
    sleeper.cancel();
    // Asks the outcome and not the signal, so an operation that ended just before the timer fired,
    // with its posted turn still waiting, keeps its result.
    if (!outcome->ended) {
        child = Async<void>();  // destroyed where it waits: its request is withdrawn
        throw TimeoutError();
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

Async<std::string> TranslationEngine::translateLive(std::string text, Language source, Language target) {
    mainThread_.check();
    std::string trimmed = text::trimmedUnicodeWhitespace(text);
    if (trimmed.empty()) co_return std::string();
    // The exception is kept and dealt with after the catch block because C++ allows no co_await
    // inside a handler, and the fallback below has to wait.
    std::exception_ptr failure;
    std::string answer;
    try {
        answer = co_await withTimeout(kLiveTimeLimit, service_.translate(trimmed, source, target));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log_.line("⚠️ TranslationEngine: live system translation failed (" + describe(failure) +
                  ") — falling back to dictionary");
    else if (!answer.empty())
        co_return answer;
    co_return co_await translateWordByWord(std::move(trimmed), source, target);
}

Async<std::string> TranslationEngine::translate(std::string text, Language source, Language target) {
    mainThread_.check();
    std::string key(rawValue(source));
    key += '_';
    key += rawValue(target);
    key += '_';
    key += text;
    // Looked up before trimming: "Hello" and "Hello " send the same request but have separate
    // entries. A blank text is never stored, so it falls through to the test below.
    if (const auto* cached = translationCache_.find(key)) co_return *cached;
    std::string trimmed = text::trimmedUnicodeWhitespace(text);
    if (trimmed.empty()) co_return std::string();

    std::exception_ptr failure;
    std::string answer;
    try {
        answer = co_await withTimeout(kTimeLimit, service_.translate(trimmed, source, target));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log_.line("⚠️ TranslationEngine: system translation failed, using mock: " + describe(failure));
        // Nothing is stored after a failure, not even a phrase-table hit, so the next call for
        // this text tries the system again.
        co_return mockTranslation(trimmed, target);
    }
    // With an empty answer the phrase table decides: into French, "Good morning" gives "Bonjour"
    // and is stored, while a text without a row comes back trimmed and unstored.
    if (!answer.empty()) {
        translationCache_.store(key, answer);
        co_return answer;
    }
    // The text itself is no translation: the system is asked again next time.
    if (auto phrase = phraseTableTranslation(trimmed, target)) {
        translationCache_.store(key, *phrase);
        co_return *phrase;
    }
    co_return trimmed;
}

Async<AlignedTranslation> TranslationEngine::translateAligned(std::string text, Language source, Language target) {
    mainThread_.check();
    std::string trimmed = text::trimmedUnicodeWhitespace(text);
    if (trimmed.empty()) co_return AlignedTranslation{};
    std::exception_ptr failure;
    AlignedTranslation answer;
    try {
        answer = co_await withTimeout(kTimeLimit, service_.translateAligned(trimmed, source, target));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log_.line("❌ TranslationEngine: aligned system translation failed (" + describe(failure) +
                  ") — using dictionary fallback");
    else if (!answer.translation.empty())
        co_return answer;
    co_return co_await translateWordByWordAligned(std::move(trimmed), source, target);
}

Async<std::string> TranslationEngine::translateWordByWord(std::string text, Language source, Language target) {
    mainThread_.check();
    AlignedTranslation aligned = co_await translateWordByWordAligned(std::move(text), source, target);
    co_return std::move(aligned.translation);
}

Async<AlignedTranslation> TranslationEngine::translateWordByWordAligned(std::string text, Language source,
                                                                        Language target) {
    mainThread_.check();
    AlignedTranslation result;
    for (auto& piece : splitAtSpaces(text)) {
        std::vector<std::string> glosses;
        if (lookup_) {
            try {
                glosses = co_await lookup_(piece, source, target);
            } catch (...) {
                // A lookup that fails finds nothing: the word stays as it is.
            }
        }
        // One word goes out for each piece. Glosses "cat" and "tomcat" give "cat"; no gloss, or an
        // empty first one, keeps the piece.
        result.alignedWords.push_back(!glosses.empty() && !glosses.front().empty() ? std::move(glosses.front())
                                                                                   : std::move(piece));
    }
    result.translation = joined(result.alignedWords);
    co_return result;
}

void TranslationEngine::clearCache() {
    mainThread_.check();
    translationCache_.clear();
}

// Compares byte for byte and takes no source language: into Spanish, "Hello" gives "Hola", while
// "hello" or "Hello!" finds nothing.
std::optional<std::string> TranslationEngine::phraseTableTranslation(const std::string& text, Language target) {
    for (const auto& phrase : kPhraseTable)
        if (phrase.target == target && phrase.text == text) return std::string(phrase.translation);
    return std::nullopt;
}

std::string TranslationEngine::mockTranslation(const std::string& text, Language target) {
    return phraseTableTranslation(text, target).value_or(text);
}

}  // namespace tessarine
