#pragma once
// One lemma the learner met in the live subtitles: how often, when first and
// last, and the latest few subtitle lines it appeared in.
//
// JSON: one key per field, all eight required; dates as seconds since
// 1 January 2001 (a JSON number). A plain value.

#include "model/Language.h"
#include "platform/Date.h"
#include "platform/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tessarine {

struct WordEncounter {
    Uuid id;
    std::string lemma;  // as the caller gave it, case kept
    Language language = Language::english;
    Date firstSeen;
    Date lastSeen;
    std::int64_t encounterCount = 1;
    std::vector<std::string> contexts;  // at most 5 kept by the tracker, oldest first
    bool autoAddedToVocabulary = false;

    // Throws DecodingError (model/JsonCoding.h).
    static WordEncounter fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const WordEncounter&) const = default;
};

}  // namespace tessarine
