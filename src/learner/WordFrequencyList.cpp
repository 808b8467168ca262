/*
 * Converts frequency lists between JSON and plain structs; rank order and the 0..1 range of the
 * coverage are taken from the data as they stand, not checked here.
 */
#include "learner/WordFrequencyList.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {

WordFrequencyData WordFrequencyData::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    // The braces fill the members by position, so these arguments must follow the declaration
    // order of the struct. Swapping frequency and cumulativeCoverage would still compile, both
    // being double, and would silently exchange the values.
    return WordFrequencyData{coding::required<std::string>(v, "word"), coding::required<std::int64_t>(v, "rank"),
                             coding::required<double>(v, "frequency"),
                             coding::required<double>(v, "cumulativeCoverage")};
}

nlohmann::json WordFrequencyData::toJson() const {
    auto v = nlohmann::json::object();
    coding::put(v, "word", word);
    coding::put(v, "rank", rank);
    coding::put(v, "frequency", frequency);
    coding::put(v, "cumulativeCoverage", cumulativeCoverage);
    return v;
}

WordFrequencyList WordFrequencyList::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    return WordFrequencyList{coding::required<Language>(v, "language"),
                             coding::required<std::vector<WordFrequencyData>>(v, "words")};
}

nlohmann::json WordFrequencyList::toJson() const {
    auto v = nlohmann::json::object();
    coding::put(v, "language", language);
    coding::put(v, "words", words);
    return v;
}

}  // namespace tessarine
