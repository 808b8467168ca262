#pragma once
// A fixed expression found in a subtitle line, with its meaning and an
// example. A plain value, identified by `id`.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/CEFRLevel.h"
#include "platform/Uuid.h"

namespace tessarine {

struct Idiom {
    Uuid id;
    std::string phrase;
    std::string meaning;
    std::string example;
    std::optional<CEFRLevel> cefrLevel;

    bool operator==(const Idiom&) const = default;

    // Keys are the field names; all but "cefrLevel" are required. Throws
    // DecodingError.
    static Idiom fromJson(const nlohmann::json& value);
    // An absent level is left out.
    nlohmann::json toJson() const;
};

}  // namespace tessarine
