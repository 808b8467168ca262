/*
 * Builds a timed word together with its normalised form.
 */
#include "model/TimedWord.h"

#include "model/TokenAnalyzer.h"

namespace tessarine {

TimedWord TimedWord::make(std::string text, double start, double end, float confidence) {
    // Must come before text is moved from below.
    std::string normalized = TokenAnalyzer::normalize(text);
    return TimedWord{std::move(text), start, end, confidence, std::move(normalized)};
}

}  // namespace tessarine
