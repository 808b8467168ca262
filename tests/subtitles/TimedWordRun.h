#pragma once
// Timed words for the cue and line tests: a sentence split at spaces, each
// word `duration` long and `gap` after the previous one.

#include <string>
#include <string_view>
#include <vector>

#include "model/TimedWord.h"

namespace tessarine::testing {

inline std::vector<TimedWord> timedWords(std::string_view sentence, double start = 0, double duration = 0.25,
                                         double gap = 0.05) {
    std::vector<TimedWord> words;
    double at = start;
    while (!sentence.empty()) {
        std::size_t space = sentence.find(' ');
        std::string_view word = sentence.substr(0, space);
        if (!word.empty()) {
            words.push_back(TimedWord::make(std::string(word), at, at + duration, 0.9f));
            at += duration + gap;
        }
        sentence = space == std::string_view::npos ? std::string_view() : sentence.substr(space + 1);
    }
    return words;
}

// The words' texts joined by single spaces.
inline std::string joined(const std::vector<TimedWord>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out.push_back(' ');
        out += w.text;
    }
    return out;
}

}  // namespace tessarine::testing
