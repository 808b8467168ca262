/*
 * Converts an idiom to and from a JSON object; a decoding failure leaves as an exception, so no
 * half-filled idiom is returned.
 */
#include "model/Idiom.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {

Idiom Idiom::fromJson(const nlohmann::json& value) {
    coding::requireObject(value);
    // Phrase, meaning and example are all strings matched by position, so swapping two lines would
    // still compile and mix up the texts.
    return Idiom{
        coding::required<Uuid>(value, "id"),
        coding::required<std::string>(value, "phrase"),
        coding::required<std::string>(value, "meaning"),
        coding::required<std::string>(value, "example"),
        coding::optional<CEFRLevel>(value, "cefrLevel"),
    };
}

nlohmann::json Idiom::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "phrase", phrase);
    coding::put(out, "meaning", meaning);
    coding::put(out, "example", example);
    coding::putOptional(out, "cefrLevel", cefrLevel);
    return out;
}

}  // namespace tessarine
