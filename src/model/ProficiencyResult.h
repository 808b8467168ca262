#pragma once
// What the frequency-list calculator answers: an estimate of the learner's
// proficiency in a language, with how much of the language's frequent words
// the learner knows, per frequency tier.

#include "model/CEFRLevel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace tessarine {

// Bands of frequency rank: core 1-100, essential 101-1000, common 1001-3000,
// expanded 3001-10000, advanced beyond (or no rank). Ordered as listed.
enum class FrequencyTier { core, essential, common, expanded, advanced };

constexpr FrequencyTier frequencyTierForRank(std::optional<std::int64_t> rank) {
    if (!rank || *rank < 1) return FrequencyTier::advanced;
    if (*rank <= 100) return FrequencyTier::core;
    if (*rank <= 1000) return FrequencyTier::essential;
    if (*rank <= 3000) return FrequencyTier::common;
    if (*rank <= 10000) return FrequencyTier::expanded;
    return FrequencyTier::advanced;
}

// "Core", "Essential", "Common", "Expanded", "Advanced".
constexpr std::string_view label(FrequencyTier tier) {
    switch (tier) {
        case FrequencyTier::core: return "Core";
        case FrequencyTier::essential: return "Essential";
        case FrequencyTier::common: return "Common";
        case FrequencyTier::expanded: return "Expanded";
        case FrequencyTier::advanced: return "Advanced";
    }
    return {};
}

struct ProficiencyResult {
    double proficiency = 0;   // 0..1
    double textCoverage = 0;  // 0..1
    std::int64_t knownWordsCount = 0;
    std::int64_t totalTrackedWords = 0;
    std::map<FrequencyTier, double> coverageByTier;  // share known per tier, 0..1
    CEFRLevel cefrLevel = CEFRLevel::a1;

    bool operator==(const ProficiencyResult&) const = default;
};

}  // namespace tessarine
