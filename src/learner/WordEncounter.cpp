/*
 * Turns an encounter record into a JSON object and back; both directions share the same eight keys
 * and date unit, so a key changed on one side only would make files saved earlier fail to load.
 */
#include "learner/WordEncounter.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {

WordEncounter WordEncounter::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    WordEncounter e;
    e.id = coding::required<Uuid>(v, "id");
    e.lemma = coding::required<std::string>(v, "lemma");
    e.language = coding::required<Language>(v, "language");
    // The number goes back into a Date with the same reference point toJson() uses: 86400 reads as
    // one day after the reference date. Mixing in Unix seconds here would shift each date by
    // decades.
    e.firstSeen = Date::fromReferenceSeconds(coding::required<double>(v, "firstSeen"));
    e.lastSeen = Date::fromReferenceSeconds(coding::required<double>(v, "lastSeen"));
    e.encounterCount = coding::required<std::int64_t>(v, "encounterCount");
    e.contexts = coding::required<std::vector<std::string>>(v, "contexts");
    e.autoAddedToVocabulary = coding::required<bool>(v, "autoAddedToVocabulary");
    return e;
}

nlohmann::json WordEncounter::toJson() const {
    auto v = nlohmann::json::object();
    coding::put(v, "id", id);
    coding::put(v, "lemma", lemma);
    coding::put(v, "language", language);
    coding::put(v, "firstSeen", firstSeen.secondsSinceReferenceDate());
    coding::put(v, "lastSeen", lastSeen.secondsSinceReferenceDate());
    coding::put(v, "encounterCount", encounterCount);
    coding::put(v, "contexts", contexts);
    coding::put(v, "autoAddedToVocabulary", autoAddedToVocabulary);
    return v;
}

}  // namespace tessarine
