#pragma once
// One word of a subtitle line as the learner sees and clicks it. A plain
// value; tokens are told apart only by `id` (no equality is defined).

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/CEFRLevel.h"
#include "model/PartOfSpeech.h"
#include "platform/Uuid.h"

namespace tessarine {

struct ClickableToken {
    Uuid id;
    // The word as shown in the subtitle.
    std::string text;
    // Dictionary form; a vocabulary entry made from the token takes it.
    std::string lemma;
    PartOfSpeech partOfSpeech = PartOfSpeech::unknown;
    // Estimated level; none when not estimated.
    std::optional<CEFRLevel> cefrLevel;
    // The word belongs to an idiom of its line.
    bool isIdiomPart = false;
    // Translation into the learner's native language.
    std::optional<std::string> translation;
    // Pronunciation text.
    std::optional<std::string> phonetic;
    // Address of a pronunciation recording.
    std::optional<std::string> audioURL;
    std::optional<std::int64_t> frequency;

    bool operator==(const ClickableToken&) const = default;

    // Keys are the field names; "id", "text", "lemma", "partOfSpeech" and
    // "isIdiomPart" are required, the others may be absent or null. Throws
    // DecodingError.
    static ClickableToken fromJson(const nlohmann::json& value);
    // Absent optional fields are left out.
    nlohmann::json toJson() const;
};

}  // namespace tessarine
