/*
 * Maps a usage example to and from a JSON object, leaving key checks and null handling to the
 * coding helpers.
 */
#include "model/Example.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {

Example Example::fromJson(const nlohmann::json& value) {
    coding::requireObject(value);
    // Values are matched to fields by position and read in this order, so the first bad key is the
    // one reported.
    return Example{
        coding::required<Uuid>(value, "id"),
        coding::required<std::string>(value, "sentence"),
        coding::optional<std::string>(value, "translation"),
        coding::optional<std::string>(value, "source"),
    };
}

nlohmann::json Example::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "sentence", sentence);
    coding::putOptional(out, "translation", translation);
    coding::putOptional(out, "source", source);
    return out;
}

}  // namespace tessarine
