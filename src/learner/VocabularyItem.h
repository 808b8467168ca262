#pragma once
// One word the learner has collected: its translation, where it came from,
// and its review history with the mastery level and the next review date.
//
// A plain value without locking; the vocabulary store keeps its list on the
// main thread. Two items are equal only when all fourteen fields are (dates
// to the same instant, an absent optional only to an absent one, examples in
// order), which is how the vocabulary exchange tells a changed item.
//
// JSON: one key per field, named as the field. Absent optionals are left out
// and read back from a missing key or null; every other key is required,
// "examples" included. Dates follow the document that carries the item.

#include "learner/MasteryLevel.h"
#include "model/CEFRLevel.h"
#include "model/Example.h"
#include "model/Language.h"
#include "model/PartOfSpeech.h"
#include "platform/Date.h"
#include "platform/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// How a document writes its dates: seconds since 1 January 2001 as a JSON
// number, or ISO-8601 text in UTC with whole seconds ("2025-03-01T14:05:09Z").
enum class DateCoding { referenceSeconds, iso8601 };

struct VocabularyItem {
    Uuid id;
    std::string lemma;
    std::string translation;  // empty when none was known
    Language language = Language::english;
    PartOfSpeech partOfSpeech = PartOfSpeech::unknown;
    std::optional<CEFRLevel> cefrLevel;
    Date dateAdded;
    std::optional<Date> lastReviewed;
    std::int64_t reviewCount = 0;
    MasteryLevel masteryLevel = MasteryLevel::new_;
    std::optional<Uuid> sourceSegmentId;
    std::optional<std::string> sourceContext;
    std::vector<Example> examples;
    std::optional<std::string> notes;

    // When the word is due again: `now` for a word never reviewed, otherwise
    // the last review plus 1, 3, 7, 14, 30 or 90 days by review count (90
    // from 5 reviews on; a negative count, which only a foreign file can
    // carry, counts as 0).
    Date nextReviewDate(Date now) const;

    // Records a review at `now`: counts it and moves the mastery level at
    // most one step (up when `correct`, from learning to familiar only from 3
    // reviews and from familiar to mastered only from 6, counting wrong
    // answers too; down when wrong, but never below learning from familiar
    // and never from new or learning).
    void recordReview(bool correct, Date now);

    // Throws DecodingError (model/JsonCoding.h) where the object is not a
    // complete item.
    static VocabularyItem fromJson(const nlohmann::json& value, DateCoding dates = DateCoding::iso8601);
    nlohmann::json toJson(DateCoding dates = DateCoding::iso8601) const;

    bool operator==(const VocabularyItem&) const = default;
};

}  // namespace tessarine
