/*
 * Cuts the session's samples into windows to transcribe, and turns transcribed text into timed
 * words. An utterance is open while utteranceStart_ holds a value; update() opens it, and close()
 * empties it and moves committedUntil_ to the window's end, so the next utterance cannot reach
 * back into sound already handed out as final. Text takes a separate path without that state:
 * splitWords() chooses white space or the dictionary breaker by language, and
 * estimateWordTimings() shares a span of seconds among the pieces.
 */
#include "speech/UtteranceSegmenter.h"

#include "model/TokenAnalyzer.h"
#include "speech/TextPieces.h"
#include "speech/WordJoiner.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace tessarine {

namespace {

// Speech is taken to go on this long after the detector's last speech position.
constexpr double kSpeechEndMargin = 0.1;
// Shortest average time a word is given.
constexpr double kMinimumPieceDuration = 0.08;

std::string withoutWhitespace(std::u32string_view text) {
    std::u32string kept;
    for (char32_t c : text)
        if (!unicode::isWhitespace(c)) kept.push_back(c);
    return unicode::encode(kept);
}

// The word-break locale for languages written without spaces; empty for the others.
std::string_view wordBreakLocale(std::string_view code) {
    // Codes are compared whole, so a tag with a region such as "ja-JP" gets the empty locale and
    // its text is split at white space.
    if (code == "ja") return "ja";
    if (code == "zh" || code == "yue") return "zh";  // Cantonese is cut with the Chinese dictionary
    if (code == "th") return "th";
    return {};
}

std::vector<std::string> splitWithWordBreaker(std::string_view text, std::string_view locale) {
    std::vector<std::string> words;
    // Characters between word tokens go to the word before them, or become a
    // word of their own before the first token; white space disappears.
    auto attach = [&words](std::string_view between) {
        const std::string kept = withoutWhitespace(unicode::decode(between));
        if (kept.empty()) return;
        if (words.empty())
            words.push_back(kept);
        else
            words.back() += kept;
    };

    // Byte offset just past the last token found. Searching from here matches a repeated token to
    // its next occurrence: if the breaker gives "はい" twice for "「はい」はい", the words are "「", "はい」"
    // and "はい".
    std::size_t previousEnd = 0;
    for (const std::string& token : unicode::words(text, locale)) {
        const std::size_t at = text.find(token, previousEnd);
        if (at == std::string_view::npos) {
            // Not expected (the text is valid UTF-8 here); keep the token
            // and go on from where we are.
            words.push_back(token);
            continue;
        }
        attach(text.substr(previousEnd, at - previousEnd));
        words.push_back(token);
        previousEnd = at + token.size();
    }
    // When the breaker gives no tokens, this makes the whole text one word, so a line of
    // punctuation is not lost.
    attach(text.substr(previousEnd));
    return words;
}

}  // namespace

UtteranceSegmenter::UtteranceSegmenter(Configuration config) : config_(config) {}

std::int64_t UtteranceSegmenter::samples(double seconds) const {
    return static_cast<std::int64_t>(seconds * static_cast<double>(config_.sampleRate));
}

UtteranceSegmenter::Window UtteranceSegmenter::window(std::int64_t start, std::int64_t end,
                                                      std::int64_t lastSpeech) const {
    // The nested limits keep the order promised for Window as long as start <= end. With start
    // 8000, onset 16000, last speech 32000 and end 41600 at 16 kHz, the speech runs from 16000 to
    // 33600.
    const std::int64_t speechStart = std::min(end, std::max(start, speechOnset_));
    const std::int64_t speechEnd = std::min(end, std::max(speechStart, lastSpeech + samples(kSpeechEndMargin)));
    return Window{start, end, speechStart, speechEnd};
}

UtteranceSegmenter::Decision UtteranceSegmenter::close(Window w) {
    utteranceStart_.reset();
    committedUntil_ = w.end;
    return Decision::final(w);
}

