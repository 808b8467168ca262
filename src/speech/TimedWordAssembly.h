#pragma once
// Joins the sub-word tokens of one recognised window into timed words on the
// session's audio time line, cleans overlaps, and checks the words against
// the window's text; when tokens are missing or do not spell the text, the
// text's words are spread evenly over the time the window's speech covers.
//
// Pure functions; thread-safe.

#include "model/TimedWord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// One token of a recognition result. Times are seconds from the window's
// first sample; a leading space in `text` marks the start of a word.
struct TokenTiming {
    std::string text;
    int tokenId = 0;
    double start = 0;
    double end = 0;
    float confidence = 0;
};

// What the on-device recogniser returns for one window.
struct RecognitionResult {
    std::string text;
    float confidence = 0;
    double duration = 0;  // seconds of audio the result covers
    std::optional<std::vector<TokenTiming>> tokenTimings;
};

// The words of `result` placed on the session's time line, given the index of
// the window's first sample (16 kHz samples since the session started).
std::vector<TimedWord> assembleTimedWords(const RecognitionResult& result, std::int64_t windowStartSample);

// The text's words (split at white space, punctuation kept) spread evenly over
// [start, end], each at least 0.08 s long.
std::vector<TimedWord> spreadEvenly(const std::string& text, double start, double end, float confidence);

}  // namespace tessarine
