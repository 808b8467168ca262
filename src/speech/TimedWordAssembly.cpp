/*
 * Turns one window's recognition result into words timed on the session's time line. With token
 * timings, tokens are glued into words, overlaps are trimmed, and the words are compared with the
 * result's full text. Without timings, or when the comparison fails, the text is split at white
 * space and its words are spread evenly over the time known. The text thus decides which words
 * come out, and the tokens time them one by one as long as both agree.
 */
#include "speech/TimedWordAssembly.h"

#include "model/TokenAnalyzer.h"
#include "platform/Text.h"
#include "platform/Unicode.h"
#include "speech/TextPieces.h"

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

constexpr double kAssemblySampleRate = 16000.0;
constexpr double kMinimumWordDuration = 0.08;
// Overlaps up to this long between neighbouring words are left alone.
constexpr double kOverlapTolerance = 0.04;
// Token ids of the transducer vocabulary that always continue the word under way.
constexpr std::array<int, 5> kContinuationTokenIds{7877, 7883, 7956, 8020, 8033};

bool isContinuation(int tokenId) {
    return std::find(kContinuationTokenIds.begin(), kContinuationTokenIds.end(), tokenId) !=
           kContinuationTokenIds.end();
}

// Sentence-end and clause marks, the ASCII apostrophe, quotation mark and hyphen.
bool isWordMark(const std::string& character) {
    if (character == "'" || character == "\"" || character == "-") return true;
    return TokenAnalyzer::sentenceEndingPunctuation().contains(character) ||
           TokenAnalyzer::clausePunctuation().contains(character);
}

// Compares whole graphemes, so a mark of several bytes counts as one; an empty text gives false.
bool hasNonMark(std::string_view text) {
    const auto characters = unicode::graphemes(text);
    return std::any_of(characters.begin(), characters.end(), [](const std::string& c) { return !isWordMark(c); });
}

// The word being built from tokens; start and end already include the window's offset, and
// confidence is that of its weakest token.
struct WordUnderWay {
    std::string text;
    double start = 0;
    double end = 0;
    float confidence = 0;
};

void finish(const WordUnderWay& word, std::vector<TimedWord>& out) {
    std::string text = text::trimmedUnicodeWhitespace(word.text);
    if (text.empty()) return;
    std::string normalized = TokenAnalyzer::normalize(text);
    // A word of marks alone ("…") is kept; any other word without a normal
    // form (a music symbol) is dropped.
    if (normalized.empty() && hasNonMark(text)) return;
    out.push_back(TimedWord{
        .text = std::move(text),
        .start = word.start,
        .end = std::max(word.end, word.start + kMinimumWordDuration),
        .confidence = word.confidence,
        .normalized = std::move(normalized),
    });
}

// Pieces without a normal form are left out, in both overloads, so a lone mark on one side cannot
// make the comparison fail.
std::vector<std::string> normalizedForms(const std::vector<std::string>& pieces) {
    std::vector<std::string> forms;
    for (const std::string& piece : pieces) {
        std::string form = TokenAnalyzer::normalize(piece);
        if (!form.empty()) forms.push_back(std::move(form));
    }
    return forms;
}

std::vector<std::string> normalizedForms(const std::vector<TimedWord>& words) {
    std::vector<std::string> forms;
    for (const TimedWord& word : words)
        if (!word.normalized.empty()) forms.push_back(word.normalized);
    return forms;
}

}  // namespace

std::vector<TimedWord> spreadEvenly(const std::string& text, double start, double end, float confidence) {
    const std::vector<std::string> pieces = textpieces::splitAtWhitespace(text);
    if (pieces.empty()) return {};
    // Four pieces from 1.0 to 3.0 start at 1.0, 1.5, 2.0 and 2.5. When the step is under 0.08 s,
    // the starts keep to it and only the ends are pushed out, so neighbours overlap.
    const double step = (end - start) / static_cast<double>(pieces.size());
    std::vector<TimedWord> words;
    words.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const double wordStart = start + static_cast<double>(i) * step;
        words.push_back(TimedWord{
            .text = pieces[i],
            .start = wordStart,
            .end = wordStart + std::max(step, kMinimumWordDuration),
            .confidence = confidence,
            .normalized = TokenAnalyzer::normalize(pieces[i]),
        });
    }
    return words;
}

std::vector<TimedWord> assembleTimedWords(const RecognitionResult& result, std::int64_t windowStartSample) {
    // Token times count from the start of the window: with windowStartSample 32000, a token at 0.5
    // lies at 2.5.
    const double offset = static_cast<double>(windowStartSample) / kAssemblySampleRate;
    auto spreadOverWindow = [&] {
        return spreadEvenly(result.text, offset, offset + std::max(result.duration, kMinimumWordDuration),
                            result.confidence);
    };

    if (!result.tokenTimings || result.tokenTimings->empty()) {
        if (text::trimmedUnicodeWhitespace(result.text).empty()) return {};
        return spreadOverWindow();
    }

    std::vector<TimedWord> words;
    std::optional<WordUnderWay> current;
    auto startWord = [&](const std::string& piece, const TokenTiming& token) {
        if (current) finish(*current, words);
        current = WordUnderWay{piece, offset + token.start, offset + token.end, token.confidence};
    };
    // Needs a word under way. The lowest confidence is kept, so one doubtful token makes the whole
    // word doubtful.
    auto joinWord = [&](const std::string& piece, const TokenTiming& token) {
        current->text += piece;
        current->end = std::max(current->end, offset + token.end);
        current->confidence = std::min(current->confidence, token.confidence);
    };

    for (const TokenTiming& token : *result.tokenTimings) {
        const std::string trimmed = text::trimmedUnicodeWhitespace(token.text);
        if (trimmed.size() >= 2 && trimmed.front() == '<' && trimmed.back() == '>' &&
            unicode::graphemes(trimmed).size() > 2)
            continue;  // a control token of the model

        // A leading space marks a new word: " bon", "jour", " le" give "bonjour" and "le".
        const bool beginsWithSpace = !token.text.empty() && token.text.front() == ' ';
        const std::string piece = beginsWithSpace ? token.text.substr(1) : token.text;
        if (piece.empty()) continue;

        // Joined even when the token begins with a space, which has been cut off by now.
        if (isContinuation(token.tokenId)) {
            if (current)
                joinWord(piece, token);
            else
                startWord(piece, token);
        } else if (hasNonMark(piece)) {
            if (!current || beginsWithSpace)
                startWord(piece, token);
            else
                joinWord(piece, token);
        } else {
            // Marks alone attach to the word before them, even after a space.
            if (current)
                joinWord(piece, token);
            else
                startWord(piece, token);
        }
    }
    if (current) finish(*current, words);

    // An end of 1.50 before a start of 1.40 is cut to 1.40; before 1.47 it stays. The minimum
    // length was applied earlier, so a cut word may be shorter than 0.08 s.
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i].start < words[i - 1].end - kOverlapTolerance) words[i - 1].end = words[i].start;

    // Both lists must hold the same forms in the same order; differences that normalize() removes
    // do not count.
    if (normalizedForms(words) == normalizedForms(textpieces::splitAtWhitespace(result.text))) return words;

    // The text has words but the tokens gave none, so only the window's length is left to time
    // them by.
    if (words.empty()) return spreadOverWindow();
    // Keeps the span the tokens gave, from the first word's start to the last one's end, and
    // divides it among the words of the text.
    const double first = words.front().start;
    return spreadEvenly(result.text, first, std::max(words.back().end, first + kMinimumWordDuration),
                        result.confidence);
}

}  // namespace tessarine
