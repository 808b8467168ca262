#pragma once
// A language's word-frequency list as the resources carry it: the entries in
// rank order, each with its frequency measure and the share of running text
// that it and all more frequent words cover.
//
// JSON: {"language": "fr", "words": [{"word", "rank", "frequency",
// "cumulativeCoverage"}, ...]}, every key required. Plain values.

#include "model/Language.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tessarine {

struct WordFrequencyData {
    std::string word;               // as listed, case kept
    std::int64_t rank = 0;          // 1 = most frequent
    double frequency = 0;           // carried, not used by the estimate
    double cumulativeCoverage = 0;  // 0..1

    static WordFrequencyData fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const WordFrequencyData&) const = default;
};

struct WordFrequencyList {
    Language language = Language::english;
    std::vector<WordFrequencyData> words;

    // Throws DecodingError (model/JsonCoding.h).
    static WordFrequencyList fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const WordFrequencyList&) const = default;
};

}  // namespace tessarine