UtteranceSegmenter::Decision UtteranceSegmenter::update(std::int64_t current, std::int64_t lastSpeech) {
    if (!utteranceStart_) {
        // The initial values 0 and -1 fail this test, so nothing opens before the detector has
        // reported speech.
        if (committedUntil_ < lastSpeech) {
            // The pre-roll stops at committed sound: speech at 20000 with 8000 samples of pre-roll
            // starts at 12000, or at 15000 if that much is committed.
            utteranceStart_ = std::max(committedUntil_, lastSpeech - samples(config_.preRoll));
            speechOnset_ = lastSpeech;
            lastPartialEnd_ = current;
        }
        return Decision::nothing();
    }

    const std::int64_t start = *utteranceStart_;
    const std::int64_t endSilence = samples(config_.endSilence);
    // The pause is tested before the length limit and the partial interval, so an utterance that
    // has ended gives a final window even when a partial is due.
    if (current - lastSpeech >= endSilence) {
        // If the call comes late, the window still ends one endSilence after the speech; the sound
        // after it stays uncommitted and can serve as the next pre-roll.
        const std::int64_t end = std::min(lastSpeech + endSilence, current);
        return close(window(start, end, lastSpeech));
    }
    // This may cut running speech. The next utterance then starts exactly at the cut if speech is
    // next seen within the pre-roll, so no samples fall between the two.
    if (current - start >= samples(config_.maxUtterance)) return close(window(start, current, lastSpeech));
    if (current - lastPartialEnd_ >= samples(config_.partialInterval)) {
        lastPartialEnd_ = current;
        return Decision::partial(window(start, current, lastSpeech));
    }
    return Decision::nothing();
}

UtteranceSegmenter::Decision UtteranceSegmenter::finalizeNow(std::int64_t current, std::int64_t lastSpeech) {
    if (!utteranceStart_ || *utteranceStart_ >= current) return Decision::nothing();
    return close(window(*utteranceStart_, current, lastSpeech));
}

std::vector<std::string> UtteranceSegmenter::splitWords(std::string_view text, std::string_view languageCode,
                                                        const WordJoiner* japaneseWords) {
    const std::u32string decoded = unicode::decode(text);
    const std::u32string_view trimmed = text::trimmedUnicodeWhitespace(std::u32string_view(decoded));
    if (trimmed.empty()) return {};
    const std::string_view locale = wordBreakLocale(languageCode);
    if (locale.empty()) return textpieces::splitAtWhitespace(trimmed);
    std::vector<std::string> pieces = splitWithWordBreaker(unicode::encode(trimmed), locale);
    // The joiner runs last because it expects punctuation to be glued to the pieces already.
    if (japaneseWords && locale == "ja") return japaneseWords->join(std::move(pieces));
    return pieces;
}

std::vector<TimedWord> UtteranceSegmenter::estimateWordTimings(std::string_view text, std::string_view languageCode,
                                                               double start, double end,
                                                               const WordJoiner* japaneseWords) {
    const std::vector<std::string> pieces = splitWords(text, languageCode, japaneseWords);
    if (pieces.empty()) return {};

    std::vector<double> weights;
    weights.reserve(pieces.size());
    double totalWeight = 0;
    for (const std::string& piece : pieces) {
        // A weight of at least 1 keeps totalWeight above zero for the division below.
        const double weight = static_cast<double>(std::max<std::size_t>(1, unicode::graphemes(piece).size()));
        weights.push_back(weight);
        totalWeight += weight;
    }
    // The minimum can push the last word past `end`: pieces of 3 and 1 characters over [1.0, 1.1]
    // get a span of 0.16 s, so they cover 1.0 to 1.12 and 1.12 to 1.16.
    const double span = std::max(end - start, kMinimumPieceDuration * static_cast<double>(pieces.size()));

    std::vector<TimedWord> words;
    words.reserve(pieces.size());
    double cursor = start;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const double wordStart = cursor;
        cursor += span * weights[i] / totalWeight;
        words.push_back(TimedWord{
            .text = pieces[i],
            .start = wordStart,
            .end = cursor,
            .confidence = 1.0f,
            .normalized = TokenAnalyzer::normalize(pieces[i]),
        });
    }
    return words;
}

}  // namespace tessarine
