#pragma once
// What the learner's profile asks of the frequency-list proficiency
// calculator (learner/ParetoProficiencyCalculator implements it).
// Implementations guard their state with their own lock: callable from any
// thread.

#include "model/Language.h"
#include "model/ProficiencyResult.h"

#include <map>
#include <optional>
#include <span>
#include <string>

namespace tessarine {

// A learned word of the vocabulary; defined in learner/VocabularyItem.h. The
// profile only hands lists of them on to the calculator.
struct VocabularyItem;

// Lower-cased lemma -> number of times the learner met it.
using TrackedLemmas = std::map<std::string, int>;

class ProficiencyEstimator {
public:
    virtual ~ProficiencyEstimator() = default;

    // The estimate for `language` from the learner's vocabulary items and
    // tracked lemmas of that language; with no current proficiency the
    // estimate is the known share of the frequency list alone. Never fails
    // (without a frequency list it answers with a fallback estimate).
    virtual ProficiencyResult calculateProficiency(Language language, std::span<const VocabularyItem> items,
                                                   const TrackedLemmas& trackedLemmas,
                                                   std::optional<double> currentProficiency) = 0;
};

}  // namespace tessarine
