#pragma once
// A usage example of a vocabulary word. A plain value, equal when all four
// fields are (an absent optional differs from a present empty one).

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/Uuid.h"

namespace tessarine {

struct Example {
    Uuid id;
    std::string sentence;
    std::optional<std::string> translation;
    // Where the sentence comes from.
    std::optional<std::string> source;

    // Keys are the field names; "id" and "sentence" are required, the others
    // may be absent or null. Throws DecodingError.
    static Example fromJson(const nlohmann::json& value);
    // Absent optional fields are left out.
    nlohmann::json toJson() const;

    bool operator==(const Example&) const = default;
};

}  // namespace tessarine
